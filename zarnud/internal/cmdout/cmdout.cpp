/*
 * Cuts a command's output down to its last line with text.
 */
#include "zarnud/internal/cmdout/cmdout.h"

namespace zarnud::cmdout {

namespace {
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string Trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string LastLine(std::string_view output, std::string_view fallback) {
  // The copy owns the text that rest views, so it must outlive the loop. "a\n  b  \n\n" becomes
  // "a\n  b", whose last line "  b" is trimmed to "b".
  std::string all = Trim(output);
  std::string_view rest = all;
  while (!rest.empty()) {
    size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    std::string t = Trim(line);
    if (!t.empty()) return t;
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  return std::string(fallback);
}

}  // namespace zarnud::cmdout
