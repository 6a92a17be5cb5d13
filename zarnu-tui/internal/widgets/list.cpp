/*
 * Keeps a list of items, a cursor and an optional fuzzy filter, and renders them as one block of
 * text. visible_ links the parts: refilter fills it with item indices, in list order or best match
 * first, and cursor_ is a row in visible_, not an item index. Whatever changes the items, the
 * filter text or the filter state must call refilter afterwards. The page is not stored but worked
 * out from the cursor and the current height on each key press and each drawing, so a resize needs
 * no further step.
 */
#include "zarnu-tui/internal/widgets/list.h"

#include <algorithm>

#include "base/utf8.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {
namespace {

constexpr std::string_view kEllipsis = "...";

// text in style cut to width columns, ending in "..." when it was cut.
std::string fitted(const look::Style& style, const std::string& styled_text, int width) {
  // A width of 0 or less means no limit. Otherwise a text too wide for 10 columns keeps at most 7
  // and gets the three dots.
  if (width <= 0 || look::DisplayWidth(styled_text) <= width) return styled_text;
  int room = std::max(0, width - static_cast<int>(kEllipsis.size()));
  return look::CleanLine(styled_text, room) + style.Render(std::string(kEllipsis));
}

// The title with the code points at positions underlined.
std::string markedTitle(const look::Style& style, std::string_view title, const std::vector<int>& positions) {
  // Positions count code points in rising order, so one forward pass with a single index into them
  // is enough.
  if (positions.empty()) return style.Render(title);
  const look::Style marked = style.Underline(true);
  std::string out, run;
  bool run_marked = false;
  size_t next = 0;
  int index = 0;
  char32_t r;
  for (size_t pos = 0; pos < title.size(); ++index) {
    size_t n = base::DecodeRune(title.substr(pos), &r);
    bool is_marked = next < positions.size() && positions[next] == index;
    if (is_marked) ++next;
    // Letters are gathered until the marking changes and then rendered as one run: "Kestrel" with
    // 0, 1, 2 marked gives "Kes" and "trel". The test for an empty run avoids rendering nothing
    // when the first letter is marked.
    if (is_marked != run_marked && !run.empty()) {
      out += (run_marked ? marked : style).Render(run);
      run.clear();
    }
    run_marked = is_marked;
    run.append(title.substr(pos, n));
    pos += n;
  }
  // The loop renders a run only when the next one begins, so the last is still waiting here.
  out += (run_marked ? marked : style).Render(run);
  return out;
}

std::string joinHelp(const std::vector<HelpKey>& keys, std::string_view sep) {
  std::string out;
  for (const HelpKey& k : keys) {
    if (!out.empty()) out += sep;
    out += k.key + " " + k.help;
  }
  return out;
}

}  // namespace

ListStyles DefaultListStyles() {
  ListStyles s;
  s.title = look::Style().Bold(true).Foreground(styles::ColorPrimary);
  s.normal_description = look::Style().Foreground(styles::ColorMuted);
  s.selected_title = look::Style().Foreground(styles::ColorPrimary);
  s.selected_description = look::Style().Foreground(styles::ColorMuted);
  s.selection_bar = look::Style().Foreground(styles::ColorPrimary);
  s.empty = look::Style().Foreground(styles::ColorMuted);
  s.status = look::Style().Foreground(styles::ColorMuted);
  s.help = look::Style().Foreground(styles::ColorMuted);
  return s;
}

List::List(int width, int height) : width_(width), height_(height), styles_(DefaultListStyles()) {
  filter_input_.SetPrompt("Filter: ");
  filter_input_.SetPromptStyle(look::Style().Foreground(styles::ColorPrimary));
}

void List::SetItems(std::vector<ListItem> items) {
  items_ = std::move(items);
  std::vector<std::string> targets;
  targets.reserve(items_.size());
  // One target per item in the same order, so that a match's index is also an index into items_.
  for (const ListItem& item : items_) targets.push_back(item.filter_value.empty() ? item.title : item.filter_value);
  index_ = FuzzyIndex(targets);
  // visible_ still holds indices into the former items until this runs; with a shorter list they
  // could lie past the end.
  refilter();
}

void List::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void List::SetDelegate(int height, int spacing) {
  // At least one row an item, which also keeps the divisor in perPage above zero.
  delegate_height_ = std::max(1, height);
  delegate_spacing_ = std::max(0, spacing);
}

void List::SetFilteringEnabled(bool on) {
  filtering_enabled_ = on;
  if (!on) ResetFilter();
}

void List::ResetFilter() {
  filter_state_ = FilterState::kUnfiltered;
  filter_input_.SetValue("");
  filter_input_.Blur();
  // Comes after the state change, because refilter looks at the state to choose between all items
  // and the matches.
  refilter();
}

void List::refilter() {
  visible_.clear();
  if (!filterActive()) {
    for (size_t i = 0; i < items_.size(); ++i) visible_.push_back(i);
  } else {
    for (const FuzzyMatch& m : index_.Filter(filter_input_.Value())) visible_.push_back(m.index);
  }
  // The cursor keeps its row, not its item, when the rows change. With no rows it rests at 0, so
  // readers must still check it against visible_.
  cursor_ = std::clamp(cursor_, 0, std::max(0, static_cast<int>(visible_.size()) - 1));
}

// Null when no row is visible. The pointer goes into items_, so it must not be kept across
// SetItems.
const ListItem* List::SelectedItem() const {
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= visible_.size()) return nullptr;
  return &items_[visible_[static_cast<size_t>(cursor_)]];
}

// Gives the item's index, not the row: with items 4 and 1 visible and the cursor on row 1, the
// result is 1. It is -1 when no row is visible.
int List::Index() const {
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= visible_.size()) return -1;
  return static_cast<int>(visible_[static_cast<size_t>(cursor_)]);
}

// Takes an item index; when the filter hides that item the cursor stays where it is.
void List::Select(int index) {
  for (size_t row = 0; row < visible_.size(); ++row) {
    if (static_cast<int>(visible_[row]) == index) cursor_ = static_cast<int>(row);
  }
}

loop::Cmd List::Update(const loop::Msg& msg) {
  if (std::any_cast<BlinkMsg>(&msg)) return filter_input_.Update(msg);
  const bool is_paste = std::any_cast<term::PasteMsg>(&msg) != nullptr;
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  // Must come before the list's own keys: while a filter is typed, "j", "g" or "?" are text for
  // the input and not commands.
  if (Filtering() && (key || is_paste)) {
    const std::string k = key ? key->String() : "";
    if (k == "esc") {
      ResetFilter();
      return {};
    }
    // "up" and "down" only end the typing here; the next press moves the cursor.
    if (k == "enter" || k == "tab" || k == "shift+tab" || k == "up" || k == "down") {
      // An empty filter is dropped rather than applied, which brings back the whole list.
      filter_state_ = filter_input_.Value().empty() ? FilterState::kUnfiltered : FilterState::kApplied;
      filter_input_.Blur();
      refilter();
      return {};
    }
    std::string before = filter_input_.Value();
    loop::Cmd cmd = filter_input_.Update(msg);
    // Only a changed text sends the cursor back to the best match; a key that leaves the text
    // alone keeps the row.
    if (filter_input_.Value() != before) {
      cursor_ = 0;
      refilter();
    }
    return cmd;
  }
  if (key == nullptr) return {};
  const std::string& k = key->String();
  // This is -1 for an empty list, hence the outer max with 0 in the downward moves.
  const int last = static_cast<int>(visible_.size()) - 1;
  const int page = perPage();
  if (k == "up" || k == "k") {
    cursor_ = std::max(0, cursor_ - 1);
  } else if (k == "down" || k == "j") {
    cursor_ = std::max(0, std::min(last, cursor_ + 1));
  } else if (k == "pgup" || k == "left" || k == "h") {
    cursor_ = std::max(0, cursor_ - page);
  } else if (k == "pgdown" || k == "right" || k == "l") {
    cursor_ = std::max(0, std::min(last, cursor_ + page));
  } else if (k == "home" || k == "g") {
    cursor_ = 0;
  } else if (k == "end" || k == "G") {
    cursor_ = std::max(0, last);
  } else if (k == "/" && filtering_enabled_) {
    // The input's text is not cleared, so "/" on an applied filter goes on editing it.
    filter_state_ = FilterState::kFiltering;
    refilter();
    return filter_input_.Focus();
  } else if (k == "esc" && FilterApplied()) {
    ResetFilter();
  } else if (k == "?" && show_help_) {
    full_help_ = !full_help_;
  }
  return {};
}

// Title and help are measured as they would be drawn, so help that wraps or is opened in full
// takes rows from the items. A height of 20 with a one-line title, the status and one-line help
// leaves 20 - 1 - 2 - 2 = 15.
int List::itemRows() const {
  int used = 0;
  if (show_title_) used += look::Height(titleView());
  if (show_status_) used += 2;  // the status line and a blank line
  if (show_help_) used += 1 + look::Height(helpView());
  return std::max(1, height_ - used);
}

// The last item needs no gap below it, so one spacing is added before dividing. With 14 rows,
// items of 2 and a spacing of 1, (14 + 1) / 3 = 5 fit; with more than 5 visible the dots take a
// row and (13 + 1) / 3 = 4 remain.
int List::perPage() const {
  int rows = itemRows();
  int pages_line = show_pagination_ ? 1 : 0;
  // Page dots take a line only when the items do not fit on one page.
  int per = std::max(1, (rows + delegate_spacing_) / (delegate_height_ + delegate_spacing_));
  if (pages_line && static_cast<int>(visible_.size()) > per) {
    per = std::max(1, (rows - pages_line + delegate_spacing_) / (delegate_height_ + delegate_spacing_));
  }
  return per;
}

std::string List::titleView() const {
  if (Filtering()) return filter_input_.View();
  return styles_.title.Render(title_);
}

std::string List::statusView() const {
  size_t n = items_.size();
  std::string noun = n == 1 ? "item" : "items";
  if (filterActive()) {
    return styles_.status.Render("\u201c" + filter_input_.Value() + "\u201d " + std::to_string(visible_.size()) +
                                 " of " + std::to_string(n) + " " + noun);
  }
  return styles_.status.Render(n == 0 ? "No items" : std::to_string(n) + " " + noun);
}

std::string List::itemView(size_t row, bool selected) const {
  const ListItem& item = items_[visible_[row]];
  // Two columns go to the bar or the blanks in front of each line.
  const int text_width = width_ > 2 ? width_ - 2 : 0;
  const look::Style& title_style = selected ? styles_.selected_title : styles_.normal_title;
  const look::Style& desc_style = selected ? styles_.selected_description : styles_.normal_description;
  const std::string prefix = selected ? styles_.selection_bar.Render("│") + " " : "  ";
  // Letters are marked on the title only when the filter read the title.
  std::vector<int> marked;
  if (filterActive() && (item.filter_value.empty() || item.filter_value == item.title)) {
    marked = index_.Positions(visible_[row], filter_input_.Value());
  }
  std::string out = prefix + fitted(title_style, markedTitle(title_style, item.title, marked), text_width);
  std::string_view desc = item.description;
  // Fills exactly delegate_height_ rows, as perPage counts on: missing description lines become
  // blank rows and surplus ones are left out.
  for (int line = 1; line < delegate_height_; ++line) {
    size_t end = desc.find('\n');
    std::string_view part = desc.substr(0, end);
    out += "\n" + prefix + fitted(desc_style, desc_style.Render(part), text_width);
    // Without the check, npos + 1 would wrap to 0 and the last line would repeat on each row left.
    desc = end == std::string_view::npos ? std::string_view() : desc.substr(end + 1);
  }
  return out;
}

std::string List::itemsView(int rows) const {
  std::vector<std::string> lines;
  if (visible_.empty()) {
    // A list with no item at all says so once: in its status bar when it
    // shows one, else here.
    lines.push_back(!items_.empty() || !show_status_ ? styles_.empty.Render(empty_text_) : "");
  } else {
    const int per = perPage();
    // Rounds the cursor down to the first row of its page: row 12 with 5 a page starts at 10.
    const size_t first = static_cast<size_t>((cursor_ / per) * per);
    for (size_t row = first; row < visible_.size() && row < first + static_cast<size_t>(per); ++row) {
      if (row > first) {
        for (int s = 0; s < delegate_spacing_; ++s) lines.emplace_back();
      }
      lines.push_back(itemView(row, static_cast<int>(row) == cursor_));
    }
  }
  std::string out;
  int count = 0;
  for (const std::string& l : lines) {
    if (count > 0) out += "\n";
    out += l;
    count += look::Height(l);
  }
  // Fills up a short page, so that the dots and the help below keep their place.
  for (; count < rows; ++count) out += "\n";
  return out;
}

std::string List::paginationView() const {
  const int per = perPage();
  // Rounds up: 11 rows at 5 a page make 3 pages.
  const int pages = (static_cast<int>(visible_.size()) + per - 1) / per;
  if (!show_pagination_ || pages <= 1) return "";
  const int current = cursor_ / per;
  std::string dots = "  ";
  for (int p = 0; p < pages; ++p) dots += p == current ? "•" : styles_.help.Render("◦");
  return dots;
}

// itemRows calls this as well to measure it, so the text must depend only on the list's state.
std::string List::helpView() const {
  std::vector<HelpKey> keys;
  if (Filtering()) {
    keys = {{"enter", "apply filter"}, {"esc", "cancel"}};
    return styles_.help.Render(look::WrapItems(joinHelp(keys, " • "), " • ", width_));
  }
  if (full_help_) {
    std::vector<std::string> lines = {"↑/k up  ↓/j down  pgup/h prev page  pgdown/l next page",
                                      "g/home go to start  G/end go to end"};
    if (filtering_enabled_) lines.push_back(FilterApplied() ? "/ filter  esc clear filter" : "/ filter");
    if (!extra_help_.empty()) lines.push_back(joinHelp(extra_help_, "  "));
    lines.push_back("? close help");
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + styles_.help.Render(l);
    return out;
  }
  keys = {{"↑/k", "up"}, {"↓/j", "down"}};
  if (filtering_enabled_) keys.push_back({"/", "filter"});
  if (FilterApplied()) keys.push_back({"esc", "clear filter"});
  keys.insert(keys.end(), extra_help_.begin(), extra_help_.end());
  keys.push_back({"?", "more"});
  // Too long for the width, the line breaks between keys, never inside one.
  return styles_.help.Render(look::WrapItems(joinHelp(keys, " • "), " • ", width_));
}

std::string List::View() const {
  std::vector<std::string> parts;
  if (show_title_) parts.push_back(titleView());
  if (show_status_) parts.push_back(statusView() + "\n");
  std::string dots = paginationView();
  // itemRows does not count the dots, so their row comes off here, matching the one perPage sets
  // aside.
  int rows = itemRows() - (dots.empty() ? 0 : 1);
  parts.push_back(itemsView(rows));
  if (!dots.empty()) parts.push_back(dots);
  if (show_help_) parts.push_back("\n" + helpView());
  std::string out;
  for (const std::string& p : parts) {
    // Each line is cut on its own, since the width limit applies to a line and a part may hold
    // several.
    for (const std::string& line : look::SplitLines(p)) {
      out += (out.empty() ? "" : "\n") + fitted(styles_.help, line, width_);
    }
  }
  return out;
}

}  // namespace tui::widgets
