// The application shell's navigation state as one value, AppState, and the
// pure function Reduce that gives the next state for an action. The shell
// changes the route only through Reduce (apart from its first-run switch to
// onboarding). PrevRoute always names the last route before the console was
// entered: opening the console and going back are the only actions that
// touch it besides a NavigateAction between two other routes. Plain values;
// Reduce has no side effects and is safe from several threads.
//
//   store::AppState s = store::InitialState();
//   s = store::Reduce(s, store::NavigateAction{store::kRouteProject});
//   s = store::Reduce(s, store::OpenConsoleAction{});
//   s = store::Reduce(s, store::BackAction{});      // back on "project"
#ifndef ZARNU_TUI_INTERNAL_STORE_STORE_H_
#define ZARNU_TUI_INTERNAL_STORE_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tui::store {

// The name of a screen.
using Route = std::string;
inline constexpr std::string_view kRouteWelcome = "welcome";
inline constexpr std::string_view kRouteOnboarding = "onboarding";
inline constexpr std::string_view kRouteImport = "import";
inline constexpr std::string_view kRouteProject = "project";
inline constexpr std::string_view kRouteSettings = "settings";
inline constexpr std::string_view kRouteConsole = "console";

struct AppState {
  Route route;        // the screen shown now
  Route prev_route;   // where the console returns to
  int64_t width = 0;  // the last window size; 0 until the first resize
  int64_t height = 0;
  bool quitting = false;  // a quit was requested

  bool operator==(const AppState&) const = default;
};

// "welcome" for both routes, size 0 by 0, not quitting.
AppState InitialState();

// Go to route (nothing for an empty one).
struct NavigateAction {
  Route route;
};
// Show the console, remembering where it was opened from.
struct OpenConsoleAction {};
// Leave the console for the route it was opened from.
struct BackAction {};
// Ask the program to end.
struct QuitAction {};
// The window has a new size.
struct WindowResizedAction {
  int64_t width = 0;
  int64_t height = 0;
};

// One action; std::monostate stands for no action and changes nothing.
using Action =
    std::variant<std::monostate, NavigateAction, OpenConsoleAction, BackAction, QuitAction, WindowResizedAction>;

// The state after action.
AppState Reduce(const AppState& state, const Action& action);

}  // namespace tui::store

#endif  // ZARNU_TUI_INTERNAL_STORE_STORE_H_
