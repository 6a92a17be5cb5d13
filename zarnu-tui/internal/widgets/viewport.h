// Viewport is a scrolling pane: its content is wrapped at the pane's width
// by display columns and scrolled by shown lines. Keys: "up"/"k" and
// "down"/"j" one line, "pgup"/"pgdown" one page, "ctrl+u"/"ctrl+d" half a
// page, "home"/"g" to the top and "end"/"G" to the bottom. A value owned by
// one screen and used on the loop's thread.
//
//   widgets::Viewport pane(60, 16);
//   pane.SetContent(history);
//   if (wasAtBottom) pane.GotoBottom();
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_VIEWPORT_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_VIEWPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/cmd.h"

namespace tui::widgets {

class Viewport {
 public:
  // A pane of width columns and height lines, the style's frame included.
  Viewport(int width, int height);

  // Resizes the pane; the content is wrapped again and the offset clamped.
  void SetSize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // The style drawn around the lines (its frame counts in the size).
  void SetStyle(look::Style style);
  const look::Style& style() const { return style_; }

  // Replaces the content and keeps the scroll offset, clamped to the new
  // content.
  void SetContent(std::string_view content);

  // Scrolls by the keys above; anything else does nothing. Never a command.
  loop::Cmd Update(const loop::Msg& msg);

  // The shown lines, each padded to the width, filled to the height.
  std::string View() const;

  void LineUp(int n);
  void LineDown(int n);
  void GotoTop() { offset_ = 0; }
  void GotoBottom() { offset_ = maxOffset(); }
  bool AtTop() const { return offset_ <= 0; }
  bool AtBottom() const { return offset_ >= maxOffset(); }

  // The index of the first shown line.
  int YOffset() const { return offset_; }
  void SetYOffset(int offset);
  // The number of lines the wrapped content has.
  int TotalLineCount() const { return static_cast<int>(lines_.size()); }
  // The number of content lines shown now.
  int VisibleLineCount() const;

 private:
  int innerWidth() const { return width_ - style_.HorizontalFrameSize(); }
  int innerHeight() const { return height_ - style_.VerticalFrameSize(); }
  int maxOffset() const;
  void wrap();

  int width_, height_;
  look::Style style_;
  std::string content_;
  std::vector<std::string> lines_;
  int offset_ = 0;
};

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_VIEWPORT_H_
