// Placing styled blocks (texts of one or more lines) beside and under each
// other, padded with spaces by display columns. Stateless and safe from
// several threads.
//
//   look::JoinHorizontal({sidebar, "  ", content});  // top edges aligned
//   look::JoinVertical({header, body, help});         // left edges aligned
//   look::Place(80, 24, frame);                       // top-left of 80 x 24
#ifndef ZARNU_TUI_INTERNAL_LOOK_LAYOUT_H_
#define ZARNU_TUI_INTERNAL_LOOK_LAYOUT_H_

#include <string>
#include <string_view>
#include <vector>

namespace tui::look {

// The blocks one under the other, aligned at their left edges; every line is
// padded on the right to the widest line of all.
std::string JoinVertical(const std::vector<std::string_view>& blocks);

// The blocks side by side, aligned at their top edges; each block is padded
// to its own widest line, and shorter blocks get blank lines of their width
// below.
std::string JoinHorizontal(const std::vector<std::string_view>& blocks);

// text at the top-left of a width x height area: lines narrower than width
// are padded on the right, and blank lines are added below up to height.
// Text wider or taller than the area is kept whole.
std::string Place(int width, int height, std::string_view text);

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_LAYOUT_H_
