// TerminalWriter turns Markdown into terminal text wrapped at one width:
// libcmark parses, and the writer walks the tree. Headings are bold (levels
// 1 to 3 in ColorPrimary, 4 in the default colour, 5 and 6 in ColorMuted)
// with a blank line after them and no "#"; paragraphs wrap by words at the
// width by display columns, a longer word cut; bullet items start with "• "
// (nested ones "◦ "), ordered items with the number the source writes, and
// continuation lines hang under the text; emphasis is italic, strong text
// bold, code spans in ColorPrimary; block quotes sit behind "│ " and code
// blocks are indented by two, both in ColorMuted; a thematic break is "─"
// across the width. Soft breaks stay line breaks and HTML is shown as text.
// A writer is built for one width and one output (background and colour
// depth) and is read-only afterwards: safe to use from several threads.
#ifndef ZARNU_TUI_INTERNAL_RENDER_WRITER_H_
#define ZARNU_TUI_INTERNAL_RENDER_WRITER_H_

#include <string>
#include <string_view>

#include "zarnu-tui/internal/look/color.h"

namespace tui::render {

class TerminalWriter {
 public:
  // A writer for wrap columns (at least 1) drawing for out.
  TerminalWriter(int wrap, look::Output out);

  // Writes markdown as terminal text into *text, lines joined by "\n" with
  // no line end after the last; false when libcmark gives no document.
  bool Write(std::string_view markdown, std::string* text) const;

  int wrap() const { return wrap_; }

 private:
  // What inline text is drawn with: bold, italic and a colour.
  enum Colour { kPlain = 0, kPrimary = 1, kMuted = 2 };
  struct Pen {
    bool bold = false;
    bool italic = false;
    Colour colour = kPlain;
  };
  // The SGR sequence that opens pen ("" for plain text).
  const std::string& open(Pen pen) const { return opens_[(pen.bold ? 6 : 0) + (pen.italic ? 3 : 0) + pen.colour]; }

  class Walk;  // one document being written

  int wrap_;
  std::string opens_[12];  // by bold, italic and colour
};

}  // namespace tui::render

#endif  // ZARNU_TUI_INTERNAL_RENDER_WRITER_H_
