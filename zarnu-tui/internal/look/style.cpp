/*
 * Turns text into a block of equally wide lines. Render normalises the text, wraps or splits it,
 * measures the lines, then builds outwards: alignment and padding, blank lines, border, margins.
 * The order matters because each layer is sized from the one inside it. appendStyled ends each
 * piece it opens with a reset, so text, padding and border can be joined without one's style
 * running into the next.
 */
#include "zarnu-tui/internal/look/style.h"

#include <algorithm>
#include <vector>

#include "zarnu-tui/internal/look/segment.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"

namespace tui::look {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

struct BorderGlyphs {
  std::string_view top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr BorderGlyphs kNormalGlyphs{"┌", "┐", "└", "┘", "─", "│"};
constexpr BorderGlyphs kRoundedGlyphs{"╭", "╮", "╰", "╯", "─", "│"};

// "\x1b[" + the parameters joined with ";" + "m", or "" for none.
std::string sgrOf(const std::vector<std::string>& params) {
  std::string out;
  for (const std::string& p : params) {
    // An empty entry means an attribute that is not set. Joining it would leave an empty
    // parameter, which terminals read as 0, a reset.
    if (p.empty()) continue;
    out += out.empty() ? "\x1b[" : ";";
    out += p;
  }
  if (!out.empty()) out += "m";
  return out;
}

// text between open and a reset; inner resets open the style again, so text
// that was styled before keeps this style around its own.
void appendStyled(std::string& out, std::string_view open, std::string_view text) {
  // Empty text gets no escape sequences at all, so a bold style renders "" as "".
  if (open.empty() || text.empty()) {
    out.append(text);
    return;
  }
  out.append(open);
  Segment seg;
  for (size_t pos = 0; pos < text.size();) {
    size_t next = NextSegment(text, pos, &seg);
    out.append(seg.bytes);
    // With open "\x1b[3m" and text "a\x1b[4min\x1b[0mb", italic is opened again just before "b". A
    // reset at the very end needs no reopening, as nothing follows it.
    if (seg.kind == SegmentKind::kSgr && IsResetSgr(seg.bytes) && next < text.size()) out.append(open);
    pos = next;
  }
  out.append(kReset);
}

void appendSpaces(std::string& out, std::string_view open, int n) {
  if (n > 0) appendStyled(out, open, std::string(static_cast<size_t>(n), ' '));
}

// "\r\n" as "\n" and each tab as four spaces.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the "\r" is skipped; the "\n" is copied on the next turn. A lone "\r" stays and is
    // measured as a control character of one column.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\t') {
      out.append(static_cast<size_t>(kTabWidth), ' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string Style::Render(std::string_view raw) const {
  const Output out = CurrentOutput();
  const std::string text = normalise(raw);
  const int wrap_at = width_ - padding_.left - padding_.right;
  // Without a width, or when padding uses all of it, wrap_at is not positive and lines break only
  // at their line feeds.
  std::vector<std::string> lines = wrap_at > 0 ? WrapLines(text, wrap_at) : SplitLines(text);

  std::vector<std::string> params;
  if (bold_) params.emplace_back("1");
  if (italic_) params.emplace_back("3");
  if (underline_) params.emplace_back("4");
  if (reverse_) params.emplace_back("7");
  params.push_back(fg_.Sgr(kForeground, out));
  params.push_back(bg_.Sgr(kBackground, out));
  const std::string open = sgrOf(params);
  // Padding shows the background; in reverse video the foreground is the
  // background, so it is kept too.
  const std::string space_open =
      sgrOf({reverse_ ? "7" : "", reverse_ ? fg_.Sgr(kForeground, out) : "", bg_.Sgr(kBackground, out)});

  int widest = 0;
  std::vector<int> widths;
  widths.reserve(lines.size());
  for (const std::string& line : lines) {
    widths.push_back(DisplayWidth(line));
    widest = std::max(widest, widths.back());
  }
  // A line wider than the requested width widens the whole block instead of being cut. Width 10
  // with one column of padding on each side gives an inner width of 8, or more if a line needs it.
  const int inner = std::max(widest, width_ - padding_.left - padding_.right);
  const int total = inner + padding_.left + padding_.right;

  std::vector<std::string> block;
  block.reserve(lines.size() + static_cast<size_t>(padding_.top + padding_.bottom));
  auto blank = [&] {
    std::string s;
    appendSpaces(s, space_open, total);
    return s;
  };
  for (int i = 0; i < padding_.top; ++i) block.push_back(blank());
  for (size_t i = 0; i < lines.size(); ++i) {
    int gap = inner - widths[i];
    // Centring an odd gap puts the spare column on the right: a gap of 5 becomes 2 and 3.
    int left = align_ == Align::kLeft ? 0 : align_ == Align::kRight ? gap : gap / 2;
    std::string s;
    // Alignment space is drawn together with the padding in space_open, so bold or underline
    // covers the text but not the space around it.
    appendSpaces(s, space_open, padding_.left + left);
    appendStyled(s, open, lines[i]);
    appendSpaces(s, space_open, gap - left + padding_.right);
    block.push_back(std::move(s));
  }
  for (int i = 0; i < padding_.bottom; ++i) block.push_back(blank());
  while (static_cast<int>(block.size()) < height_) block.push_back(blank());

  int outer = total;
  if (border_ != BorderKind::kNone) {
    const BorderGlyphs& g = border_ == BorderKind::kRounded ? kRoundedGlyphs : kNormalGlyphs;
    const std::string border_open = sgrOf({border_fg_.Sgr(kForeground, out)});
    std::string rule;
    // The glyph takes several bytes but one column, so it is appended once per column; a
    // byte-filled string would not work.
    for (int i = 0; i < total; ++i) rule.append(g.horizontal);
    std::string top, bottom;
    appendStyled(top, border_open, std::string(g.top_left) + rule + std::string(g.top_right));
    appendStyled(bottom, border_open, std::string(g.bottom_left) + rule + std::string(g.bottom_right));
    std::string side;
    appendStyled(side, border_open, g.vertical);
    // The sides go on before the top and bottom are inserted, otherwise those two lines would get
    // side bars as well. Each side carries its own reset, which keeps the border colour out of the
    // content.
    for (std::string& line : block) line = side + line + side;
    block.insert(block.begin(), std::move(top));
    block.push_back(std::move(bottom));
    // Margin lines are sized from outer, so they must count the two border columns.
    outer += 2;
  }

  const std::string left_margin(static_cast<size_t>(std::max(0, margin_.left)), ' ');
  const std::string right_margin(static_cast<size_t>(std::max(0, margin_.right)), ' ');
  const std::string margin_line(static_cast<size_t>(outer + std::max(0, margin_.left) + std::max(0, margin_.right)),
                                ' ');
  std::string result;
  auto add = [&](std::string_view line) {
    result.append(line);
    result.push_back('\n');
  };
  for (int i = 0; i < margin_.top; ++i) add(margin_line);
  for (const std::string& line : block) add(left_margin + line + right_margin);
  for (int i = 0; i < margin_.bottom; ++i) add(margin_line);
  // Drops the line feed after the last line, which would otherwise count as an extra line in
  // Height. At least one line must have been added by now.
  result.pop_back();
  return result;
}

}  // namespace tui::look
