// The one reading of styled text that measuring, cutting, wrapping and the
// frame filter share: text is a run of segments, each printable text, an SGR
// sequence (ESC "[" parameters "m", zero columns), a line feed, a tab (four
// columns, drawn as four spaces) or a control character. A control
// character is every other C0 byte, DEL, a C1 code point, an ESC that opens
// no SGR sequence and each byte of ill-formed UTF-8: it is drawn as U+FFFD
// and counts one column, and what follows it is read as text again.
// Stateless and safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_LOOK_SEGMENT_H_
#define ZARNU_TUI_INTERNAL_LOOK_SEGMENT_H_

#include <cstddef>
#include <string_view>

namespace tui::look {

enum class SegmentKind {
  kText,     // printable text: a run of printable ASCII or one code point
  kSgr,      // a select-graphic-rendition sequence
  kNewline,  // "\n"
  kTab,      // "\t"
  kControl,  // anything the terminal must not be sent as it stands
};

struct Segment {
  SegmentKind kind;
  std::string_view bytes;
  int width;  // display columns; a run of ASCII counts one per byte
};

// The replacement character drawn for a control character.
inline constexpr std::string_view kReplacement = "\xef\xbf\xbd";
// The columns of a tab.
inline constexpr int kTabWidth = 4;

// Reads the segment that starts at s[pos] (pos < s.size()) into *seg and
// returns the position after it.
size_t NextSegment(std::string_view s, size_t pos, Segment* seg);

// Whether an SGR sequence resets every attribute ("\x1b[m", "\x1b[0m").
bool IsResetSgr(std::string_view sgr);

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_SEGMENT_H_
