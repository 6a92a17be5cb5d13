/*
 * Classifies the text at one position by its first byte: printable ASCII, line feed, tab, SGR
 * sequence, other control, and finally decoded UTF-8. Each branch fills *seg with a view into s
 * and returns a position beyond pos, so a caller can loop until s.size() and must keep the string
 * alive while it uses the segments.
 */
#include "zarnu-tui/internal/look/segment.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace tui::look {

size_t NextSegment(std::string_view s, size_t pos, Segment* seg) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x20 && c < 0x7f) {
    size_t end = pos + 1;
    while (end < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[end]);
      if (d < 0x20 || d >= 0x7f) break;
      ++end;
    }
    *seg = Segment{SegmentKind::kText, s.substr(pos, end - pos), static_cast<int>(end - pos)};
    return end;
  }
  if (c == '\n') {
    *seg = Segment{SegmentKind::kNewline, s.substr(pos, 1), 0};
    return pos + 1;
  }
  if (c == '\t') {
    *seg = Segment{SegmentKind::kTab, s.substr(pos, 1), kTabWidth};
    return pos + 1;
  }
  if (c == 0x1b && pos + 1 < s.size() && s[pos + 1] == '[') {
    size_t end = pos + 2;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == ';' || s[end] == ':')) ++end;
    // Only a sequence ended by "m" is taken. "\x1b[2J" falls through to the control branch, which
    // consumes ESC alone, so "[2J" comes back as text.
    if (end < s.size() && s[end] == 'm') {
      *seg = Segment{SegmentKind::kSgr, s.substr(pos, end + 1 - pos), 0};
      return end + 1;
    }
  }
  if (c < 0x80) {  // the other C0 controls, ESC and DEL
    *seg = Segment{SegmentKind::kControl, s.substr(pos, 1), 1};
    return pos + 1;
  }
  char32_t rune;
  size_t n = base::DecodeRune(s.substr(pos), &rune);
  // A genuine U+FFFD in the input decodes to the same rune, so its bytes are compared before
  // calling it ill-formed.
  if (rune == 0xFFFD && s.substr(pos, n) != kReplacement) {  // ill-formed: one byte
    *seg = Segment{SegmentKind::kControl, s.substr(pos, 1), 1};
    return pos + 1;
  }
  if (rune >= 0x80 && rune <= 0x9f) {
    *seg = Segment{SegmentKind::kControl, s.substr(pos, n), 1};
    return pos + n;
  }
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
  *seg = Segment{SegmentKind::kText, s.substr(pos, n), width < 0 ? 0 : width};
  return pos + n;
}

bool IsResetSgr(std::string_view sgr) { return sgr == "\x1b[m" || sgr == "\x1b[0m"; }

}  // namespace tui::look
