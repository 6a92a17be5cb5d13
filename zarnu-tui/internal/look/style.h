// Style is a value that renders text as a styled block: colours and text
// attributes, padding, a border, margins, a width, a height and a horizontal
// alignment. Setters return a changed copy, so shared styles are constants
// and a caller sets a width on its own copy:
//
//   constexpr look::Style kBox = look::Style().Border(look::BorderKind::kRounded).Padding(0, 1);
//   std::string pane = kBox.Width(20).Render("text");  // 22 columns: the border is outside the width
//
// A width counts the padding but not the border or the margins; text wraps
// by words at the width minus the padding, and every line is padded to the
// width (or, without one, to the widest line). A height counts the padding
// too; shorter blocks get blank lines below, taller ones are kept whole.
// Colours are drawn for the Output current at Render (color.h). A Style is
// plain data: safe to copy, and to render from several threads.
#ifndef ZARNU_TUI_INTERNAL_LOOK_STYLE_H_
#define ZARNU_TUI_INTERNAL_LOOK_STYLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "zarnu-tui/internal/look/color.h"

namespace tui::look {

enum class BorderKind : uint8_t {
  kNone,
  kNormal,   // ┌┐└┘ ─ │
  kRounded,  // ╭╮╰╯ ─ │
};

enum class Align : uint8_t { kLeft, kCenter, kRight };

// Sizes on the four sides of a block, in lines (top, bottom) and columns.
struct Sides {
  int top = 0, right = 0, bottom = 0, left = 0;
  constexpr bool operator==(const Sides&) const = default;
};

class Style {
 public:
  constexpr Style() = default;

  constexpr Style Foreground(Color c) const {
    return with([&](Style& s) { s.fg_ = c; });
  }
  constexpr Style Background(Color c) const {
    return with([&](Style& s) { s.bg_ = c; });
  }
  constexpr Style Bold(bool on) const {
    return with([&](Style& s) { s.bold_ = on; });
  }
  constexpr Style Italic(bool on) const {
    return with([&](Style& s) { s.italic_ = on; });
  }
  constexpr Style Underline(bool on) const {
    return with([&](Style& s) { s.underline_ = on; });
  }
  constexpr Style Reverse(bool on) const {
    return with([&](Style& s) { s.reverse_ = on; });
  }

  // Padding on all sides; lines above and below and columns left and right.
  constexpr Style Padding(int all) const { return Padding(all, all); }
  constexpr Style Padding(int vertical, int horizontal) const {
    return with([&](Style& s) { s.padding_ = Sides{vertical, horizontal, vertical, horizontal}; });
  }
  constexpr Style Padding(Sides sides) const {
    return with([&](Style& s) { s.padding_ = sides; });
  }
  constexpr Style Margin(int vertical, int horizontal) const {
    return with([&](Style& s) { s.margin_ = Sides{vertical, horizontal, vertical, horizontal}; });
  }
  constexpr Style Margin(Sides sides) const {
    return with([&](Style& s) { s.margin_ = sides; });
  }
  constexpr Style MarginTop(int n) const {
    return with([&](Style& s) { s.margin_.top = n; });
  }
  constexpr Style MarginBottom(int n) const {
    return with([&](Style& s) { s.margin_.bottom = n; });
  }

  // A border of the given kind on all four sides.
  constexpr Style Border(BorderKind kind) const {
    return with([&](Style& s) { s.border_ = kind; });
  }
  // The colour the border is drawn in.
  constexpr Style BorderForeground(Color c) const {
    return with([&](Style& s) { s.border_fg_ = c; });
  }

  // The width and height, padding included (0: as wide or tall as the text).
  constexpr Style Width(int w) const {
    return with([&](Style& s) { s.width_ = w; });
  }
  constexpr Style Height(int h) const {
    return with([&](Style& s) { s.height_ = h; });
  }
  constexpr Style Alignment(Align a) const {
    return with([&](Style& s) { s.align_ = a; });
  }

  constexpr Color foreground() const { return fg_; }
  constexpr Color background() const { return bg_; }
  constexpr bool bold() const { return bold_; }
  constexpr int width() const { return width_; }
  constexpr int height() const { return height_; }
  constexpr Sides padding() const { return padding_; }
  constexpr Sides margin() const { return margin_; }
  constexpr BorderKind border() const { return border_; }

  // Columns that padding, border and margins add left and right together.
  constexpr int HorizontalFrameSize() const {
    return padding_.left + padding_.right + margin_.left + margin_.right + (border_ == BorderKind::kNone ? 0 : 2);
  }
  // Lines that padding, border and margins add above and below together.
  constexpr int VerticalFrameSize() const {
    return padding_.top + padding_.bottom + margin_.top + margin_.bottom + (border_ == BorderKind::kNone ? 0 : 2);
  }

  // The text as a styled block, its lines joined by line feeds. "\r\n"
  // counts as one line end and a tab as four spaces.
  std::string Render(std::string_view text) const;

  constexpr bool operator==(const Style&) const = default;

 private:
  template <class F>
  constexpr Style with(F f) const {
    Style s = *this;
    f(s);
    return s;
  }

  Color fg_, bg_, border_fg_;
  bool bold_ = false, italic_ = false, underline_ = false, reverse_ = false;
  Sides padding_, margin_;
  BorderKind border_ = BorderKind::kNone;
  int width_ = 0, height_ = 0;
  Align align_ = Align::kLeft;
};

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_STYLE_H_
