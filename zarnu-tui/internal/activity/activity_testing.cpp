#include "zarnu-tui/internal/activity/activity_testing.h"

#include <vector>

#include "zarnu-tui/internal/activity/activity.h"

namespace tui::activity {

std::string LoggedPair(std::string_view key, std::string_view value) {
  constexpr std::string_view kMessage = "logged pair";
  Info(kMessage, {{key, value}});
  const std::vector<std::string> history = History();
  const std::string& line = history.back();
  // The pairs follow the message after one space.
  return line.substr(line.find(kMessage) + kMessage.size() + 1);
}

}  // namespace tui::activity
