// The analysis process states: derivation, keeping them in step with the
// lists and the index, the background reads of missing analyses, the
// handlers of the package status and of the analysis reads, the gates, and
// how the states are drawn.
#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/analysis_markdown.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

// This caps how many reads one refresh starts and also sets the step of the scene cursor, so
// changing it changes both the size of a burst and the pace of the rotation.
constexpr int kRefreshBatch = 12;

// An id made of white space counts as no id: the refreshes skip it, and the gate treats such a
// scene as not analysed.
bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// Held means the analysis itself is in memory, which is stronger than being listed by the index.
// The refreshes use the difference: an id that is indexed but not held is what they read.
template <class A>
bool held(const EntityStates<A>& st, const std::string& id) {
  return st.analysis.contains(id);
}

template <class A>
bool analyzedByIndexOrHeld(const EntityStates<A>& st, const std::string& id) {
  return st.analysis.contains(id) || st.indexed.contains(id);
}

// The derived state of a character or a location.
template <class A>
std::string_view gatedProcessState(const EntityStates<A>& st, const std::string& id, bool gate_closed) {
  // A closed gate hides even a recorded "failed" or "querying", but not an item whose analysis is
  // held, since that content can still be shown. An item that is merely indexed shows as blocked.
  if (gate_closed && !held(st, id)) return kBlocked;
  // The view returned here points into the string stored in the map, so it must be used before
  // that entry is changed or erased.
  if (auto it = st.state.find(id); it != st.state.end()) return it->second;
  return analyzedByIndexOrHeld(st, id) ? kAnalyzed : kPending;
}

// Brings the recorded states in step with the listed rows, then drops what is kept for ids that
// left the list. It rewrites "querying", "blocked" and unknown words, so a leftover "querying" on
// an item that is neither indexed nor held becomes "pending" or "blocked".
template <class Row, class A>
void syncGatedStates(const std::vector<Row>& rows, EntityStates<A>& st, bool gate_closed) {
  std::unordered_set<std::string> listed;
  for (const Row& row : rows) {
    listed.insert(row.id);
    auto it = st.state.find(row.id);
    // A run in progress and a failure survive the sync, because neither can be derived again from
    // the index or the held analyses.
    if (it != st.state.end() && (it->second == kAnalyzing || it->second == kFailed)) continue;
    // The index is asked before the gate, so an indexed item is recorded as "analyzed" behind a
    // closed gate while gatedProcessState still answers "blocked". Once the gate opens, the
    // recorded state shows through.
    std::string_view next = analyzedByIndexOrHeld(st, row.id) ? kAnalyzed : gate_closed ? kBlocked : kPending;
    st.state[row.id] = std::string(next);
  }
  // The erasures run after the loop because the set of listed ids is complete only then. An empty
  // list therefore clears these maps entirely.
  std::erase_if(st.state, [&](const auto& e) { return !listed.contains(e.first); });
  std::erase_if(st.err, [&](const auto& e) { return !listed.contains(e.first); });
  std::erase_if(st.analysis, [&](const auto& e) { return !listed.contains(e.first); });
  std::erase_if(st.retry_count, [&](const auto& e) { return !listed.contains(e.first); });
  std::erase_if(st.last_error, [&](const auto& e) { return !listed.contains(e.first); });
}

// The reads of missing analyses among the rows in view (or the first 12
// when the shared offset lies past this list).
template <class Row, class A, class Derive, class Load>
loop::Cmd refreshVisible(const std::vector<Row>& rows, const EntityStates<A>& st, int offset, int visible,
                         const Derive& derive, const Load& load) {
  // The offset belongs to whichever list is on screen. With offset 40 and 10 rows, end becomes 10,
  // begin is not below it, and the window falls back to rows 0 to 9.
  const int n = static_cast<int>(rows.size());
  int begin = std::max(offset, 0);
  int end = std::min(n, begin + visible);
  if (begin >= end) {
    begin = 0;
    end = std::min(n, kRefreshBatch);
  }
  std::vector<loop::Cmd> cmds;
  // The cap counts reads started, not rows looked at, so skipped rows do not use up the batch.
  for (int i = begin; i < end && static_cast<int>(cmds.size()) < kRefreshBatch; ++i) {
    const std::string& id = rows[i].id;
    if (blank(id) || derive(id) == kAnalyzing || held(st, id)) continue;
    // Items the index does not list are passed over, since no completed analysis is known for
    // them.
    if (st.indexed.contains(id)) cmds.push_back(load(id));
  }
  return loop::Batch(std::move(cmds));
}

// Whether the item's own analysis runs now. A read started before the run
// (the pane's, the poll's) may answer meanwhile; it keeps the item at
// "analyzing", since only the run's end says what the item is then.
template <class A>
bool analysisRuns(const EntityStates<A>& st, const std::string& id) {
  // This looks at the recorded state and not at the derived one, because a closed gate would turn
  // "analyzing" into "blocked" and hide the run.
  auto it = st.state.find(id);
  return it != st.state.end() && it->second == kAnalyzing;
}

// A character or location read: the transitions of the state machine.
template <class A, class Has, class Forget>
void applyGatedRead(EntityStates<A>& st, const std::string& id, const std::optional<A>& analysis, bool not_found,
                    const base::Error& err, const Has& has_content, const Forget& forget, bool* done) {
  *done = false;
  // Unlike a scene, a character or location whose analysis is held stays analysed when a read
  // finds nothing. Without a held analysis, the callback forgets the item and picks "pending" or
  // "blocked", which depends on the model's gate.
  if (not_found) {
    if (held(st, id)) {
      st.state[id] = std::string(kAnalyzed);
    } else {
      forget(id);
    }
  } else if (!err && analysis) {
    // An answer without content is treated like no analysis, even if an older one was held.
    // Setting done tells the caller to skip its pane update; an error is not handled here but left
    // to the caller.
    if (!has_content(&*analysis)) {
      forget(id);
      *done = true;
      return;
    }
    st.analysis[id] = *analysis;
    // Recording the id as indexed keeps the item analysed for later syncs, even if the index was
    // loaded before this analysis existed.
    st.indexed.insert(id);
    st.state[id] = std::string(kAnalyzed);
    st.err.erase(id);
  }
}

// Failed and blocked share a colour, so the label has to tell them apart. A state not named here
// falls through to the muted colour, as "pending" does.
look::Color stateColor(std::string_view state) {
  if (state == kFailed || state == kBlocked) return styles::ColorError;
  if (state == kAnalyzed) return styles::ColorSuccess;
  if (state == kQuerying) return look::Color::Adaptive("#0EA5E9", "#38BDF8");
  if (state == kAnalyzing) return look::Color::Adaptive("#F59E0B", "#FBBF24");
  return styles::ColorMuted;
}

// stateLabel answers "unknown" for a word missing from this table, so a new state has to be added
// here as well as to the colours, the badge labels and the legend.
constexpr std::array<std::string_view, 6> kStateLabels = {kBlocked,   kPending,  kQuerying,
                                                          kAnalyzing, kAnalyzed, kFailed};

}  // namespace

// Each unit is cut down, not rounded: 59.9 seconds give "59s" and 7199 seconds give "1h". Hours
// are the largest unit, so 90000 seconds give "25h".
std::string formatElapsed(std::chrono::nanoseconds span) {
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (s < 60) return base::Sprintf("%ds", s);
  const int64_t m = s / 60;
  if (m < 60) return base::Sprintf("%dm", m);
  return base::Sprintf("%dh", m / 60);
}

// Before the ingest is complete, a scene is blocked whatever is recorded, held or indexed. After
// it, the recorded state wins over the index until a sync rewrites it. The view may point into the
// state map, so it must not outlive that entry.
std::string_view Model::sceneProcessState(const std::string& id) const {
  if (!pipeline_.ingested_complete) return kBlocked;
  if (auto it = scene_states_.state.find(id); it != scene_states_.state.end()) return it->second;
  return analyzedByIndexOrHeld(scene_states_, id) ? kAnalyzed : kPending;
}

// Working out the gate may walk the whole scene list. Code that asks for many characters should
// work it out once and use the overload that takes the result.
std::string_view Model::characterProcessState(const std::string& id) const {
  return characterProcessState(id, !characterAnalysisGateReason().empty());
}

std::string_view Model::characterProcessState(const std::string& id, bool gate_closed) const {
  return gatedProcessState(character_states_, id, gate_closed);
}

std::string_view Model::locationProcessState(const std::string& id) const {
  return locationProcessState(id, !locationAnalysisGateReason().empty());
}

std::string_view Model::locationProcessState(const std::string& id, bool gate_closed) const {
  return gatedProcessState(location_states_, id, gate_closed);
}

// Must run after the index, the scene list or the ingest flag changes, because sceneProcessState
// prefers a recorded state and would go on showing an outdated one.
void Model::syncSceneProcessStates() {
  EntityStates<domain::SceneAnalysis>& st = scene_states_;
  // Without an ingest, even "analyzing" and "failed" are overwritten, and the failure text goes
  // with them. Retry counts stay, and scenes that left the list are not cleaned up on this path.
  if (!pipeline_.ingested_complete) {
    for (const domain::SceneSummary& s : data_.scenes.value) {
      st.state[s.id] = std::string(kBlocked);
      st.err.erase(s.id);
    }
    return;
  }
  std::unordered_set<std::string> listed;
  for (const domain::SceneSummary& s : data_.scenes.value) {
    listed.insert(s.id);
    auto it = st.state.find(s.id);
    if (it != st.state.end() && (it->second == kAnalyzing || it->second == kFailed)) continue;
    st.state[s.id] = std::string(analyzedByIndexOrHeld(st, s.id) ? kAnalyzed : kPending);
  }
  // The ids are copied first, since erasing from the map while walking it would invalidate the
  // loop's iterator and the key it refers to.
  std::vector<std::string> gone;
  for (const auto& [id, state] : st.state) {
    if (!listed.contains(id)) gone.push_back(id);
  }
  for (const std::string& id : gone) {
    st.state.erase(id);
    st.err.erase(id);
    st.retry_count.erase(id);
    st.last_error.erase(id);
  }
}

void Model::syncCharacterProcessStates() {
  syncGatedStates(data_.characters.value, character_states_, !characterAnalysisGateReason().empty());
}

void Model::syncLocationProcessStates() {
  syncGatedStates(data_.locations.value, location_states_, !locationAnalysisGateReason().empty());
}

// Reads missing scene analyses in rotation, so that repeated calls get round a long list without
// starting a read for each scene at once. Building the command already moves the cursor, even if
// the command is then dropped.
loop::Cmd Model::refreshSceneAnalysisStatesCmd() {
  const std::vector<domain::SceneSummary>& scenes = data_.scenes.value;
  const int n = static_cast<int>(scenes.size());
  if (!pipeline_.ingested_complete || n == 0) return loop::Cmd();
  int& cursor = sel_.scene_refresh_cursor;
  // The list may have shrunk since the last call, so a cursor past its end starts again at the
  // first scene.
  if (cursor < 0 || cursor >= n) cursor = 0;
  std::vector<loop::Cmd> cmds;
  for (int visited = 0; visited < n && static_cast<int>(cmds.size()) < kRefreshBatch; ++visited) {
    const std::string& id = scenes[(cursor + visited) % n].id;
    if (blank(id) || sceneProcessState(id) == kAnalyzing || held(scene_states_, id)) continue;
    if (scene_states_.indexed.contains(id)) cmds.push_back(loadSceneAnalysisCmd(id));
  }
  // The cursor moves by the batch size, not by the number of scenes visited. From 24 in a list of
  // 30 it goes to 6; with 5 scenes it goes from 0 to 2. Scenes visited beyond that step come up
  // again next time and are skipped if held by then.
  cursor = (cursor + kRefreshBatch) % n;
  return loop::Batch(std::move(cmds));
}

// The same choice of scenes as the rotating refresh, but with no cap and without touching the
// cursor, so a long list can start as many reads as it has indexed scenes that are not held.
loop::Cmd Model::refreshAllSceneAnalysisStatesCmd() const {
  if (!pipeline_.ingested_complete || data_.scenes.value.empty()) return loop::Cmd();
  std::vector<loop::Cmd> cmds;
  for (const domain::SceneSummary& s : data_.scenes.value) {
    if (blank(s.id) || sceneProcessState(s.id) == kAnalyzing || held(scene_states_, s.id)) continue;
    if (scene_states_.indexed.contains(s.id)) cmds.push_back(loadSceneAnalysisCmd(s.id));
  }
  return loop::Batch(std::move(cmds));
}

loop::Cmd Model::refreshCharacterAnalysisStatesCmd() const {
  // Behind a closed gate nothing is read. Past this check the gate is known to be open, so the
  // derivation below is given false instead of walking the scenes again for each row.
  if (data_.characters.value.empty() || !characterAnalysisGateReason().empty()) return loop::Cmd();
  return refreshVisible(
      data_.characters.value, character_states_, sel_.ui.offset, visibleRows(),
      [this](const std::string& id) { return characterProcessState(id, false); },
      [this](const std::string& id) { return loadCharacterAnalysisCmd(id); });
}

loop::Cmd Model::refreshLocationAnalysisStatesCmd() const {
  if (data_.locations.value.empty() || !locationAnalysisGateReason().empty()) return loop::Cmd();
  return refreshVisible(
      data_.locations.value, location_states_, sel_.ui.offset, visibleRows(),
      [this](const std::string& id) { return locationProcessState(id, false); },
      [this](const std::string& id) { return loadLocationAnalysisCmd(id); });
}

std::vector<loop::Cmd> Model::refreshAllAnalysisStateCmds() {
  return {refreshSceneAnalysisStatesCmd(), refreshCharacterAnalysisStatesCmd(), refreshLocationAnalysisStatesCmd()};
}

loop::Cmd Model::handlePackageStatusMsg(const PackageStatusMsg& m) {
  pipeline_.status_loading = false;
  pipeline_.status_err = m.err;
  loop::Cmd cmd;
  // A failed status read keeps the last known stage and flags, so a passing error does not block
  // the scenes or clear the graph summary.
  if (!m.err) {
    pipeline_.stage = m.status.stage;
    pipeline_.stage_recorded = m.status.stage_recorded;
    pipeline_.parsed_complete = m.status.has_parsed_content;
    // The old flag has to be read before it is overwritten: the graph loads start on the change
    // from not ingested to ingested, not on each status that confirms it.
    const bool was_ingested = pipeline_.ingested_complete;
    pipeline_.ingested_complete = m.status.entities_addressable;
    syncPipelineDerivedState();
    if (!pipeline_.ingested_complete) {
      // Graph data belongs to an ingested package, so it is dropped when the status no longer
      // reports one.
      clearGraphSummary();
    } else if (!was_ingested) {
      cmd = graphLoadCmds();
    }
  }
  updateBootLoading();
  return cmd;
}

void Model::clearGraphSummary() {
  data_.graph_summary = {};
  data_.graph_records = {};
}

void Model::handleSceneAnalysisLoaded(const SceneAnalysisLoadedMsg& m) {
  EntityStates<domain::SceneAnalysis>& st = scene_states_;
  const std::string& id = m.scene_id;
  const bool shown = paneShows(kScenes, id);
  if (shown) {
    finishDetailLoadStep();
    detail_.analysis_loading = false;
  }
  // This must be taken before the branches below, which overwrite the recorded state it is read
  // from.
  const bool running = analysisRuns(st, id);
  if (m.not_found) {
    // Dropping the index entry too keeps the scene from deriving as analysed again and stops the
    // refreshes from asking for it until it is listed anew.
    st.analysis.erase(id);
    st.indexed.erase(id);
    st.state[id] = std::string(pipeline_.ingested_complete ? kPending : kBlocked);
    st.err.erase(id);
  } else if (!m.err && m.analysis) {
    if (!hasSceneAnalysisContent(&*m.analysis)) {
      st.analysis.erase(id);
      st.indexed.erase(id);
      // This path returns before the common restore of "analyzing" further down, so it has to
      // choose the state itself.
      st.state[id] = std::string(running ? kAnalyzing : kPending);
      st.err.erase(id);
      return;
    }
    st.analysis[id] = *m.analysis;
    st.indexed.insert(id);
    st.state[id] = std::string(kAnalyzed);
    st.err.erase(id);
  } else if (m.err) {
    recordFailure(st, id, m.err);
  }
  // Whatever the read found, the state goes back to "analyzing" while the run goes on. An analysis
  // that arrived is still stored, and a failure text still recorded.
  if (running) st.state[id] = std::string(kAnalyzing);
  if (shown) {
    // A scene without an analysis is a normal answer, so it leaves the pane's error as it was. A
    // successful read assigns an empty error and so clears it.
    if (!m.not_found) detail_.err = m.err;
    if (auto it = st.err.find(id); it != st.err.end()) runs_.analyze_err = base::Error::New(it->second);
    refreshDetailContent();
  }
}

void Model::forgetCharacterAnalysis(const std::string& id) {
  character_states_.analysis.erase(id);
  character_states_.indexed.erase(id);
  character_states_.err.erase(id);
  // The gate depends on the scenes alone, so the entries erased above cannot change its answer.
  // The retry count and the time of the last error are kept.
  character_states_.state[id] = std::string(characterAnalysisGateReason().empty() ? kPending : kBlocked);
}

void Model::forgetLocationAnalysis(const std::string& id) {
  location_states_.analysis.erase(id);
  location_states_.indexed.erase(id);
  location_states_.err.erase(id);
  location_states_.state[id] = std::string(locationAnalysisGateReason().empty() ? kPending : kBlocked);
}

void Model::handleCharacterAnalysisLoaded(const CharacterAnalysisLoadedMsg& m) {
  const std::string& id = m.character_id;
  const bool shown = paneShows(kCharacters, id);
  if (shown) {
    finishDetailLoadStep();
    detail_.analysis_loading = false;
  }
  const bool running = analysisRuns(character_states_, id);
  bool done = false;
  applyGatedRead(
      character_states_, id, m.analysis, m.not_found, m.err,
      [](const domain::CharacterAnalysis* a) { return hasCharacterAnalysisContent(a); },
      [this](const std::string& forget) { forgetCharacterAnalysis(forget); }, &done);
  // A read can carry both flags; not found wins, so a missing analysis is not counted as a
  // failure.
  if (!m.not_found && m.err) recordFailure(character_states_, id, m.err);
  // This has to come before the early return below, so that an empty answer during a run also
  // leaves the character "analyzing".
  if (running) character_states_.state[id] = std::string(kAnalyzing);
  if (done) return;
  if (shown) {
    if (auto it = character_states_.err.find(id); it != character_states_.err.end()) {
      runs_.character_analyze_err = base::Error::New(it->second);
    }
    refreshDetailContent();
  }
}

void Model::handleLocationAnalysisLoaded(const LocationAnalysisLoadedMsg& m) {
  const std::string& id = m.location_id;
  const bool shown = paneShows(kLocations, id);
  if (shown) {
    finishDetailLoadStep();
    detail_.analysis_loading = false;
  }
  // Taken before applyGatedRead, which may replace the recorded state.
  const bool running = analysisRuns(location_states_, id);
  bool done = false;
  applyGatedRead(
      location_states_, id, m.analysis, m.not_found, m.err,
      [](const domain::LocationAnalysis* a) { return hasLocationAnalysisContent(a); },
      [this](const std::string& forget) { forgetLocationAnalysis(forget); }, &done);
  if (!m.not_found && m.err) recordFailure(location_states_, id, m.err);
  // Restored before the return on done, for the same reason as with characters: the end of the run
  // decides, not a read that answers meanwhile.
  if (running) location_states_.state[id] = std::string(kAnalyzing);
  if (done) return;
  if (shown) {
    if (auto it = location_states_.err.find(id); it != location_states_.err.end()) {
      runs_.location_analyze_err = base::Error::New(it->second);
    }
    refreshDetailContent();
  }
}

bool Model::allScenesAnalyzedFromState() const {
  // With no scenes the loop would find nothing against the claim and answer true, which would open
  // the gates on an empty project.
  if (data_.scenes.value.empty()) return false;
  for (const domain::SceneSummary& s : data_.scenes.value) {
    // The derived state is used, so a scene that is failed, being read or being analysed again
    // closes the gates until it is analysed once more.
    if (blank(s.id) || sceneProcessState(s.id) != kAnalyzed) return false;
  }
  return true;
}

namespace {

// An empty string means the gate is open; callers test for that as well as showing the text. The
// checks go from the earliest obstacle to the latest, so a list that is both loading and in error
// reports the loading. The walk over the scenes comes last.
std::string gateReason(const Model& m, std::string_view what) {
  if (!m.pipeline().ingested_complete) return base::Sprintf("Ingest project before running %s analysis.", what);
  if (m.data().scenes.loading) return base::Sprintf("Loading scenes before %s analysis.", what);
  if (m.data().scenes.err) return base::Sprintf("Resolve scene loading errors before %s analysis.", what);
  if (m.data().scenes.value.empty()) return base::Sprintf("No scenes available for %s analysis.", what);
  if (m.allScenesAnalyzedFromState()) return "";
  return base::Sprintf("Analyze all scenes before running %s analysis.", what);
}

}  // namespace

std::string Model::characterAnalysisGateReason() const { return gateReason(*this, "character"); }

std::string Model::locationAnalysisGateReason() const { return gateReason(*this, "location"); }

look::Style Model::sceneStateStyle(std::string_view state) {
  // The horizontal padding puts one coloured cell on each side of the label, and the black text
  // has to stay readable on the backgrounds stateColor returns.
  return look::Style().Padding(0, 1).Bold(true).Foreground(look::Color::Ansi(0)).Background(stateColor(state));
}

std::string Model::stateDot(std::string_view state) {
  return look::Style().Bold(true).Foreground(stateColor(state)).Render("\u25cf");
}

// An unknown state reads "PENDING" here, whereas stateLabel calls it "unknown".
std::string Model::processStateLabel(std::string_view state) {
  if (state == kFailed) return "FAILED";
  if (state == kBlocked) return "BLOCKED";
  if (state == kAnalyzed) return "COMPLETE";
  if (state == kQuerying) return "QUERYING";
  if (state == kAnalyzing) return "ANALYZING";
  return "PENDING";
}

std::vector<std::string> Model::stateLegendEntries() {
  const std::pair<std::string_view, std::string_view> entries[] = {
      {kBlocked, "blocked"},     {kPending, "pending"},   {kQuerying, "querying"},
      {kAnalyzing, "analyzing"}, {kAnalyzed, "complete"}, {kFailed, "failed"},
  };
  std::vector<std::string> out;
  for (const auto& [state, word] : entries) out.push_back(stateDot(state) + " " + std::string(word));
  return out;
}

std::string Model::stateLegend() { return base::Join(stateLegendEntries(), "  "); }

std::string Model::sceneStateBadge(const std::string& id) const {
  const std::string_view state = sceneProcessState(id);
  return sceneStateStyle(state).Render(processStateLabel(state));
}

std::string Model::characterStateBadge(const std::string& id) const {
  const std::string_view state = characterProcessState(id);
  return sceneStateStyle(state).Render(processStateLabel(state));
}

std::string Model::locationStateBadge(const std::string& id) const {
  const std::string_view state = locationProcessState(id);
  return sceneStateStyle(state).Render(processStateLabel(state));
}

std::string Model::stateLabel(std::string_view state, const std::string& id, std::string_view section) const {
  // The comparison is by content, so a state word built elsewhere matches as well as the constants
  // do.
  if (std::find(kStateLabels.begin(), kStateLabels.end(), state) == kStateLabels.end()) return "unknown";
  if (state == kFailed) return failedLabel(state, id, section);
  return std::string(state);
}

std::string Model::failedLabel(std::string_view label, const std::string& id, std::string_view section) const {
  int count = 0;
  std::optional<std::chrono::system_clock::time_point> last;
  // The lambda is generic because the three sections keep their states in different types. A
  // section other than these three leaves the count at 0 and so gets the bare label.
  auto read = [&](const auto& st) {
    if (auto it = st.retry_count.find(id); it != st.retry_count.end()) count = it->second;
    if (auto it = st.last_error.find(id); it != st.last_error.end()) last = it->second;
  };
  if (section == kScenes) read(scene_states_);
  if (section == kCharacters) read(character_states_);
  if (section == kLocations) read(location_states_);
  // The time is shown only beside a count. Two failures, the last one two minutes old, give
  // "failed (retry 2, 2m ago)"; a count without a time gives "failed (retry 1)".
  if (count == 0) return std::string(label);
  if (last) return base::Sprintf("%s (retry %d, %s ago)", label, count, formatElapsed(now() - *last));
  return base::Sprintf("%s (retry %d)", label, count);
}

std::string Model::stateWithLabel(std::string_view state, const std::string& id, std::string_view section) const {
  return stateDot(state) + " " + stateLabel(state, id, section);
}

}  // namespace tui::project
