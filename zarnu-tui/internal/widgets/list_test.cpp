/*
 * Drives a List as a screen would, passing key messages to Update and then reading back its
 * selection, filter state and rendered View. Wording and order are checked on the view with its
 * styles stripped, so a change of palette does not disturb them. Underlines, colours and exact
 * columns are checked by reading the styled view into a grid of cells. Small helpers build the
 * items and a shared three-item list, and whatever sending the keys returns is discarded, since
 * the checks look at the list itself.
 */
#include "zarnu-tui/internal/widgets/list.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/loop/feed_testing.h"

namespace tui::widgets {
namespace {

using look::StripStyles;

// Leaves filter_value empty, so the filter matches the title. The description repeats the name
// after "about ", but the title is drawn above it, so a search of the view from the top meets the
// title first.
std::vector<ListItem> titles(const std::vector<std::string>& names) {
  std::vector<ListItem> items;
  for (const std::string& n : names) items.push_back({n, "about " + n, ""});
  return items;
}

// The order of the items matters to the callers: Kitchen Stories is 0, Harbour Lights 1 and The
// Kestrel Station 2, and the tests check those indices.
List projects() {
  List list(40, 20);
  list.SetTitle("Projects");
  list.SetItems(titles({"Kitchen Stories", "Harbour Lights", "The Kestrel Station"}));
  return list;
}

// Sends one message per key, so the list refilters after each letter as it would for a user. A
// leading "/" in the text opens the filter first.
void type(List& list, std::string_view text) {
  for (const term::KeyMsg& k : loop::TypeText(text)) (void)list.Update(loop::Msg(k));
}

TEST(ListTest, FilterRanksAndUnderlinesTheMatches) {
  List list = projects();
  (void)loop::FeedKeys(list, {"/"});
  EXPECT_TRUE(list.Filtering());
  type(list, "kes");
  std::string view = list.View();
  EXPECT_NE(StripStyles(view).find("Filter: kes"), std::string::npos);
  size_t kestrel = StripStyles(view).find("The Kestrel Station");
  size_t kitchen = StripStyles(view).find("Kitchen Stories");
  ASSERT_NE(kestrel, std::string::npos);
  ASSERT_NE(kitchen, std::string::npos);
  // The Kestrel Station is last in Items() yet must be drawn first, which shows that the rows
  // follow the match ranking and not the order of insertion.
  EXPECT_LT(kestrel, kitchen);
  // Harbour Lights has neither a "k" nor an "e", so "kes" cannot match it.
  EXPECT_EQ(StripStyles(view).find("Harbour Lights"), std::string::npos);

  look::Cells cells = look::ReadCells(view);
  auto [row, col] = look::Find(cells, "The Kestrel Station");
  ASSERT_GE(row, 0);
  // The title has 19 letters and blanks. "The " takes offsets 0 to 3, so the run "Kes" sits at 4,
  // 5 and 6, and the other cells must stay plain.
  for (int i = 0; i < 19; ++i) {
    bool want = i >= 4 && i <= 6;  // "K", "e", "s"
    EXPECT_EQ(cells[row][col + i].underline, want) << i;
  }
  auto [krow, kcol] = look::Find(cells, "Kitchen Stories");
  EXPECT_TRUE(cells[krow][kcol].underline);       // K
  EXPECT_FALSE(cells[krow][kcol + 5].underline);  // not this e: "es" of "Stories" is the longer run
  // In "Kitchen Stories" the final "es" is at offsets 13 and 14, counting the blank at 7.
  EXPECT_TRUE(cells[krow][kcol + 13].underline);
  EXPECT_TRUE(cells[krow][kcol + 14].underline);

  // enter applies the filter: the highlighted match is the selection.
  (void)loop::FeedKeys(list, {"enter"});
  EXPECT_FALSE(list.Filtering());
  EXPECT_TRUE(list.FilterApplied());
  ASSERT_NE(list.SelectedItem(), nullptr);
  EXPECT_EQ(list.SelectedItem()->title, "The Kestrel Station");
  // Index() counts in Items(), not in the rows shown: the highlighted row is the first one, but
  // its item is number 2.
  EXPECT_EQ(list.Index(), 2);
  (void)loop::FeedKeys(list, {"down"});
  EXPECT_EQ(list.SelectedItem()->title, "Kitchen Stories");
  EXPECT_EQ(list.Index(), 0);
  (void)loop::FeedKeys(list, {"down"});  // no further than the matches
  EXPECT_EQ(list.SelectedItem()->title, "Kitchen Stories");
}

TEST(ListTest, EscClearsTheFilter) {
  // Esc is tried both while the filter is being typed and after enter has applied it. Both routes
  // must end with no filter, no leftover text and the three items back.
  for (const std::vector<std::string>& keys :
       std::vector<std::vector<std::string>>{{"/", "k", "e", "s", "esc"}, {"/", "k", "e", "s", "enter", "esc"}}) {
    List list = projects();
    for (const std::string& k : keys) (void)list.Update(loop::Msg(term::Key(k)));
    EXPECT_FALSE(list.Filtering());
    EXPECT_FALSE(list.FilterApplied());
    EXPECT_EQ(list.VisibleItems().size(), 3u);
    EXPECT_EQ(list.FilterValue(), "");
    EXPECT_NE(StripStyles(list.View()).find("Harbour Lights"), std::string::npos);
  }
  // A filter that matches nothing shows the empty text.
  List none = projects();
  none.SetEmptyText("Nothing here.");
  (void)loop::FeedKeys(none, {"/", "z", "z"});
  // With no row shown there is nothing to highlight, so a caller has to check for null before it
  // reads the item.
  EXPECT_EQ(none.SelectedItem(), nullptr);
  EXPECT_NE(StripStyles(none.View()).find("Nothing here."), std::string::npos);
}

TEST(ListTest, PagesStatusBarAndHelp) {
  List list(40, 10);
  list.SetTitle("Many");
  list.SetShowHelp(false);
  // One line per item and no blank between them. The 25 items still cannot fit in 10 lines, so the
  // list has to page.
  list.SetDelegate(1, 0);
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back("Item " + std::to_string(i));
  list.SetItems(titles(names));
  std::string view = StripStyles(list.View());
  EXPECT_EQ(look::Height(list.View()), 10);
  EXPECT_NE(view.find("25 items"), std::string::npos);
  EXPECT_NE(view.find("•◦"), std::string::npos);  // page dots, the first page current
  // The newline is part of the search, as "Item 1" alone would also be found in "Item 10" to "Item
  // 19".
  EXPECT_NE(view.find("Item 1\n"), std::string::npos);
  (void)loop::FeedKeys(list, {"pgdown"});
  EXPECT_NE(StripStyles(list.View()).find("◦•"), std::string::npos);

  (void)loop::FeedKeys(list, {"/", "2"});
  // "2", "12", "20" .. "25": eight matches out of 25.
  EXPECT_NE(StripStyles(list.View()).find("\u201c2\u201d 8 of 25 items"), std::string::npos);

  List helped = projects();
  // Wide enough for the short help to stay on one line, so the order of the keys can be checked as
  // a single string.
  helped.SetSize(80, 20);
  helped.SetExtraHelp({{"c", "create"}, {"d", "delete"}});
  std::string help = StripStyles(helped.View());
  EXPECT_NE(help.find("/ filter • c create • d delete • ? more"), std::string::npos);
  (void)loop::FeedKeys(helped, {"?"});
  EXPECT_NE(StripStyles(helped.View()).find("? close help"), std::string::npos);
  // Narrower than its help line, the list breaks it between keys and keeps
  // its height.
  (void)loop::FeedKeys(helped, {"?"});
  helped.SetSize(30, 20);
  EXPECT_NE(StripStyles(helped.View())
                .find("\u2191/k up \u2022 \u2193/j down \u2022 / filter\nc create \u2022 d delete \u2022 ? more"),
            std::string::npos)
      << StripStyles(helped.View());
  // The extra help line has to be taken from the rows given to the items, not added below them.
  EXPECT_EQ(look::Height(helped.View()), 20);
}

TEST(ListTest, PartsSwitchedOffAreNotDrawn) {
  List list(28, 10);
  list.SetTitle("Providers");
  list.SetShowStatusBar(false);
  list.SetShowHelp(false);
  list.SetFilteringEnabled(false);
  list.SetItems(titles({"ollama", "openai", "anthropic"}));
  std::string view = StripStyles(list.View());
  // None of the names or descriptions contains "items", "filter" or "more", so a hit could come
  // only from a part that should be switched off.
  EXPECT_EQ(view.find("items"), std::string::npos);
  EXPECT_EQ(view.find("filter"), std::string::npos);
  EXPECT_EQ(view.find("more"), std::string::npos);
  (void)loop::FeedKeys(list, {"/", "o"});
  EXPECT_FALSE(list.Filtering());
  EXPECT_EQ(list.VisibleItems().size(), 3u);
  list.SetShowTitle(false);
  EXPECT_EQ(StripStyles(list.View()).find("Providers"), std::string::npos);
  // Hiding parts must not shrink the view; a screen that stacks the list with other parts can
  // count on its height.
  EXPECT_EQ(look::Height(list.View()), 10);
}

TEST(ListTest, AnEmptyListSaysSoOnce) {
  // How often a list of 40 x 12 says "No items": in its status bar, or in
  // place of the rows when it has no status bar or a filter matched none.
  struct Case {
    const char* name;
    std::vector<std::string> items;
    bool status_bar;
    // Keys sent before the view is read; "/zz" opens the filter and types "zz", which Kitchen
    // Stories cannot match.
    const char* typed;
    const char* want;  // what it says
  };
  const Case cases[] = {
      {"status bar", {}, true, "", "No items"},
      {"no status bar", {}, false, "", "No items."},
      {"no match", {"Kitchen Stories"}, true, "/zz", "No items."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list(40, 12);
    list.SetTitle("Projects");
    list.SetShowStatusBar(c.status_bar);
    list.SetItems(titles(c.items));
    type(list, c.typed);
    const std::string view = StripStyles(list.View());
    int said = 0;
    // "No items" is also the start of "No items.", so this counts both wordings, and a list that
    // said it in two places would give 2.
    for (size_t at = view.find("No items"); at != std::string::npos; at = view.find("No items", at + 1)) ++said;
    EXPECT_EQ(said, 1) << view;
    // The full stop tells the two places apart: the status bar says "No items", the text in place
    // of the rows says "No items.".
    EXPECT_EQ(view.find("No items.") != std::string::npos, std::string_view(c.want).ends_with('.')) << view;
    EXPECT_EQ(look::Height(list.View()), 12);
  }
}

TEST(ListTest, RowsIndentAndMarkTheSelection) {
  List list = projects();
  list.Select(1);
  look::Cells cells = look::ReadCells(list.View());
  auto [row, col] = look::Find(cells, "Harbour Lights");
  ASSERT_GE(row, 0);
  // Column 0 holds the bar and column 1 a blank, so the title starts at column 2, selected or not.
  EXPECT_EQ(col, 2);
  EXPECT_EQ(cells[row][0].text, "│");
  // The parameters of a 24-bit foreground colour: red 155, green 143, blue 255. The bar and the
  // selected title must share it.
  EXPECT_EQ(cells[row][0].fg, "38;2;155;143;255");
  EXPECT_EQ(cells[row][col].fg, "38;2;155;143;255");
  EXPECT_EQ(cells[row + 1][0].text, "│");  // the description carries the bar too
  auto [other, ocol] = look::Find(cells, "Kitchen Stories");
  EXPECT_EQ(ocol, 2);
  EXPECT_EQ(cells[other][0].text, " ");
  // A title wider than the row ends in "...".
  List narrow(12, 10);
  narrow.SetItems(titles({"The Kestrel Station"}));
  // Of the 12 columns the bar and its blank take 2. The other 10 hold "The Kes" (7) and the three
  // dots.
  EXPECT_NE(StripStyles(narrow.View()).find("│ The Kes...\n"), std::string::npos);
  EXPECT_EQ(look::Width(narrow.View()), 12);  // the status and help lines are cut too
}

}  // namespace
}  // namespace tui::widgets
