#include "zarnud/internal/logging/line_text.h"

#include "base/utf8.h"

namespace zarnud::logging {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of one byte, or of a C1 character's code, as "\x" or "\u00"
// and two hex digits.
void appendHexEscape(std::string& out, const char* lead, unsigned char c) {
  out += lead;
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// How many bytes the escape that starts at escaped[at] takes; 1 when no
// escape starts there. Every backslash of an escaped text begins one.
size_t escapeLength(std::string_view escaped, size_t at) {
  if (escaped[at] != '\\' || at + 1 >= escaped.size()) return 1;
  switch (escaped[at + 1]) {
    case 'x':
      return 4;
    case 'u':
      return 6;
    default:
      return 2;
  }
}

}  // namespace

std::string EscapeLogControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        appendHexEscape(out, "\\x", c);
      } else {
        out.push_back(s[i]);
      }
      i++;
      continue;
    }
    char32_t rune = 0;
    size_t n = base::DecodeRune(s.substr(i), &rune);
    bool ill_formed = rune == U'\uFFFD' && n == 1;
    if (ill_formed && c <= 0x9f) {
      // A lone byte of text that is not UTF-8, which a terminal of another
      // encoding takes for a C1 control.
      appendHexEscape(out, "\\x", c);
    } else if (!ill_formed && rune <= 0x9f) {
      appendHexEscape(out, "\\u00", static_cast<unsigned char>(rune));
    } else if (rune == 0x2028 || rune == 0x2029) {
      // The line and paragraph separators: a line break to a Unicode
      // reader, as U+0085 is.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string LogLineText(std::string_view text, size_t max_bytes) {
  std::string escaped = EscapeLogControls(text);
  std::string cut = CutLogText(escaped, max_bytes);
  if (cut == escaped) return cut;
  const size_t mark = sizeof kLogCutMark - 1;
  std::string_view kept(cut.data(), cut.size() - mark);
  // The cut keeps whole escapes only: walked from the start, since the
  // second byte of an escaped backslash looks like one's first.
  size_t whole = 0;
  while (whole < kept.size()) {
    size_t n = escapeLength(escaped, whole);
    if (whole + n > kept.size()) break;
    whole += n;
  }
  return std::string(kept.substr(0, whole)) + kLogCutMark;
}

}  // namespace zarnud::logging
