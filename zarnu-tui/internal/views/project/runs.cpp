// Starting analyses and the ingest from the keys, and what the screen does
// when a run ends: it marks the entity "querying" and reads the analysis
// document, which a tool run has already written and a daemon job writes
// later (the file watch then brings it). Also the two text loads of the
// panes.
#include "base/utf8.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

// Tests msg against one run message type after another; any_cast on a pointer gives null for a
// different type, so only the matching handler runs. *handled is cleared only after every test has
// failed, so a handler that returns an empty command still counts as having taken the message.
// Callers must therefore look at *handled, not at the command, before passing msg on. handled must
// not be null.
loop::Cmd Model::updateRunMsg(const loop::Msg& msg, bool* handled) {
  *handled = true;
  if (const auto* m = std::any_cast<AnalyzeSceneCompletedMsg>(&msg)) return handleAnalyzeSceneCompleted(*m);
  if (const auto* m = std::any_cast<AnalyzeCharacterCompletedMsg>(&msg)) return handleAnalyzeCharacterCompleted(*m);
  if (const auto* m = std::any_cast<AnalyzeLocationCompletedMsg>(&msg)) return handleAnalyzeLocationCompleted(*m);
  if (const auto* m = std::any_cast<AnalyzeAllScenesCompletedMsg>(&msg)) return handleAnalyzeAllScenesCompleted(*m);
  if (const auto* m = std::any_cast<AnalyzeAllCharactersCompletedMsg>(&msg)) {
    return handleAnalyzeAllCharactersCompleted(*m);
  }
  if (const auto* m = std::any_cast<AnalyzeAllLocationsCompletedMsg>(&msg)) {
    return handleAnalyzeAllLocationsCompleted(*m);
  }
  if (const auto* m = std::any_cast<IngestCompletedMsg>(&msg)) return handleIngestCompleted(*m);
  if (const auto* m = std::any_cast<StateDigestMsg>(&msg)) return handleStateDigestMsg(*m);
  if (const auto* m = std::any_cast<ProjectWatchEventMsg>(&msg)) return handleProjectWatchEvent(*m);
  if (std::any_cast<SceneStatePollTickMsg>(&msg) != nullptr) return handleSceneStatePollTick();
  if (const auto* m = std::any_cast<WatchWindowEndMsg>(&msg)) return handleWatchWindowEnd(*m);
  if (const auto* m = std::any_cast<SceneTextLoadedMsg>(&msg)) {
    handleSceneTextLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<FountainLoadedMsg>(&msg)) {
    handleFountainLoaded(*m);
    return loop::Cmd();
  }
  *handled = false;
  return loop::Cmd();
}

// A key acts only when its own check passes; otherwise it falls through to the empty command and
// no state changes. Each flag is set before the command is handed out and stays set until the
// matching completion handler clears it, on success and failure alike.
loop::Cmd Model::startBulkAnalysis(std::string_view key) {
  if (key == "A" && canAnalyzeAllScenes()) {
    runs_.analyzing_all = true;
    runs_.analyze_all_err = base::Error();
    return analyzeAllScenesCmd();
  }
  if (key == "C" && canAnalyzeAllCharacters()) {
    runs_.analyzing_all_characters = true;
    runs_.analyze_all_characters_err = base::Error();
    return analyzeAllCharactersCmd();
  }
  if (key == "L" && canAnalyzeAllLocations()) {
    runs_.analyzing_all_locations = true;
    runs_.analyze_all_locations_err = base::Error();
    return analyzeAllLocationsCmd();
  }
  return loop::Cmd();
}

// ingesting stays true until handleIngestCompleted clears it, whether the ingest succeeded or
// failed.
loop::Cmd Model::startIngest() {
  if (!canIngest()) return loop::Cmd();
  pipeline_.ingesting = true;
  pipeline_.ingest_err = base::Error();
  return ingestGraphCmd();
}

// An open detail pane decides the target; the list cursor counts only while the pane is closed.
loop::Cmd Model::analyzeSelectedCmd() { return sel_.ui.detail_open ? analyzeDetailCmd() : analyzeListCmd(); }

loop::Cmd Model::analyzeDetailCmd() {
  if (detail_.type == kScenes) return startSceneAnalysis(detail_.id, true);
  if (detail_.type == kCharacters) return startCharacterAnalysis(detail_.id, true);
  if (detail_.type == kLocations) return startLocationAnalysis(detail_.id, true);
  return loop::Cmd();
}

loop::Cmd Model::analyzeListCmd() {
  const int at = sel_.ui.cursor;
  // The cursor may lie outside the rows: with an empty list, cursor 0 gives nullopt and nothing
  // starts, while cursor 2 of 3 rows gives the last id. An id of blanks only is trimmed to "",
  // which the start methods refuse.
  auto rowID = [at](const auto& rows) -> std::optional<std::string> {
    if (at < 0 || at >= static_cast<int>(rows.size())) return std::nullopt;
    return std::string(base::TrimWhiteSpace(rows[static_cast<size_t>(at)].id));
  };
  const std::string& section = sel_.ui.section;
  if (section == kScenes) {
    if (auto id = rowID(data_.scenes.value)) return startSceneAnalysis(*id, false);
  } else if (section == kCharacters) {
    if (auto id = rowID(data_.characters.value)) return startCharacterAnalysis(*id, false);
  } else if (section == kLocations) {
    if (auto id = rowID(data_.locations.value)) return startLocationAnalysis(*id, false);
  }
  return loop::Cmd();
}

// One scene run at a time, whatever its id: a start for s4 while s3 runs is ignored until
// handleAnalyzeSceneCompleted clears the flag. Before a complete ingest the request is dropped
// without recording a blocked state, unlike for characters and locations.
loop::Cmd Model::startSceneAnalysis(const std::string& id, bool from_detail) {
  if (!pipeline_.ingested_complete || runs_.analyzing_scene || id.empty()) return loop::Cmd();
  runs_.analyzing_scene = true;
  runs_.analyze_err = base::Error();
  scene_states_.state[id] = std::string(kAnalyzing);
  scene_states_.err.erase(id);
  // The pane is refreshed only after the new state is stored, so the refresh already finds
  // "analyzing".
  if (from_detail) refreshDetailContent();
  return analyzeSceneCmd(id);
}

// The shared start for characters and locations. The references point at the caller's own run
// flag, error and state map, so the writes land in the model. The caller builds run before the
// gate is looked at; a non-empty reason replaces it with an empty command, so nothing is started.
template <class A>
loop::Cmd Model::startGatedAnalysis(EntityStates<A>& states, bool& analyzing, base::Error& analyze_err,
                                    const std::string& reason, const std::string& id, bool from_detail, loop::Cmd run) {
  if (!reason.empty()) {
    analyze_err = base::Error::New(reason);
    // The analyzing flag is left unset here, because no completion message will come to clear it;
    // the next key press can try again.
    states.state[id] = std::string(kBlocked);
    run = loop::Cmd();
  } else {
    analyzing = true;
    analyze_err = base::Error();
    states.state[id] = std::string(kAnalyzing);
    states.err.erase(id);
  }
  if (from_detail) refreshDetailContent();
  return run;
}

// The running check comes before the gate, so a key press during a run cannot overwrite
// "analyzing" with "blocked".
loop::Cmd Model::startCharacterAnalysis(const std::string& id, bool from_detail) {
  if (runs_.analyzing_character || id.empty()) return loop::Cmd();
  return startGatedAnalysis(character_states_, runs_.analyzing_character, runs_.character_analyze_err,
                            characterAnalysisGateReason(), id, from_detail, analyzeCharacterCmd(id));
}

loop::Cmd Model::startLocationAnalysis(const std::string& id, bool from_detail) {
  if (runs_.analyzing_location || id.empty()) return loop::Cmd();
  return startGatedAnalysis(location_states_, runs_.analyzing_location, runs_.location_analyze_err,
                            locationAnalysisGateReason(), id, from_detail, analyzeLocationCmd(id));
}

// The outcome is written after the rebuild and the sync, so for this scene it has the last word
// over whatever they set. The status refresh is returned on failure too; the analysis is loaded
// only on success.
loop::Cmd Model::handleAnalyzeSceneCompleted(const AnalyzeSceneCompletedMsg& m) {
  runs_.analyzing_scene = false;
  runs_.analyze_err = m.err;
  loop::Cmd status = refreshPipelineStatusCmd();
  rebuildSceneAnalysisIndex();
  syncSceneProcessStates();
  if (m.err) {
    recordFailure(scene_states_, m.scene_id, m.err);
  } else {
    scene_states_.state[m.scene_id] = std::string(kQuerying);
    scene_states_.err.erase(m.scene_id);
  }
  // The pane may have moved to another entity during the run; the state is kept by id either way,
  // and only a pane showing this scene is refreshed.
  if (paneShows(kScenes, m.scene_id)) refreshDetailContent();
  if (m.err) return status;
  return loop::Batch({status, loadSceneAnalysisCmd(m.scene_id)});
}

// A failure ends here with the error recorded and no command; success marks the character as
// querying and loads its analysis.
loop::Cmd Model::handleAnalyzeCharacterCompleted(const AnalyzeCharacterCompletedMsg& m) {
  runs_.analyzing_character = false;
  runs_.character_analyze_err = m.err;
  if (m.err) {
    recordFailure(character_states_, m.character_id, m.err);
    if (paneShows(kCharacters, m.character_id)) refreshDetailContent();
    return loop::Cmd();
  }
  character_states_.state[m.character_id] = std::string(kQuerying);
  character_states_.err.erase(m.character_id);
  if (paneShows(kCharacters, m.character_id)) refreshDetailContent();
  return loadCharacterAnalysisCmd(m.character_id);
}

loop::Cmd Model::handleAnalyzeLocationCompleted(const AnalyzeLocationCompletedMsg& m) {
  runs_.analyzing_location = false;
  runs_.location_analyze_err = m.err;
  if (m.err) {
    recordFailure(location_states_, m.location_id, m.err);
    if (paneShows(kLocations, m.location_id)) refreshDetailContent();
    return loop::Cmd();
  }
  location_states_.state[m.location_id] = std::string(kQuerying);
  location_states_.err.erase(m.location_id);
  if (paneShows(kLocations, m.location_id)) refreshDetailContent();
  return loadLocationAnalysisCmd(m.location_id);
}

// Success rereads the index and the states of scenes, characters and locations. The characters run
// rereads characters and locations, the locations run only locations. After a failure just the
// pipeline status is refreshed.
loop::Cmd Model::handleAnalyzeAllScenesCompleted(const AnalyzeAllScenesCompletedMsg& m) {
  runs_.analyzing_all = false;
  runs_.analyze_all_err = m.err;
  loop::Cmd status = refreshPipelineStatusCmd();
  if (m.err) return status;
  return loop::Batch({status, loadAnalysisIndexCmd(), refreshAllSceneAnalysisStatesCmd(),
                      refreshCharacterAnalysisStatesCmd(), refreshLocationAnalysisStatesCmd()});
}

loop::Cmd Model::handleAnalyzeAllCharactersCompleted(const AnalyzeAllCharactersCompletedMsg& m) {
  runs_.analyzing_all_characters = false;
  runs_.analyze_all_characters_err = m.err;
  if (m.err) return loop::Cmd();
  return loop::Batch({loadAnalysisIndexCmd(), refreshCharacterAnalysisStatesCmd(), refreshLocationAnalysisStatesCmd()});
}

loop::Cmd Model::handleAnalyzeAllLocationsCompleted(const AnalyzeAllLocationsCompletedMsg& m) {
  runs_.analyzing_all_locations = false;
  runs_.analyze_all_locations_err = m.err;
  if (m.err) return loop::Cmd();
  return loop::Batch({loadAnalysisIndexCmd(), refreshLocationAnalysisStatesCmd()});
}

// There is no early return on an error: the same four reloads follow a failed ingest.
loop::Cmd Model::handleIngestCompleted(const IngestCompletedMsg& m) {
  pipeline_.ingesting = false;
  pipeline_.ingest_err = m.err;
  return loop::Batch(
      {refreshPipelineStatusCmd(), reloadSummaryCmd(), loadAnalysisIndexCmd(), refreshSceneAnalysisStatesCmd()});
}

void Model::handleSceneTextLoaded(const SceneTextLoadedMsg& m) {
  // A late answer is dropped before it touches any loading state: text for s3 that arrives when
  // the pane shows s4 must not end the load of s4 or replace its text.
  if (!paneShows(kScenes, m.scene_id)) return;
  detail_.text_loading = false;
  finishDetailLoadStep();
  detail_.scene_text = m.text;
  detail_.scene_text_err = m.err;
  refreshDetailContent();
}

void Model::handleFountainLoaded(const FountainLoadedMsg& m) {
  // The source pane has no entity id, hence the empty one. Its load is tracked by meta_loading and
  // its error goes to detail_.err, not to the fields used for scene text.
  if (!paneShows(kSource, "")) return;
  detail_.meta_loading = false;
  finishDetailLoadStep();
  detail_.source_text = m.text;
  detail_.err = m.err;
  refreshDetailContent();
}

}  // namespace tui::project
