/*
 * Computes the next navigation state by visiting the action with a Reducer that holds a copy of
 * the current state. Each overload returns that copy unchanged or an altered one, so the caller's
 * state is never modified.
 */
#include "zarnu-tui/internal/store/store.h"

namespace tui::store {

namespace {

// std::visit needs an overload for every alternative of Action; adding an action without one here
// does not compile.
struct Reducer {
  AppState s;

  AppState operator()(std::monostate) const { return s; }
  AppState operator()(const NavigateAction& a) const {
    if (a.route.empty()) return s;
    AppState next = s;
    // Both ends are checked so that the console itself never becomes the route to return to.
    if (a.route != kRouteConsole && s.route != kRouteConsole) next.prev_route = s.route;
    next.route = a.route;
    return next;
  }
  AppState operator()(const OpenConsoleAction&) const {
    AppState next = s;
    if (s.route != kRouteConsole) next.prev_route = s.route;
    next.route = std::string(kRouteConsole);
    return next;
  }
  AppState operator()(const BackAction&) const {
    if (s.route != kRouteConsole) return s;
    AppState next = s;
    // An empty prev_route falls back to the welcome screen. The field itself is left as it is.
    next.route = s.prev_route.empty() ? std::string(kRouteWelcome) : s.prev_route;
    return next;
  }
  AppState operator()(const QuitAction&) const {
    AppState next = s;
    next.quitting = true;
    return next;
  }
  AppState operator()(const WindowResizedAction& a) const {
    AppState next = s;
    next.width = a.width;
    next.height = a.height;
    return next;
  }
};

}  // namespace

AppState InitialState() {
  AppState s;
  s.route = std::string(kRouteWelcome);
  s.prev_route = std::string(kRouteWelcome);
  return s;
}

AppState Reduce(const AppState& state, const Action& action) { return std::visit(Reducer{state}, action); }

}  // namespace tui::store
