/*
 * Wraps the content into lines_ and draws the part of it that starts at offset_. The constructor
 * and the setters of size, style and content all end in wrap(), because each changes the text or
 * the room for it. The scrolling methods clamp to the same maxOffset(), so View() can index lines_
 * from an offset that is never negative.
 */
#include "zarnu-tui/internal/widgets/viewport.h"

#include <algorithm>

#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {

Viewport::Viewport(int width, int height) : width_(width), height_(height) { wrap(); }

void Viewport::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  wrap();
}

void Viewport::SetStyle(look::Style style) {
  style_ = style;
  wrap();
}

void Viewport::SetContent(std::string_view content) {
  content_ = std::string(content);
  wrap();
}

void Viewport::wrap() {
  lines_ = content_.empty() ? std::vector<std::string>{} : look::WrapLines(content_, std::max(1, innerWidth()));
  // Must follow the new lines_, since maxOffset() counts them.
  offset_ = std::clamp(offset_, 0, maxOffset());
}

// 30 lines in an inner height of 5 give 25; content that fits gives 0.
int Viewport::maxOffset() const { return std::max(0, TotalLineCount() - std::max(0, innerHeight())); }

int Viewport::VisibleLineCount() const { return std::clamp(TotalLineCount() - offset_, 0, std::max(0, innerHeight())); }

void Viewport::LineUp(int n) { offset_ = std::clamp(offset_ - n, 0, maxOffset()); }
void Viewport::LineDown(int n) { offset_ = std::clamp(offset_ + n, 0, maxOffset()); }
void Viewport::SetYOffset(int offset) { offset_ = std::clamp(offset, 0, maxOffset()); }

loop::Cmd Viewport::Update(const loop::Msg& msg) {
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  if (key == nullptr) return {};
  const std::string& k = key->String();
  // At least 1, so the page keys still move when the frame leaves no room for lines.
  int page = std::max(1, innerHeight());
  if (k == "up" || k == "k") {
    LineUp(1);
  } else if (k == "down" || k == "j") {
    LineDown(1);
  } else if (k == "pgup") {
    LineUp(page);
  } else if (k == "pgdown") {
    LineDown(page);
  } else if (k == "ctrl+u") {
    LineUp(std::max(1, page / 2));
  } else if (k == "ctrl+d") {
    LineDown(std::max(1, page / 2));
  } else if (k == "home" || k == "g") {
    GotoTop();
  } else if (k == "end" || k == "G") {
    GotoBottom();
  }
  return {};
}

std::string Viewport::View() const {
  const int w = std::max(0, innerWidth()), h = std::max(0, innerHeight());
  std::string out;
  for (int i = 0; i < h; ++i) {
    if (i > 0) out.push_back('\n');
    int at = offset_ + i;
    std::string_view line = at < TotalLineCount() ? std::string_view(lines_[static_cast<size_t>(at)]) : "";
    out.append(line);
    out.append(static_cast<size_t>(std::max(0, w - look::DisplayWidth(line))), ' ');
  }
  if (style_ == look::Style()) return out;
  // The border and margins are taken off here while padding stays in: a pane 20 wide with a border
  // and no margins passes 18.
  int border = style_.border() == look::BorderKind::kNone ? 0 : 2;
  return style_.Width(width_ - style_.margin().left - style_.margin().right - border)
      .Height(height_ - style_.margin().top - style_.margin().bottom - border)
      .Render(out);
}

}  // namespace tui::widgets
