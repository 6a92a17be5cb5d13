// Test support: reading styled text back as cells, so tests check what a
// terminal would draw (a badge's colours, a bold title) without matching
// escape bytes. It reads SGR sequences as a terminal does: attributes and
// colours stay in effect until changed or reset. Works on rendered views and
// on tmux captures alike ("capture-pane -p -e").
//
//   look::Cells cells = look::ReadCells(view);
//   auto [row, col] = look::Find(cells, "RUNNING");
//   EXPECT_EQ(cells[row][col].bg, "48;2;155;143;255");
#ifndef ZARNU_TUI_INTERNAL_LOOK_CELLS_TESTING_H_
#define ZARNU_TUI_INTERNAL_LOOK_CELLS_TESTING_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tui::look {

// One column of a drawn line.
struct Cell {
  std::string text;  // the character with its combining marks; "" for the
                     // second column of a wide character
  std::string fg;    // the colour's SGR parameters ("30", "38;2;74;222;128"),
  std::string bg;    // "" for the terminal's own colour
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;
};

// Rows of cells, one row per line.
using Cells = std::vector<std::vector<Cell>>;

// The cells of styled text; every escape sequence other than SGR is skipped.
Cells ReadCells(std::string_view styled);

// The text of one row of cells.
std::string RowText(const std::vector<Cell>& row);

// The row and column where text first starts, or {-1, -1}.
std::pair<int, int> Find(const Cells& cells, std::string_view text);

// styled without its escape sequences.
std::string StripStyles(std::string_view styled);

// The rows of the help line at the bottom of a drawn screen (plain text):
// its last block of non-blank lines, each without the spaces around it.
std::vector<std::string> HelpRows(std::string_view screen);

// Whether a drawn screen (plain text) shows text the way a reader of its
// wrapped lines sees it: within one row, or running on from the end of one
// row to the start of the next wherever a wrapper broke it, inside a word
// or at spaces it dropped. A row is read without the spaces and the box
// sides (│) at its two ends, so that text wrapped inside a box reads on
// across the box's rows. For texts whose length a test does not choose,
// such as a path under the checkout or a temporary folder.
bool ShowsWrapped(std::string_view screen, std::string_view text);

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_CELLS_TESTING_H_
