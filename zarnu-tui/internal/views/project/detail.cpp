// The detail pane: opening it for a scene, a character, a location or the
// screenplay, the loads each opening starts, and the one scrollable text it
// shows (figures, texts, the rendered analysis, related scenes, errors and
// a hint of what to do next).
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/analysis_markdown.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

// The cap applies to the lines printed. The heading of the list still gives the full count.
constexpr size_t kRelatedShown = 10;

// Only the test is trimmed: "  " gives the replacement, while " 1m " comes back with its spaces.
// The result is a view of one of the arguments and must not outlive it.
std::string_view fallback(std::string_view value, std::string_view replacement) {
  return base::TrimWhiteSpace(value).empty() ? replacement : value;
}

void mutedLine(std::string& out, std::string_view text) {
  out += styles::MutedStyle.Render(text);
  out += "\n";
}

void errorLine(std::string& out, std::string_view text) {
  out += styles::ErrorStyle.Render(text);
  out += "\n";
}

// The separator goes between items only: MARA and JONAH with ", " give "MARA, JONAH", and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// With 14 scenes the heading says 14, ten lines follow, and the last line says "...and 4 more".
// With exactly ten there is no such line.
std::string relatedScenesMarkdown(std::string_view title, const std::vector<domain::SceneSummary>& scenes) {
  std::string md = base::Sprintf("### %s (%d)\n\n", title, static_cast<int64_t>(scenes.size()));
  if (scenes.empty()) return md + "_No scenes found._\n";
  for (size_t i = 0; i < scenes.size() && i < kRelatedShown; ++i) {
    // The number is the scene's own place in the screenplay, not its place in this list: a scene
    // with index 4 is printed as 5 even when it comes first.
    md += base::Sprintf("%d. %s\n", scenes[i].index + 1, scenes[i].slugline);
  }
  if (scenes.size() > kRelatedShown) {
    md += base::Sprintf("\n...and %d more\n", static_cast<int64_t>(scenes.size() - kRelatedShown));
  }
  return md;
}

// Blank Markdown gives an empty string, so callers can append the result unchecked. Without a
// renderer the trimmed source is shown as it is. A very narrow pane is still wrapped at
// kMinimumWrap, as the wrap width never falls below it.
std::string Model::renderDetailMarkdown(std::string_view markdown) const {
  const std::string_view text = base::TrimWhiteSpace(markdown);
  if (text.empty()) return "";
  if (!renderer_) return std::string(text) + "\n";
  // The pane's own width, never the list's: the list's width stays as the
  // last list frame left it while a pane is open.
  return renderer_->Render(text, std::max(detailWidth(), render::kMinimumWrap));
}

// Clears what identifies the record and what was loaded for it. The scene and source texts, the
// loading flags and the viewport are left to the callers.
void Model::clearDetailRecord() {
  detail_.title.clear();
  detail_.id.clear();
  detail_.type.clear();
  detail_.scene.reset();
  detail_.character.reset();
  detail_.location.reset();
  detail_.scenes.clear();
  detail_.err = base::Error();
}

void Model::resetDetailPane() {
  sel_.ui.detail_open = false;
  clearDetailRecord();
  detail_.scene_text.clear();
  detail_.scene_text_err = base::Error();
  detail_.source_text.clear();
  // beginDetail does not touch this flag. Left set by a scene pane closed too early, it would make
  // the next character pane list "scene text" as loading.
  detail_.text_loading = false;
}

// Common start of the four kinds of pane, called after resetDetailPane. It marks the analysis as
// loading in each case, so openSourceDetail, which has none, takes that back.
void Model::beginDetail(std::string_view title, std::string_view kind, const std::string& id, bool meta_loading,
                        bool related_loading) {
  detail_.title = std::string(title);
  detail_.type = std::string(kind);
  detail_.id = id;
  dispatch(SetDetailOpenAction{true});
  detail_.meta_loading = meta_loading;
  detail_.analysis_loading = true;
  detail_.related_loading = related_loading;
  // refreshDetailContent skips a text equal to this one. Emptied, it differs from whatever
  // viewDetail builds, so the new pane's first text does reach the viewport.
  detail_.content.clear();
  detail_.viewport.SetContent("");
  // Refreshing keeps the scroll offset, so a new pane has to be put at its top here.
  detail_.viewport.GotoTop();
}

// The count must equal the number of loads batched with the returned tick, which is not counted
// itself: three for a scene, two for a character or location, one for the screenplay. The loading
// header stays until the count is zero.
loop::Cmd Model::startDetailLoading(int count, std::string_view label) {
  detail_.load_pending = count;
  detail_.load_label = std::string(label);
  return detail_.spinner.Tick();
}

loop::Cmd Model::openSelectedDetail() {
  // Done before the row is looked up, so a section without panes or a cursor without a row leaves
  // the pane closed rather than showing the last record.
  resetDetailPane();
  if (sel_.ui.section == kScenes) return openSceneDetail();
  if (sel_.ui.section == kCharacters) return openCharacterDetail();
  if (sel_.ui.section == kLocations) return openLocationDetail();
  return loop::Cmd();
}

loop::Cmd Model::openSceneDetail() {
  const int at = sel_.ui.cursor;
  // Checked before beginDetail, so that no half-filled pane opens. In an empty list the cursor 0
  // already fails, since 0 >= 0.
  if (at < 0 || at >= static_cast<int>(data_.scenes.value.size())) return loop::Cmd();
  const domain::SceneSummary& row = data_.scenes.value[static_cast<size_t>(at)];
  const std::string id = row.id;
  beginDetail("Scene", kScenes, id, true, false);
  // The pane keeps its own copy of the row, so it does not depend on the list staying as it is.
  detail_.scene = row;
  // The run's error and flag are kept once for the screen, not per scene. Without this reset the
  // pane would show what belongs to the scene opened before.
  runs_.analyze_err = base::Error();
  runs_.analyzing_scene = false;
  // This first text is built before the count and text_loading are set below. The loading header
  // comes with a later refresh, such as the one on a spinner tick.
  refreshDetailContent();
  loop::Cmd tick = startDetailLoading(3, "Loading scene detail, text and analysis...");
  detail_.text_loading = true;
  return loop::Batch({tick, loadSceneDetailCmd(id), loadSceneTextCmd(id), loadSceneAnalysisCmd(id)});
}

loop::Cmd Model::openSourceDetail() {
  resetDetailPane();
  // The screenplay has no id, and meta_loading stands for the load of its text.
  beginDetail("Screenplay source", kSource, "", true, false);
  detail_.analysis_loading = false;
  refreshDetailContent();
  loop::Cmd tick = startDetailLoading(1, "Loading the authored screenplay...");
  return loop::Batch({tick, loadFountainCmd()});
}

loop::Cmd Model::openCharacterDetail() {
  const int at = sel_.ui.cursor;
  if (at < 0 || at >= static_cast<int>(data_.characters.value.size())) return loop::Cmd();
  const domain::CharacterSummary row = data_.characters.value[static_cast<size_t>(at)];
  beginDetail("Character", kCharacters, row.id, false, true);
  detail_.character = row;
  runs_.analyzing_character = false;
  runs_.character_analyze_err = base::Error();
  // A gate reason means the analysis may not run yet. The row's state is overwritten before the
  // refresh, so the badge shows it from the first text on.
  if (!characterAnalysisGateReason().empty()) character_states_.state[row.id] = std::string(kBlocked);
  refreshDetailContent();
  loop::Cmd tick = startDetailLoading(2, "Loading character detail data...");
  // The row's scene count goes along as the number of related scenes to expect.
  return loop::Batch(
      {tick, loadRelatedSceneIDsByCharacterCmd(row.id, row.name, row.scene_count), loadCharacterAnalysisCmd(row.id)});
}

loop::Cmd Model::openLocationDetail() {
  const int at = sel_.ui.cursor;
  if (at < 0 || at >= static_cast<int>(data_.locations.value.size())) return loop::Cmd();
  const domain::LocationSummary row = data_.locations.value[static_cast<size_t>(at)];
  beginDetail("Location", kLocations, row.id, false, true);
  detail_.location = row;
  runs_.analyzing_location = false;
  runs_.location_analyze_err = base::Error();
  // As for a character, this has to come before the refresh to show in the first badge.
  if (!locationAnalysisGateReason().empty()) location_states_.state[row.id] = std::string(kBlocked);
  refreshDetailContent();
  loop::Cmd tick = startDetailLoading(2, "Loading location detail data...");
  return loop::Batch(
      {tick, loadRelatedSceneIDsByLocationCmd(row.id, row.name, row.scene_count), loadLocationAnalysisCmd(row.id)});
}

// True means that the key is used up and must not move the list's cursor as well. Other keys, such
// as "a" and "esc", are left to the caller.
bool Model::handleDetailScrollKey(const term::KeyMsg& key) {
  if (!sel_.ui.detail_open) return false;
  static const std::vector<std::string_view> kScrollKeys = {"up",     "down",   "k",    "j",   "pgup", "pgdown",
                                                            "ctrl+u", "ctrl+d", "home", "end", "g",    "G"};
  if (std::find(kScrollKeys.begin(), kScrollKeys.end(), key.String()) == kScrollKeys.end()) return false;
  detail_.viewport.Update(key);
  // Also returned when the view could not move, for example "up" at the top, so the key does not
  // fall through to the list.
  return true;
}

void Model::refreshDetailContent() {
  if (!sel_.ui.detail_open) return;
  std::string text = viewDetail();
  // Setting the same text again is avoided, so a resize or tick that changes nothing leaves the
  // viewport and the reader's scroll position alone.
  if (text == detail_.content) return;
  detail_.content = std::move(text);
  detail_.viewport.SetContent(detail_.content);
}

std::string Model::viewDetail() const {
  std::string out = styles::SubtitleStyle.Render(detail_.title) + "\n\n";
  writeDetailLoadingHeader(out);
  // A failed load does not replace the body: the error stands above whatever the row itself can
  // still show.
  if (detail_.err) {
    out += styles::ErrorStyle.Render("Failed to load detail: " + detail_.err.message());
    out += "\n\n";
  }
  if (detail_.type == kScenes) {
    viewSceneDetail(out);
  } else if (detail_.type == kSource) {
    viewSourceDetail(out);
  } else if (detail_.type == kCharacters) {
    viewCharacterDetail(out);
  } else if (detail_.type == kLocations) {
    viewLocationDetail(out);
  } else {
    // Reached when no record is set, since clearDetailRecord empties the type.
    mutedLine(out, "No detail available.");
  }
  out += "\n";
  mutedLine(out, "Press esc to close detail.");
  return out;
}

void Model::writeDetailLoadingHeader(std::string& out) const {
  // The count alone decides. Flags still set below do not bring the header back once nothing is
  // pending.
  if (detail_.load_pending == 0) return;
  const std::string_view label = fallback(detail_.load_label, "Loading detail...");
  // The frame index is checked first, because a spinner with too few frames has nothing to draw at
  // that place.
  const std::string frame =
      detail_.spinner.frame() < detail_.spinner.frames().size() ? detail_.spinner.View() : std::string("(error)");
  out += frame + " " + styles::MutedStyle.Render(base::Sprintf("%s (%d pending)", label, detail_.load_pending));
  out += "\n\n";
  std::vector<std::string> parts;
  if (detail_.meta_loading) parts.emplace_back("metadata");
  if (detail_.text_loading) parts.emplace_back("scene text");
  if (detail_.analysis_loading) parts.emplace_back("analysis");
  if (detail_.related_loading) parts.emplace_back("related scenes");
  if (!parts.empty()) {
    out += styles::MutedStyle.Render("Loading: " + joined(parts, ", "));
    out += "\n\n";
  }
}

void Model::viewSceneDetail(std::string& out) const {
  if (!detail_.scene) {
    mutedLine(out, "No scene details available.");
    return;
  }
  const domain::SceneSummary& s = *detail_.scene;
  out += "Analysis: " + sceneStateBadge(detail_.id);
  if (runs_.analyzing_scene) out += "  " + runningBadge("RUNNING");
  out += "\n";
  out += base::Sprintf("Heading: %s\n", s.slugline);
  // Scenes are counted from zero inside, so index 0 is shown as Scene Number 1.
  out += base::Sprintf("Scene Number: %d\n", s.index + 1);
  out += base::Sprintf("Duration: %s\n", fallback(s.duration, "n/a"));
  out += base::Sprintf("Word Count: %d\n", s.word_count);
  out += base::Sprintf("Line Count: %d\n", s.line_count);
  out += "Characters: " + (s.characters.empty() ? std::string("n/a") : joined(s.characters, ", ")) + "\n";
  // Loading comes first and hides an error or text held from before. A blank text matches no
  // branch and leaves no empty block behind.
  if (detail_.text_loading) {
    out += "\n";
    mutedLine(out, "Loading scene text...");
  } else if (detail_.scene_text_err) {
    out += "\n";
    errorLine(out, "Scene text unavailable: " + detail_.scene_text_err.message());
  } else if (!base::TrimWhiteSpace(detail_.scene_text).empty()) {
    out += "\n";
    mutedLine(out, "Scene text");
    out += detail_.scene_text + "\n";
  }
  // Looked up by id in the screen's store, not in the pane, so an analysis that is already known
  // shows while the pane's own loads are still running.
  if (auto it = scene_states_.analysis.find(detail_.id); it != scene_states_.analysis.end()) {
    out += "\n";
    out += renderDetailMarkdown(sceneAnalysisMarkdown(s, it->second));
    mutedLine(out, "Analysis source: zarnu-tools bot query-analysis.");
  }
  out += base::Sprintf("ID: %s\n", detail_.id);
  if (runs_.analyze_err) errorLine(out, "Analyze error: " + runs_.analyze_err.message());
  if (auto it = scene_states_.err.find(detail_.id); it != scene_states_.err.end()) {
    errorLine(out, "Scene state error: " + it->second);
  }
  // The first reason that applies wins: a project not ingested, then a running analysis, then a
  // state still being fetched. The key hint is left for when none of them holds.
  if (!pipeline_.ingested_complete) {
    mutedLine(out, "Ingest project before running scene analysis.");
  } else if (runs_.analyzing_scene) {
    mutedLine(out, "Running scene analysis with zarnu-tools bot...");
  } else if (const std::string_view state = sceneProcessState(detail_.id); state == kQuerying) {
    mutedLine(out, "Fetching scene analysis state...");
  } else {
    // The state was declared in the condition above and is still in scope here. It picks the verb:
    // "analyze" for a pending scene, "re-analyze" for one that has its analysis.
    mutedLine(out, base::Sprintf("Press a to %s this scene.", actionVerbForState(state)));
  }
  // The scene text is left out, as it has a loading line of its own above.
  if (detail_.meta_loading || detail_.analysis_loading) {
    out += "\n";
    mutedLine(out, "Background fetch in progress...");
  }
}

void Model::viewSourceDetail(std::string& out) const {
  // Tested before the loading flag, so a failure is explained even if the flag is still set.
  // viewDetail has already printed the error's own message.
  if (detail_.err) {
    mutedLine(out, "A package is required to carry its authored screenplay. This one does not.");
  } else if (detail_.meta_loading) {
    mutedLine(out, "Loading...");
  } else if (!base::TrimWhiteSpace(detail_.source_text).empty()) {
    // Bytes, not letters: "ÉTÉ" with its newline counts as 6, since each É takes two in UTF-8.
    out += base::Sprintf("%d bytes as authored\n\n", static_cast<int64_t>(detail_.source_text.size()));
    out += detail_.source_text + "\n";
  } else {
    mutedLine(out, "The authored screenplay is empty.");
  }
}

// The end shared by the character and location panes. It takes from the pane only the related
// scenes and their flag; whatever differs between the two kinds comes in t.
void Model::writeEntityTail(std::string& out, const EntityTail& t) const {
  if (t.analyze_err) errorLine(out, "Analyze error: " + t.analyze_err.message());
  if (!t.state_err.empty()) errorLine(out, base::Sprintf("%s state error: %s", t.label, t.state_err));
  out += "\n";
  out += renderDetailMarkdown(relatedScenesMarkdown("Scenes", detail_.scenes));
  // The list above is empty until the scenes arrive and then reads as "no scenes", so this line
  // tells the reader that it is not final.
  if (detail_.related_loading) mutedLine(out, "Loading related scenes...");
  // A run or a fetch under way comes before the gate reason, and the key is offered only when no
  // gate is closed.
  if (t.analyzing) {
    mutedLine(out, base::Sprintf("Running %s analysis with zarnu-tools bot...", t.what));
  } else if (t.state == kQuerying) {
    mutedLine(out, base::Sprintf("Fetching %s analysis state...", t.what));
  } else if (!t.gate_reason.empty()) {
    mutedLine(out, t.gate_reason);
  } else {
    mutedLine(out, base::Sprintf("Press a to %s this %s.", actionVerbForState(t.state), t.what));
  }
}

namespace {

// A missing id gives an empty string, which writeEntityTail takes as "no error". The lookup adds
// no entry to the map.
std::string errorTextOf(const std::unordered_map<std::string, std::string>& errs, const std::string& id) {
  auto it = errs.find(id);
  return it == errs.end() ? std::string() : it->second;
}

}  // namespace

void Model::viewCharacterDetail(std::string& out) const {
  if (!detail_.character) {
    mutedLine(out, "No character details available.");
    return;
  }
  const domain::CharacterSummary& c = *detail_.character;
  out += "Analysis: " + characterStateBadge(detail_.id);
  if (runs_.analyzing_character) out += "  " + runningBadge("RUNNING");
  out += "\n";
  out += base::Sprintf("Name: %s\nDialogue Lines: %d\nWords: %d\nScene Count: %d\n", c.name, c.dialogue_lines, c.words,
                       c.scene_count);
  // Printed as it comes, without scaling: a value of 12.34 shows as 12.3%, and 0 as 0.0%.
  out += base::Sprintf("Dialogue Share: %.1f%%\n", c.percentage);
  out += base::Sprintf("ID: %s\n", detail_.id);
  if (auto it = character_states_.analysis.find(detail_.id); it != character_states_.analysis.end()) {
    out += "\n";
    out += renderDetailMarkdown(characterAnalysisMarkdown(c, it->second));
  }
  // The values are matched by position, so their order has to follow the fields of EntityTail. The
  // lower-case word goes into sentences, the capitalised one starts the state error line.
  writeEntityTail(out, {"character", "Character", runs_.analyzing_character, runs_.character_analyze_err,
                        errorTextOf(character_states_.err, detail_.id), characterProcessState(detail_.id),
                        characterAnalysisGateReason()});
}

void Model::viewLocationDetail(std::string& out) const {
  if (!detail_.location) {
    mutedLine(out, "No location details available.");
    return;
  }
  const domain::LocationSummary& l = *detail_.location;
  out += "Analysis: " + locationStateBadge(detail_.id);
  if (runs_.analyzing_location) out += "  " + runningBadge("RUNNING");
  out += "\n";
  out += base::Sprintf("Name: %s\nScene Count: %d\nPage Count: %d\nID: %s\n", l.name, l.scene_count, l.page_count,
                       detail_.id);
  if (auto it = location_states_.analysis.find(detail_.id); it != location_states_.analysis.end()) {
    out += "\n";
    out += renderDetailMarkdown(locationAnalysisMarkdown(l, it->second));
  }
  // A change to EntityTail has to be made here as well as in viewCharacterDetail.
  writeEntityTail(out, {"location", "Location", runs_.analyzing_location, runs_.location_analyze_err,
                        errorTextOf(location_states_.err, detail_.id), locationProcessState(detail_.id),
                        locationAnalysisGateReason()});
}

}  // namespace tui::project
