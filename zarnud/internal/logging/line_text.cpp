#include "zarnud/internal/logging/line_text.h"

namespace zarnud::logging {

std::string EscapeLogControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      const char* hex = "0123456789abcdef";
      out += {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
    }
  }
  return out;
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// How many of the last bytes of kept begin an escape that the cut ended
// early: "\", "\x" or "\x" and one digit.
size_t partialEscape(std::string_view kept) {
  size_t n = kept.size();
  if (n >= 1 && kept[n - 1] == '\\') return 1;
  if (n >= 2 && kept[n - 2] == '\\' && kept[n - 1] == 'x') return 2;
  if (n >= 3 && kept[n - 3] == '\\' && kept[n - 2] == 'x' && isHex(kept[n - 1])) return 3;
  return 0;
}

}  // namespace

std::string LogLineText(std::string_view text, size_t max_bytes) {
  std::string escaped = EscapeLogControls(text);
  std::string cut = CutLogText(escaped, max_bytes);
  if (cut == escaped) return cut;
  const size_t mark = sizeof kLogCutMark - 1;
  std::string_view kept(cut.data(), cut.size() - mark);
  kept.remove_suffix(partialEscape(kept));
  return std::string(kept) + kLogCutMark;
}

}  // namespace zarnud::logging
