// The badges of the dashboard, the whole-project predicates behind them,
// the bulk-analysis gates and the help lines, which offer exactly the keys
// whose gates are open.
#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

std::string badge(std::string_view text, look::Color background) {
  return look::Style().Padding(0, 1).Bold(true).Foreground(look::Color::Ansi(0)).Background(background).Render(text);
}

// Changes only the ASCII letters a to z. Other bytes, including those of multi-byte UTF-8
// characters, pass through unchanged, and the locale plays no part.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// The order matters: a running status load hides an earlier error, and an error hides a stage that
// is still held. A recorded stage "draft" would show as "DRAFT" in the success colour, an
// unrecorded one as "DRAFT (INFERRED)" in the muted colour.
std::string Model::stageBadge() const {
  if (pipeline_.status_loading) return badge("READING", styles::ColorMuted);
  if (pipeline_.status_err) return badge("UNKNOWN", styles::ColorError);
  if (!pipeline_.stage.empty() && pipeline_.stage_recorded) return badge(upper(pipeline_.stage), styles::ColorSuccess);
  if (!pipeline_.stage.empty()) return badge(upper(pipeline_.stage) + " (INFERRED)", styles::ColorMuted);
  return badge("NONE", styles::ColorMuted);
}

std::string Model::statusBadge(bool done) {
  return done ? badge("COMPLETE", styles::ColorSuccess) : badge("PENDING", styles::ColorMuted);
}

// Complete is tested before partial, because analyzed rows satisfy hasAnyAnalysisFromState() as
// well. A run in progress counts as partial even before its first result.
std::string Model::analyzedProjectBadge() const {
  if (!pipeline_.ingested_complete) return badge("BLOCKED", styles::ColorError);
  if (allAnalysisCompleteFromState()) return badge("COMPLETE", styles::ColorSuccess);
  if (hasAnyAnalysisFromState() || runs_.analyzing_scene || runs_.analyzing_character || runs_.analyzing_location ||
      runs_.analyzing_all || runs_.analyzing_all_characters || runs_.analyzing_all_locations) {
    return badge("PARTIAL", styles::ColorPrimary);
  }
  return badge("PENDING", styles::ColorMuted);
}

std::string Model::runningBadge(std::string_view text) { return badge(text, styles::ColorPrimary); }

// The lists must be loaded without error first, since the states of an incomplete list prove
// nothing about the whole project.
bool Model::allAnalysisCompleteFromState() const {
  if (!pipeline_.ingested_complete) return false;
  if (data_.scenes.loading || data_.characters.loading || data_.locations.loading) return false;
  if (data_.scenes.err || data_.characters.err || data_.locations.err) return false;
  // A section without any states passes the loop below, so without this test a project with no
  // scenes could count as complete. Empty character or location lists are not refused in this way.
  if (data_.scenes.value.empty()) return false;
  for (std::string_view section : {kScenes, kCharacters, kLocations}) {
    for (std::string_view state : sectionStates(section)) {
      if (state != kAnalyzed) return false;
    }
  }
  return true;
}

// One analyzed row in any section is enough. Unlike the test for completeness, this one reads the
// states while lists are loading or after they failed.
bool Model::hasAnyAnalysisFromState() const {
  for (std::string_view section : {kScenes, kCharacters, kLocations}) {
    for (std::string_view state : sectionStates(section)) {
      if (state == kAnalyzed) return true;
    }
  }
  return false;
}

// Open only in the list view of the scenes section. The three bulk runs exclude one another, while
// a run on a single item does not close this gate. The list must be loaded, free of error and not
// empty.
bool Model::canAnalyzeAllScenes() const {
  return !sel_.ui.detail_open && sel_.ui.section == kScenes && pipeline_.ingested_complete && !runs_.analyzing_all &&
         !runs_.analyzing_all_characters && !runs_.analyzing_all_locations && !data_.scenes.loading &&
         !data_.scenes.err && !data_.scenes.value.empty();
}

bool Model::canAnalyzeAllCharacters() const {
  // The gate reason is a text, and an empty one means that nothing blocks the analysis. The scene
  // gate reads ingested_complete directly instead.
  return !sel_.ui.detail_open && sel_.ui.section == kCharacters && characterAnalysisGateReason().empty() &&
         !runs_.analyzing_all_characters && !runs_.analyzing_all && !runs_.analyzing_all_locations &&
         !data_.characters.loading && !data_.characters.err && !data_.characters.value.empty();
}

bool Model::canAnalyzeAllLocations() const {
  return !sel_.ui.detail_open && sel_.ui.section == kLocations && locationAnalysisGateReason().empty() &&
         !runs_.analyzing_all_locations && !runs_.analyzing_all && !runs_.analyzing_all_characters &&
         !data_.locations.loading && !data_.locations.err && !data_.locations.value.empty();
}

bool Model::canIngest() const { return !pipeline_.ingested_complete && !pipeline_.ingesting; }

// Every state other than kAnalyzed reads "analyze", including the empty string the help methods
// pass when the cursor is outside the list.
std::string Model::actionVerbForState(std::string_view state) { return state == kAnalyzed ? "re-analyze" : "analyze"; }

std::string Model::contextHelpText() const { return sel_.ui.detail_open ? detailHelpText() : listHelpText(); }

std::string Model::listHelpText() const {
  std::vector<std::string> items = {"enter open detail", "s/c/l sections", "f source"};
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (std::string& hint : sectionAnalysisHelp()) items.push_back(std::move(hint));
  if (canIngest()) items.emplace_back("i ingest");
  for (const char* item : {"r refresh", "ctrl+l console", "b back", "q quit"}) items.emplace_back(item);
  return base::Join(items, "  |  ");
}

// An unlisted section gives no hints, and listHelpText() then shows just the general keys.
std::vector<std::string> Model::sectionAnalysisHelp() const {
  if (sel_.ui.section == kScenes) return sceneAnalysisHelp();
  if (sel_.ui.section == kCharacters) return characterAnalysisHelp();
  if (sel_.ui.section == kLocations) return locationAnalysisHelp();
  return {};
}

std::vector<std::string> Model::sceneAnalysisHelp() const {
  std::vector<std::string> items;
  const auto& scenes = data_.scenes.value;
  // The hint for a single scene needs a finished ingest and no other single scene run. Bulk runs
  // are not looked at here, so it can stay visible during one.
  if (pipeline_.ingested_complete && !runs_.analyzing_scene && !scenes.empty()) {
    const int c = sel_.ui.cursor;
    // The cursor is checked against the current list before it is used as an index; outside the
    // list the state is empty.
    const std::string_view state = c >= 0 && c < static_cast<int>(scenes.size()) ? sceneProcessState(scenes[c].id) : "";
    items.push_back(base::Sprintf("a %s selected scene", actionVerbForState(state)));
  }
  if (canAnalyzeAllScenes()) items.emplace_back("A analyze all scenes");
  return items;
}

std::vector<std::string> Model::characterAnalysisHelp() const {
  std::vector<std::string> items;
  const auto& rows = data_.characters.value;
  // Only the bulk hint below depends on the gate reason. This one asks for a row and for no single
  // character run, without reading ingested_complete as the scene hint does.
  if (!runs_.analyzing_character && !rows.empty()) {
    const int c = sel_.ui.cursor;
    const std::string_view state = c >= 0 && c < static_cast<int>(rows.size()) ? characterProcessState(rows[c].id) : "";
    items.push_back(base::Sprintf("a %s selected character", actionVerbForState(state)));
  }
  if (canAnalyzeAllCharacters()) items.emplace_back("C analyze all characters");
  return items;
}

std::vector<std::string> Model::locationAnalysisHelp() const {
  std::vector<std::string> items;
  const auto& rows = data_.locations.value;
  // Follows the character rule: a row must exist and no single location run may be active, while
  // the gate reason applies to the bulk hint alone.
  if (!runs_.analyzing_location && !rows.empty()) {
    const int c = sel_.ui.cursor;
    const std::string_view state = c >= 0 && c < static_cast<int>(rows.size()) ? locationProcessState(rows[c].id) : "";
    items.push_back(base::Sprintf("a %s selected location", actionVerbForState(state)));
  }
  if (canAnalyzeAllLocations()) items.emplace_back("L analyze all locations");
  return items;
}

// The hints follow the record held in detail_, not the section and cursor of the list behind it.
// Bulk hints are left out, as their gates are closed while a detail is open, and "b" is offered
// for closing the detail rather than for going back.
std::string Model::detailHelpText() const {
  std::vector<std::string> items = {"esc/b close detail", "j/k scroll", "pgup/pgdown page"};
  const std::string& id = detail_.id;
  // Without an id there is no record whose state could choose the verb, so only the fixed keys are
  // listed.
  if (!id.empty()) {
    if (detail_.type == kScenes && pipeline_.ingested_complete && !runs_.analyzing_scene) {
      items.push_back(base::Sprintf("a %s scene", actionVerbForState(sceneProcessState(id))));
    } else if (detail_.type == kCharacters && !runs_.analyzing_character) {
      items.push_back(base::Sprintf("a %s character", actionVerbForState(characterProcessState(id))));
    } else if (detail_.type == kLocations && !runs_.analyzing_location) {
      items.push_back(base::Sprintf("a %s location", actionVerbForState(locationProcessState(id))));
    }
  }
  for (const char* item : {"r refresh", "ctrl+l console", "q quit"}) items.emplace_back(item);
  return base::Join(items, "  |  ");
}

}  // namespace tui::project
