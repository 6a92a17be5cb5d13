// The section lists beside the sidebar: only the rows in view are drawn.
#include <algorithm>

#include "base/format.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

constexpr look::Style kSelectedRow =
    look::Style().Bold(true).Foreground(look::Color::Ansi(0)).Background(styles::ColorPrimary).Padding(0, 1);

// What differs between the three lists.
struct ListText {
  std::string_view section;
  std::string_view loading, failure, empty;
  int min_name_width;
  std::string_view gate_prefix;  // empty: no gate line
};

constexpr ListText kSceneList = {kScenes, "Loading scenes...\n", "Failed to load scenes: %v", "No scenes found.\n", 12,
                                 ""};
constexpr ListText kCharacterList = {
    kCharacters, "Loading characters...\n",  "Failed to load characters: %v", "No characters found.\n",
    10,          "Character analysis gate: "};
constexpr ListText kLocationList = {
    kLocations, "Loading locations...\n",  "Failed to load locations: %v", "No locations found.\n",
    12,         "Location analysis gate: "};

}  // namespace

std::string fitText(std::string_view text, int limit) { return look::TruncateRunes(text, limit); }

std::string Model::renderListRow(bool selected, std::string_view text) const {
  if (selected && sel_.ui.focus == Focus::kContent) return kSelectedRow.Render("\u25b6 " + std::string(text));
  return "  " + std::string(text);
}

std::string Model::viewSectionContent() const {
  if (sel_.ui.section == kLocations) return viewLocations();
  if (sel_.ui.section == kCharacters) return viewCharacters();
  return viewScenes();
}

namespace {

// One list: rows is the item list with its load flag and error; state gives
// an item's process state; name its shown text.
template <class Row, class State, class Name>
std::string viewList(const Model& m, const ListText& text, const Loaded<std::vector<Row>>& rows, const State& state,
                     const Name& name, const std::string& gate_reason) {
  if (rows.loading) return styles::MutedStyle.Render(text.loading);
  if (rows.err) {
    return styles::ErrorStyle.Render(base::Sprintf(text.failure, rows.err.message())) + "\n" +
           styles::MutedStyle.Render("Press r to retry.") + "\n";
  }
  if (rows.value.empty()) return styles::MutedStyle.Render(text.empty);
  const int count = static_cast<int>(rows.value.size());
  const int offset = m.ui().offset;
  const int end = std::min(count, offset + m.visibleRows());
  const int width = m.selection().content_inner_width;
  const int limit = std::max(width - 20, text.min_name_width);
  std::string out;
  for (int i = std::max(offset, 0); i < end; ++i) {
    const Row& row = rows.value[i];
    const std::string label = m.stateWithLabel(state(row.id), row.id, text.section);
    // A label longer than most (a failure's count and age) leaves the name
    // less room: the row, marked (four columns with its padding) or not,
    // stays one line, so that the window holds the rows it counts.
    const int room = width - 4 - look::DisplayWidth(label) - 1;
    const int name_limit = room < limit ? std::max(room, 4) : limit;
    out += m.renderListRow(i == m.ui().cursor, label + " " + fitText(name(row), name_limit)) + "\n";
  }
  // The legend breaks between its entries at the row width, never inside
  // one.
  std::vector<std::string> legend = Model::stateLegendEntries();
  legend.front() = "Legend: " + legend.front();
  out += styles::MutedStyle.Render(look::JoinWrapped(legend, "  ", m.selection().content_inner_width)) + "\n";
  if (!text.gate_prefix.empty() && !gate_reason.empty()) {
    out += styles::MutedStyle.Render(std::string(text.gate_prefix) + gate_reason) + "\n";
  }
  out += styles::MutedStyle.Render(base::Sprintf("Showing %d-%d of %d", offset + 1, end, count)) + "\n";
  return out;
}

}  // namespace

std::string Model::viewScenes() const {
  return viewList(
      *this, kSceneList, data_.scenes, [this](const std::string& id) { return sceneProcessState(id); },
      [](const domain::SceneSummary& s) -> const std::string& { return s.slugline; }, "");
}

std::string Model::viewCharacters() const {
  const std::string reason = characterAnalysisGateReason();
  return viewList(
      *this, kCharacterList, data_.characters,
      [&](const std::string& id) { return characterProcessState(id, !reason.empty()); },
      [](const domain::CharacterSummary& c) -> const std::string& { return c.name; }, reason);
}

std::string Model::viewLocations() const {
  const std::string reason = locationAnalysisGateReason();
  return viewList(
      *this, kLocationList, data_.locations,
      [&](const std::string& id) { return locationProcessState(id, !reason.empty()); },
      [](const domain::LocationSummary& l) -> const std::string& { return l.name; }, reason);
}

}  // namespace tui::project
