// Word wrapping of styled text by display columns. Stateless and safe from
// several threads.
//
//   look::WrapLines("the kestrel frequency", 10);  // {"the", "kestrel", "frequency"}
//   look::WrapItems("q quit  |  b back", "  |  ", 8);  // "q quit\nb back"
#ifndef ZARNU_TUI_INTERNAL_LOOK_WRAP_H_
#define ZARNU_TUI_INTERNAL_LOOK_WRAP_H_

#include <string>
#include <string_view>
#include <vector>

namespace tui::look {

// The lines of text, each wrapped at width columns: words (runs without a
// space) are kept whole where they fit, the spaces at a break are dropped, a
// word wider than width is cut by columns, and a tab counts as four spaces.
// Lines are never joined. An SGR sequence still in effect at the end of a
// line is closed there and opened again at the start of the next, so every
// line stands on its own. width of 0 or less wraps nothing.
std::vector<std::string> WrapLines(std::string_view text, int width);

// The lines of text with its SGR state carried over line ends, as WrapLines
// leaves them, but not wrapped.
std::vector<std::string> SplitLines(std::string_view text);

// A line of items joined by separator (a help line: "q quit  |  b back"),
// broken into lines of at most width columns between items, never inside
// one: each line holds whole items joined by the separator, and the
// separator at a break is dropped. An item wider than width stands alone on
// its line, whole. The lines are joined by line feeds; width of 0 or less,
// or an empty separator, leaves text as it is.
std::string WrapItems(std::string_view text, std::string_view separator, int width);

// The same for items given one by one (they may hold the separator, or
// styled text around it): the items joined by separator in lines of at most
// width columns, broken between items only, the separator at a break
// dropped; an item wider than width stands alone, whole. width of 0 or less
// joins them on one line.
std::string JoinWrapped(const std::vector<std::string>& items, std::string_view separator, int width);

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_WRAP_H_
