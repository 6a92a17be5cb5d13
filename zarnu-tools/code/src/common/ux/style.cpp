/*
 * Wraps text in terminal colour sequences, or returns it unchanged, depending on one atomic switch
 * that is set from the environment on first use and can be overridden later.
 */
#include "zarnu-tools/code/src/common/ux/style.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace tools::ux {

namespace {

bool detectColor() {
  // Presence alone counts, so even an empty value turns colour off.
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return isatty(STDOUT_FILENO) == 1;
}

std::atomic<bool>& colorSwitch() {
  static std::atomic<bool> on{detectColor()};
  return on;
}

}  // namespace

bool ColorEnabled() { return colorSwitch().load(std::memory_order_relaxed); }

void SetColorEnabled(bool on) { colorSwitch().store(on, std::memory_order_relaxed); }

std::string Style::Render(std::string_view text) const {
  if (!ColorEnabled()) return std::string(text);
  // Colour 63 in bold opens with "1;38;5;63"; the closing 0 resets all attributes, including any
  // set before this text.
  return base::Sprintf("\x1b[%s38;5;%dm%s\x1b[0m", bold ? "1;" : "", color, text);
}

}  // namespace tools::ux
