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

namespace {

// line as plain text: SGR sequences dropped, a tab as four spaces, a control
// character (a line feed among them) as U+FFFD.
std::string plainText(std::string_view line) {
  std::string plain;
  Segment seg;
  for (size_t pos = 0; pos < line.size();) {
    pos = NextSegment(line, pos, &seg);
    if (seg.kind == SegmentKind::kText) {
      plain.append(seg.bytes);
    } else if (seg.kind == SegmentKind::kTab) {
      plain.append(static_cast<size_t>(kTabWidth), ' ');
    } else if (seg.kind != SegmentKind::kSgr) {
      plain.append(kReplacement);
    }
  }
  return plain;
}

// "..." cut to max_width (at least 0) columns.
std::string dots(int max_width) { return std::string("...").substr(0, static_cast<size_t>(std::max(max_width, 0))); }

// The end of plain text that fits in columns: the columns that do not fit
// are skipped, inside a run of ASCII byte by byte, else a whole character
// (a wide one may leave a column free), then any combining mark of the last
// skipped character.
std::string_view endIn(std::string_view plain, int columns) {
  int skip = DisplayWidth(plain) - columns;
  size_t pos = 0;
  Segment seg;
  while (pos < plain.size()) {
    const size_t next = NextSegment(plain, pos, &seg);
    if (skip <= 0 && seg.width > 0) break;
    if (static_cast<unsigned char>(seg.bytes[0]) < 0x80) {  // a run of ASCII
      const size_t take = std::min(seg.bytes.size(), static_cast<size_t>(skip));
      pos += take;
      skip -= static_cast<int>(take);
    } else {
      pos = next;
      skip -= seg.width;
    }
  }
  return plain.substr(pos);
}

}  // namespace

std::string CutStart(std::string_view line, int max_width) {
  std::string plain = plainText(line);
  if (DisplayWidth(plain) <= max_width) return plain;
  if (max_width < 4) return dots(max_width);
  return "..." + std::string(endIn(plain, max_width - 3));
}

std::string CutMiddle(std::string_view line, int max_width) {
  std::string plain = plainText(line);
  if (DisplayWidth(plain) <= max_width) return plain;
  if (max_width < 4) return dots(max_width);
  // The start takes at least half the columns, rounded up: a wide character
  // that would cross that cut is kept while "..." still fits after it; the
  // end takes what the start and "..." leave. Plain text holds no SGR
  // sequence and no control character, so CleanLine only cuts it.
  const int half = std::min((max_width + 1) / 2, max_width - 3);
  std::string start = CleanLine(plain, half);
  if (DisplayWidth(start) < half && half < max_width - 3) start = CleanLine(plain, half + 1);
  return start + "..." + std::string(endIn(plain, max_width - 3 - DisplayWidth(start)));
}

}  // namespace tui::look
