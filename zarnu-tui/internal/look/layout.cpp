/*
 * Arranges blocks by cutting them into line views, measuring those in display columns and building
 * one new string. Rows are separated by newlines with none after the last, so a result can serve
 * as a block of a further join.
 */
#include "zarnu-tui/internal/look/layout.h"

#include <algorithm>

#include "zarnu-tui/internal/look/width.h"

namespace tui::look {
namespace {

// Yields at least one line: empty text is one empty line, and a trailing newline adds an empty
// last line. An empty block therefore still takes up a row.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Pads but never cuts; a line already wider than width is appended unchanged.
void appendPadded(std::string& out, std::string_view line, int width) {
  out.append(line);
  int gap = width - DisplayWidth(line);
  if (gap > 0) out.append(static_cast<size_t>(gap), ' ');
}

}  // namespace

std::string JoinVertical(const std::vector<std::string_view>& blocks) {
  std::vector<std::string_view> lines;
  for (std::string_view block : blocks) {
    std::vector<std::string_view> more = linesOf(block);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  // The widest line of all blocks must be known before the first can be padded, hence the separate
  // pass.
  int widest = 0;
  for (std::string_view line : lines) widest = std::max(widest, DisplayWidth(line));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    appendPadded(out, lines[i], widest);
  }
  return out;
}

std::string JoinHorizontal(const std::vector<std::string_view>& blocks) {
  std::vector<std::vector<std::string_view>> split;
  std::vector<int> widths;
  size_t tallest = 0;
  for (std::string_view block : blocks) {
    split.push_back(linesOf(block));
    widths.push_back(Width(block));
    tallest = std::max(tallest, split.back().size());
  }
  std::string out;
  for (size_t row = 0; row < tallest; ++row) {
    if (row > 0) out.push_back('\n');
    for (size_t b = 0; b < split.size(); ++b) {
      // A block that has run out of lines still adds its width in spaces, which keeps the blocks
      // to its right in their columns: "ab\nc" beside "x" gives "abx" and "c" with two spaces.
      appendPadded(out, row < split[b].size() ? split[b][row] : std::string_view(), widths[b]);
    }
  }
  return out;
}

std::string Place(int width, int height, std::string_view text) {
  std::vector<std::string_view> lines = linesOf(text);
  int fill = std::max(width, Width(text));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    appendPadded(out, lines[i], fill);
  }
  // Does nothing when the text already has height lines or more. Place(4, 3, "ab") pads "ab" to
  // four columns and adds two rows of four spaces.
  for (int i = static_cast<int>(lines.size()); i < height; ++i) {
    out.push_back('\n');
    out.append(static_cast<size_t>(fill), ' ');
  }
  return out;
}

}  // namespace tui::look
