#include "zarnu-tui/internal/look/width.h"

#include <algorithm>

#include "base/utf8.h"
#include "zarnu-tui/internal/look/segment.h"

namespace tui::look {

int DisplayWidth(std::string_view line) {
  int width = 0;
  Segment seg;
  for (size_t pos = 0; pos < line.size();) {
    pos = NextSegment(line, pos, &seg);
    width += seg.width;
  }
  return width;
}

int Width(std::string_view text) {
  int widest = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    widest = std::max(widest, DisplayWidth(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return widest;
    start = end + 1;
  }
}

int Height(std::string_view text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string CleanLine(std::string_view line, int max_width) {
  std::string out;
  out.reserve(line.size() + 8);
  bool styled = false;  // an SGR sequence other than a reset is in effect
  int width = 0;
  Segment seg;
  for (size_t pos = 0; pos < line.size();) {
    pos = NextSegment(line, pos, &seg);
    if (seg.kind == SegmentKind::kSgr) {
      out.append(seg.bytes);
      styled = !IsResetSgr(seg.bytes);
      continue;
    }
    int columns = seg.kind == SegmentKind::kNewline ? 1 : seg.width;
    int room = max_width < 0 ? columns : max_width - width;
    if (columns > room) {
      // A run of ASCII or a tab can be cut inside; one wide character cannot.
      if (seg.kind == SegmentKind::kText && seg.width == static_cast<int>(seg.bytes.size())) {
        out.append(seg.bytes.substr(0, static_cast<size_t>(room)));
      } else if (seg.kind == SegmentKind::kTab) {
        out.append(static_cast<size_t>(room), ' ');
      }
      break;
    }
    width += columns;
    switch (seg.kind) {
      case SegmentKind::kText:
        out.append(seg.bytes);
        break;
      case SegmentKind::kTab:
        out.append(static_cast<size_t>(kTabWidth), ' ');
        break;
      default:  // a control character, or a line feed inside one line
        out.append(kReplacement);
        break;
    }
  }
  if (styled) out.append("\x1b[0m");
  return out;
}

std::string TruncateRunes(std::string_view text, int limit) {
  if (limit < 0) limit = 0;
  size_t count = 0, pos = 0, keep = 0;
  size_t keep_runes = limit > 3 ? static_cast<size_t>(limit - 3) : 0;
  char32_t rune;
  while (pos < text.size()) {
    if (count == keep_runes) keep = pos;
    pos += base::DecodeRune(text.substr(pos), &rune);
    ++count;
    if (count > static_cast<size_t>(limit)) {
      std::string out(text.substr(0, keep));
      out.append("...", limit > 3 ? 3 : static_cast<size_t>(limit));
      return out;
    }
  }
  return std::string(text);
}

}  // namespace tui::look
