/*
 * Frame splits a view into lines, compares each cleaned line with its copy in lines_, and emits
 * cursor moves and text only for those that differ. Resize raises repaint_, which makes the next
 * Frame clear the screen and drop those copies.
 */
#include "zarnu-tui/internal/loop/renderer.h"

#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"

namespace tui::loop {
namespace {

// Terminal rows count from 1, so row 0 becomes ESC[1;1H.
void moveTo(std::string& out, size_t row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

}  // namespace

void Renderer::Resize(term::Size size) {
  size_ = size;
  repaint_ = true;
}

std::string Renderer::Frame(std::string_view view) {
  std::vector<std::string> lines = look::SplitLines(view);
  if (size_.height > 0 && lines.size() > static_cast<size_t>(size_.height)) {
    lines.resize(static_cast<size_t>(size_.height));
  }
  // -1 stands for an unknown width, for which every written line is followed by an erase.
  const int width = size_.width > 0 ? size_.width : -1;
  std::string out;
  if (repaint_) {
    out += "\x1b[H\x1b[2J";
    lines_.clear();
    repaint_ = false;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = look::CleanLine(lines[i], width);
    if (i < lines_.size() && lines_[i] == line) continue;
    moveTo(out, i);
    out += line;
    // Erasing at the last column would erase the character written there.
    if (width < 0 || look::DisplayWidth(line) < width) out += "\x1b[K";
    if (i < lines_.size()) {
      lines_[i] = std::move(line);
    } else {
      lines_.push_back(std::move(line));
    }
  }
  // Blanks the rows a taller last frame left behind: going from three lines to one clears rows 2
  // and 3.
  for (size_t i = lines.size(); i < lines_.size(); ++i) {
    moveTo(out, i);
    out += "\x1b[K";
  }
  lines_.resize(lines.size());
  return out;
}

}  // namespace tui::loop
