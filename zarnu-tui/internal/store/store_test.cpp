/*
 * Checks Reduce with a table of action sequences, each run from a given state and compared with
 * the whole expected state. Because AppState compares all its fields, a case also fails when an
 * action changes something it should leave alone.
 */
#include "zarnu-tui/internal/store/store.h"

#include <gtest/gtest.h>

#include <vector>

namespace tui::store {
namespace {

// Starts from InitialState, so the size is 0 by 0 and quitting is false unless a case sets them.
AppState at(std::string route, std::string prev) {
  AppState s = InitialState();
  s.route = std::move(route);
  s.prev_route = std::move(prev);
  return s;
}

// Feeds each result into the next action, as a shell would; an empty list returns the state
// unchanged.
AppState run(AppState s, const std::vector<Action>& actions) {
  for (const Action& a : actions) s = Reduce(s, a);
  return s;
}

TEST(ReduceTest, Table) {
  struct Case {
    std::string name;
    AppState from;
    std::vector<Action> actions;
    AppState want;
  };
  // Expected states that differ in more than their routes are built ahead, since at sets only the
  // routes.
  AppState quitting = at("project", "welcome");
  quitting.quitting = true;
  AppState resized = at("settings", "welcome");
  resized.width = 120;
  resized.height = 40;
  const Case cases[] = {
      {"console and back return to the project",
       at("project", "welcome"),
       {OpenConsoleAction{}, BackAction{}},
       at("project", "project")},
      {"opening the console on the console keeps where it came from",
       at("console", "settings"),
       {OpenConsoleAction{}},
       at("console", "settings")},
      {"back outside the console changes nothing", InitialState(), {BackAction{}}, InitialState()},
      {"back with no earlier route leads home", at("console", ""), {BackAction{}}, at("welcome", "")},
      {"navigating remembers the route left", InitialState(), {NavigateAction{"settings"}}, at("settings", "welcome")},
      {"navigating away from the console leaves the memory alone",
       at("console", "project"),
       {NavigateAction{"settings"}},
       at("settings", "project")},
      {"navigating to the console leaves the memory alone",
       at("project", "welcome"),
       {NavigateAction{"console"}},
       at("console", "welcome")},
      {"an empty route and no action change nothing",
       at("import", "welcome"),
       {NavigateAction{""}, Action{}},
       at("import", "welcome")},
      {"quit only marks the state", at("project", "welcome"), {QuitAction{}}, quitting},
      {"resizing keeps the routes", at("settings", "welcome"), {WindowResizedAction{120, 40}}, resized},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
    EXPECT_EQ(run(c.from, c.actions), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tui::store
