// Test support: a key and value as a line of the log writes them, for tests
// that look for a pair whose value they do not choose, such as a path under
// a temporary folder (which may hold a blank, and the value is then quoted).
//
//   const std::string pair = activity::LoggedPair("path", home + "/projects");
//   activity::Clear();
//   ...
//   EXPECT_NE(activity::History()[0].find("projects root: default " + pair), std::string::npos);
#ifndef ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_TESTING_H_
#define ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_TESTING_H_

#include <string>
#include <string_view>

namespace tui::activity {

// "key=value" as the log writes the pair, quoted and escaped as its lines
// are. It logs one line to find out, so a test takes it before it clears
// the history.
std::string LoggedPair(std::string_view key, std::string_view value);

}  // namespace tui::activity

#endif  // ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_TESTING_H_
