// List is a selectable list of items with an optional title line, status
// bar, fuzzy filter, page dots and help line, each of which can be switched
// off. Each item is a title and a description of one or more lines; rows
// are indented two columns and the selected one carries a "│" bar at the
// left. "/" starts filtering in a text field: the matches show as the filter
// is typed, ranked by FuzzyIndex with the matched letters of each title
// underlined; enter applies the filter, esc clears it. Movement: "up"/"k",
// "down"/"j", "pgup"/"left"/"h" and "pgdown"/"right"/"l" by pages,
// "home"/"g", "end"/"G"; "?" shows the full help. The selection moves among
// the items shown, and SelectedItem gives the highlighted one, filtered or
// not. A value owned by one screen and used on the loop's thread.
//
//   widgets::List list(40, 12);
//   list.SetTitle("Projects");
//   list.SetItems({{"The Kestrel Station", "parsed", ""}, {"Kitchen Stories", "", ""}});
//   if (!list.Filtering()) { /* the screen may take keys like "d" */ }
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_LIST_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_LIST_H_

#include <string>
#include <vector>

#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/widgets/fuzzy.h"
#include "zarnu-tui/internal/widgets/textinput.h"

namespace tui::widgets {

struct ListItem {
  std::string title;
  std::string description;   // lines joined by "\n"
  std::string filter_value;  // what the filter matches; empty: the title
};

// One key of the help line: "c" "create".
struct HelpKey {
  std::string key;
  std::string help;
};

// How a list draws its parts; the defaults are the shared palette's.
struct ListStyles {
  look::Style title;
  look::Style normal_title;
  look::Style normal_description;
  look::Style selected_title;
  look::Style selected_description;
  look::Style selection_bar;  // the "│" of the selected row
  look::Style empty;          // the text of a list with no item to show
  look::Style status;
  look::Style help;
};

// The list's default styles: a bold primary title, muted descriptions, the
// selected title and bar in the primary colour, muted status and help.
ListStyles DefaultListStyles();

class List {
 public:
  List(int width, int height);

  // Replaces the items; an applied filter is applied again.
  void SetItems(std::vector<ListItem> items);
  const std::vector<ListItem>& Items() const { return items_; }

  void SetSize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // Lines per item (the title and height - 1 description lines) and blank
  // lines between items; 2 and 1 at first.
  void SetDelegate(int height, int spacing);

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  // The text in place of the items when none is shown ("No items." at
  // first); a list with no item at all and a status bar leaves it out, as
  // the status bar already says "No items".
  void SetEmptyText(std::string text) { empty_text_ = std::move(text); }
  ListStyles& Styles() { return styles_; }

  void SetShowTitle(bool on) { show_title_ = on; }
  void SetShowStatusBar(bool on) { show_status_ = on; }
  void SetShowPagination(bool on) { show_pagination_ = on; }
  void SetShowHelp(bool on) { show_help_ = on; }
  void SetFilteringEnabled(bool on);
  // Keys the screen handles, shown in the short help after the list's own.
  void SetExtraHelp(std::vector<HelpKey> keys) { extra_help_ = std::move(keys); }

  // The highlighted item among those shown, or null when none is shown.
  const ListItem* SelectedItem() const;
  // The highlighted item's index in Items(), or -1.
  int Index() const;
  // Highlights the item of Items() at index, when it is shown.
  void Select(int index);
  // The highlighted row among those shown.
  int Cursor() const { return cursor_; }
  // The indices in Items() of the items shown, in the order shown.
  const std::vector<size_t>& VisibleItems() const { return visible_; }

  // Whether the filter is being typed (the screen should leave keys to it).
  bool Filtering() const { return filter_state_ == FilterState::kFiltering; }
  // Whether a filter is applied.
  bool FilterApplied() const { return filter_state_ == FilterState::kApplied; }
  // The filter's text.
  const std::string& FilterValue() const { return filter_input_.Value(); }
  // Shows every item again.
  void ResetFilter();

  loop::Cmd Update(const loop::Msg& msg);

  // Exactly height lines.
  std::string View() const;

 private:
  enum class FilterState { kUnfiltered, kFiltering, kApplied };

  // Whether a filter text narrows the items shown.
  bool filterActive() const { return filter_state_ != FilterState::kUnfiltered && !filter_input_.Value().empty(); }
  void refilter();
  int perPage() const;
  int itemRows() const;
  std::string titleView() const;
  std::string statusView() const;
  std::string itemsView(int rows) const;
  std::string itemView(size_t item, bool selected) const;
  std::string paginationView() const;
  std::string helpView() const;

  int width_, height_;
  int delegate_height_ = 2;
  int delegate_spacing_ = 1;
  std::vector<ListItem> items_;
  FuzzyIndex index_;
  std::vector<size_t> visible_;
  int cursor_ = 0;
  std::string title_ = "List";
  std::string empty_text_ = "No items.";
  ListStyles styles_;
  bool show_title_ = true, show_status_ = true, show_pagination_ = true, show_help_ = true;
  bool filtering_enabled_ = true;
  bool full_help_ = false;
  std::vector<HelpKey> extra_help_;
  FilterState filter_state_ = FilterState::kUnfiltered;
  TextInput filter_input_;
};

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_LIST_H_
