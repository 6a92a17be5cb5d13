// The selection, its reducer, the keys and the reloads they start.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

// The position of a section here is its navigation row. The indexes that handleKeyMsg() passes to
// selectSection() have to follow the same order.
constexpr std::array<std::string_view, 3> kNavSections = {kScenes, kCharacters, kLocations};

// Joins several lambdas into one visitor by bringing their call operators into one overload set.
// An action type without a matching lambda then fails to compile instead of being passed over.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// Brings the cursor into the list first and then moves the window as little as needed to show it.
// Cursor 9 with offset 0 and 6 rows gives offset 9 - 6 + 1 = 4.
UIState clampAndAdjust(UIState s, int length, int visible) {
  if (length <= 0) {
    s.cursor = 0;
    s.offset = 0;
    return s;
  }
  if (s.cursor >= length) s.cursor = length - 1;
  if (s.cursor < 0) s.cursor = 0;
  if (s.cursor < s.offset) s.offset = s.cursor;
  // With 0 rows the step below would set the offset to one past the cursor, so at least one row is
  // counted.
  visible = std::max(visible, 1);
  if (s.cursor >= s.offset + visible) s.offset = s.cursor - visible + 1;
  if (s.offset < 0) s.offset = 0;
  return s;
}

// Works on a copy and returns it, so the caller's state changes only when it stores the result.
// Limits such as list length and visible rows come in with the action; the reducer reads nothing
// from the model.
UIState reduceUI(UIState s, const UIAction& action) {
  std::visit(Overloaded{
                 [&](const ResetSelectionAction&) { s.cursor = s.offset = 0; },
                 [&](const SetFocusAction& a) { s.focus = a.focus; },
                 [&](const SetSectionAction& a) { s.section = a.section; },
                 [&](const SetNavCursorAction& a) { s.nav_cursor = std::max(a.nav_cursor, 0); },
                 [&](const SetDetailOpenAction& a) { s.detail_open = a.open; },
                 [&](const MoveNavAction& a) {
                   int n = std::max(s.nav_cursor + a.delta, 0);
                   // A max of 0 or less means no upper limit.
                   if (a.max > 0 && n >= a.max) n = a.max - 1;
                   s.nav_cursor = n;
                 },
                 [&](const ClampSelectionAction& a) { s = clampAndAdjust(s, a.length, a.visible); },
                 [&](const MoveSelectionAction& a) {
                   // An empty list has to leave here, because std::clamp must not be given an
                   // upper bound of -1 below its lower bound of 0.
                   if (a.length <= 0) {
                     s.cursor = s.offset = 0;
                     return;
                   }
                   s.cursor = std::clamp(s.cursor + a.delta, 0, a.length - 1);
                   s = clampAndAdjust(s, a.length, a.visible);
                 },
             },
             action);
  return s;
}

// An unknown section counts as an empty list, which puts the selection at 0.
int Model::currentListLength() const {
  if (sel_.ui.section == kScenes) return static_cast<int>(data_.scenes.value.size());
  if (sel_.ui.section == kCharacters) return static_cast<int>(data_.characters.value.size());
  if (sel_.ui.section == kLocations) return static_cast<int>(data_.locations.value.size());
  return 0;
}

// With 4 content rows a fitted screen shows 4 and any other still 6, its least window.
int Model::visibleRows() const { return std::max(sel_.content_rows, sel_.fitted ? 1 : 6); }

void Model::resetSelection() { dispatch(ResetSelectionAction{}); }

void Model::moveSelection(int delta) { dispatch(MoveSelectionAction{delta, currentListLength(), visibleRows()}); }

void Model::clampSelection() { dispatch(ClampSelectionAction{currentListLength(), visibleRows()}); }

void Model::moveNav(int delta) { dispatch(MoveNavAction{delta, static_cast<int>(kNavSections.size())}); }

void Model::move(int delta) {
  if (sel_.ui.focus == Focus::kContent) {
    moveSelection(delta);
  } else {
    moveNav(delta);
  }
}

loop::Cmd Model::handleKeyMsg(const term::KeyMsg& msg) {
  // The detail pane has first claim on the key, so scrolling it does not also move the list behind
  // it.
  if (handleDetailScrollKey(msg)) return loop::Cmd();
  const std::string& key = msg.String();
  if (key == "up" || key == "k") {
    move(-1);
  } else if (key == "down" || key == "j") {
    move(1);
  } else if (key == "tab" || key == "right") {
    dispatch(SetFocusAction{Focus::kContent});
  } else if (key == "shift+tab" || key == "left") {
    dispatch(SetFocusAction{Focus::kNav});
  } else if (key == "enter") {
    return activateFocused();
  } else if (key == "esc" || key == "b") {
    return leaveOrCloseDetail();
  } else if (key == "s") {
    return selectSection(kScenes, 0);
  } else if (key == "c") {
    return selectSection(kCharacters, 1);
  } else if (key == "l") {
    return selectSection(kLocations, 2);
  } else if (key == "a") {
    return analyzeSelectedCmd();
  } else if (key == "A" || key == "C" || key == "L") {
    return startBulkAnalysis(key);
  } else if (key == "f") {
    return openSourceDetail();
  } else if (key == "i") {
    return startIngest();
  } else if (key == "r") {
    return refreshEverything();
  }
  return loop::Cmd();
}

// The section is set before the last two calls, since both the selection's reset and the load are
// meant for the new one. The index has to be the section's place in kNavSections.
loop::Cmd Model::selectSection(std::string_view section, int index) {
  dispatch(SetSectionAction{std::string(section)});
  dispatch(SetNavCursorAction{index});
  clearDetail();
  resetSelection();
  return ensureSectionLoadedCmd();
}

loop::Cmd Model::activateNavItem() {
  const int n = sel_.ui.nav_cursor;
  if (n >= 0 && n < static_cast<int>(kNavSections.size())) dispatch(SetSectionAction{std::string(kNavSections[n])});
  clearDetail();
  resetSelection();
  return ensureSectionLoadedCmd();
}

loop::Cmd Model::activateFocused() {
  if (sel_.ui.focus == Focus::kContent) return openSelectedDetail();
  return activateNavItem();
}

// Loads under way are not waited for: with the pane closed, paneShows() refuses their answers.
// Setting the pending count to 0 lets the next pane start its own count.
void Model::clearDetail() {
  dispatch(SetDetailOpenAction{false});
  clearDetailRecord();
  runs_.analyzing_scene = runs_.analyzing_character = runs_.analyzing_location = false;
  runs_.analyze_err = runs_.character_analyze_err = runs_.location_analyze_err = base::Error();
  detail_.content.clear();
  detail_.viewport.SetContent("");
  detail_.viewport.GotoTop();
  detail_.load_pending = 0;
  detail_.load_label.clear();
  detail_.meta_loading = detail_.analysis_loading = detail_.related_loading = false;
}

// Going back takes two presses while a pane is open: the first closes it and the second leaves for
// the project list.
loop::Cmd Model::leaveOrCloseDetail() {
  if (sel_.ui.detail_open) {
    clearDetail();
    return loop::Cmd();
  }
  stopProjectWatcher();
  return loop::Cmd::Message(messages::ViewChangeMsg{"welcome", {}});
}

// Loads a section only if it is not loading, has no error and holds nothing. A failed list thus
// waits for an explicit refresh, while one that loaded as empty is asked for again. The command is
// built before this is decided, so building it must not itself start the load or set the flag.
loop::Cmd Model::ensureSectionLoadedCmd() {
  auto ensure = [](auto& list, loop::Cmd load) {
    if (list.loading || list.err || !list.value.empty()) return loop::Cmd();
    list.loading = true;
    return load;
  };
  if (sel_.ui.section == kScenes) return ensure(data_.scenes, loadScenesCmd());
  if (sel_.ui.section == kCharacters) return ensure(data_.characters, loadCharactersCmd());
  if (sel_.ui.section == kLocations) return ensure(data_.locations, loadLocationsCmd());
  return loop::Cmd();
}

// Asks no questions first, unlike ensureSectionLoadedCmd(): the old error and items go at once.
// The selection returns to 0 because the list is empty until the answer comes.
loop::Cmd Model::refreshCurrentSectionCmd() {
  auto reload = [this](auto& list, loop::Cmd load) {
    list.loading = true;
    list.err = base::Error();
    list.value.clear();
    resetSelection();
    return load;
  };
  if (sel_.ui.section == kScenes) return reload(data_.scenes, loadScenesCmd());
  if (sel_.ui.section == kCharacters) return reload(data_.characters, loadCharactersCmd());
  if (sel_.ui.section == kLocations) return reload(data_.locations, loadLocationsCmd());
  return loop::Cmd();
}

loop::Cmd Model::refreshEverything() {
  std::vector<loop::Cmd> cmds;
  cmds.push_back(refreshPipelineStatusCmd());
  cmds.push_back(reloadSummaryCmd());
  cmds.push_back(refreshCurrentSectionCmd());
  cmds.push_back(loadAnalysisIndexCmd());
  // This uses the ingested state known at the key press; the answer to the status refresh above
  // comes later and is handled on its own.
  if (pipeline_.ingested_complete) {
    cmds.push_back(graphLoadCmds());
  } else {
    clearGraphSummary();
  }
  return loop::Batch(std::move(cmds));
}

// Gives the listed scenes among the ids, in order of their index. Blank ids are skipped, repeated
// ones count once, and ids not in the list are left out. An empty result can send the
// related-scene handlers on to their search by name.
std::vector<domain::SceneSummary> Model::scenesByIDs(const std::vector<std::string>& ids) const {
  if (ids.empty() || data_.scenes.value.empty()) return {};
  std::unordered_set<std::string> wanted;
  for (const std::string& id : ids) {
    if (!base::TrimWhiteSpace(id).empty()) wanted.insert(id);
  }
  if (wanted.empty()) return {};
  std::vector<domain::SceneSummary> found;
  for (const domain::SceneSummary& s : data_.scenes.value) {
    if (wanted.contains(s.id)) found.push_back(s);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return found;
}

// Counts off one load of the open pane. From 2 to 1 the label stays; from 1 to 0 it goes. A count
// already at 0 stays there.
void Model::finishDetailLoadStep() {
  if (detail_.load_pending > 0) --detail_.load_pending;
  if (detail_.load_pending <= 0) {
    detail_.load_pending = 0;
    detail_.load_label.clear();
  }
}

}  // namespace tui::project
