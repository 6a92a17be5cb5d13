// The screen's life: making it, starting it, routing its messages and
// storing what the loads bring.
#include <tuple>

#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

constexpr look::Style kSpinnerStyle = look::Style().Foreground(styles::ColorPrimary);

}  // namespace

// Every context this model hands out comes from the services' run context, so ending that run ends
// the model's work as well. The clock is a callable member, so the time can be supplied from
// elsewhere.
Model::Model(app::ProjectServices& services, domain::Project project)
    : services_(services), project_(std::move(project)), clock_([] { return std::chrono::system_clock::now(); }) {
  detail_.spinner = detail_.spinner.WithStyle(kSpinnerStyle);
  boot_.spinner = boot_.spinner.WithStyle(kSpinnerStyle);
  std::tie(ctx_, cancel_) = base::WithCancel(services_.RunContext());
}

// Stop() and leaveOrCloseDetail() stop the watcher too, so stopProjectWatcher() can run more than
// once for one model and has to allow for it.
Model::~Model() { stopProjectWatcher(); }

void Model::Stop() {
  cancel_();
  stopProjectWatcher();
}

// Nothing is loaded here: the commands are only built, and the loop runs them later. The loading
// flags are therefore set now, so that the first draw already shows the loads as running.
loop::Cmd Model::Init() {
  data_.characters.loading = true;
  data_.locations.loading = true;
  boot_.loading = true;
  boot_.analysis_index_ready = false;
  // The watcher is set up before the fallback below is decided. When none can be had, polling
  // starts instead, as the test with NoWatcher() shows.
  ensureProjectWatcher();
  std::vector<loop::Cmd> cmds = {boot_.spinner.Tick(),  loadSummaryCmd(),   loadScenesCmd(),
                                 loadCharactersCmd(),   loadLocationsCmd(), loadAnalysisIndexCmd(),
                                 loadPackageStatusCmd()};
  watch_.polling_active = shouldUsePollingFallback();
  if (watch_.polling_active) cmds.push_back(sceneStatePollCmd());
  cmds.push_back(pollProjectWatchCmd());
  return loop::Batch(std::move(cmds));
}

// Each router reports through handled whether the message was its own. The returned command cannot
// tell that, since many handled messages ask for no further work and return an empty one. A
// message nobody claims ends as an empty command.
loop::Cmd Model::Update(const loop::Msg& msg) {
  bool handled = false;
  loop::Cmd cmd = updateLoadedData(msg, &handled);
  if (handled) return cmd;
  cmd = updateAnalysisMsg(msg, &handled);
  if (handled) return cmd;
  cmd = updateRunMsg(msg, &handled);
  if (handled) return cmd;
  if (const auto* tick = std::any_cast<widgets::SpinnerTickMsg>(&msg)) return handleSpinnerTick(*tick);
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    handleWindowSize(size->width, size->height);
    return loop::Cmd();
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return handleKeyMsg(*key);
  if (const auto* status = std::any_cast<PackageStatusMsg>(&msg)) return handlePackageStatusMsg(*status);
  return loop::Cmd();
}

// The flag is raised first so that every early return counts as handled; only falling through all
// the casts lowers it again. The pointer form of any_cast gives null on another type and does not
// throw. A new load message needs its branch before that fall-through.
loop::Cmd Model::updateLoadedData(const loop::Msg& msg, bool* handled) {
  *handled = true;
  if (const auto* m = std::any_cast<SummaryLoadedMsg>(&msg)) {
    handleSummaryLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<GraphSummaryLoadedMsg>(&msg)) {
    handleGraphSummaryLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<ScenesLoadedMsg>(&msg)) return handleScenesLoaded(*m);
  if (const auto* m = std::any_cast<CharactersLoadedMsg>(&msg)) return handleCharactersLoaded(*m);
  if (const auto* m = std::any_cast<LocationsLoadedMsg>(&msg)) return handleLocationsLoaded(*m);
  if (const auto* m = std::any_cast<SceneDetailLoadedMsg>(&msg)) {
    handleSceneDetailLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<CharacterRelatedSceneIDsLoadedMsg>(&msg)) {
    return handleCharacterRelatedSceneIDs(*m);
  }
  if (const auto* m = std::any_cast<LocationRelatedSceneIDsLoadedMsg>(&msg)) return handleLocationRelatedSceneIDs(*m);
  if (const auto* m = std::any_cast<RelatedScenesLoadedMsg>(&msg)) {
    handleRelatedScenesLoaded(*m);
    return loop::Cmd();
  }
  *handled = false;
  return loop::Cmd();
}

// Same convention as updateLoadedData(). These handlers store their answer and start nothing, so
// the raised flag alone keeps Update() from trying the later routers.
loop::Cmd Model::updateAnalysisMsg(const loop::Msg& msg, bool* handled) {
  *handled = true;
  if (const auto* m = std::any_cast<AnalysisIndexLoadedMsg>(&msg)) {
    handleAnalysisIndexLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<GraphRecordsLoadedMsg>(&msg)) {
    handleGraphRecordsLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<SceneAnalysisLoadedMsg>(&msg)) {
    handleSceneAnalysisLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<CharacterAnalysisLoadedMsg>(&msg)) {
    handleCharacterAnalysisLoaded(*m);
    return loop::Cmd();
  }
  if (const auto* m = std::any_cast<LocationAnalysisLoadedMsg>(&msg)) {
    handleLocationAnalysisLoaded(*m);
    return loop::Cmd();
  }
  *handled = false;
  return loop::Cmd();
}

// The value is stored even when the load failed, so readers have to look at err first. A failed
// load also ends the loading, and the boot can move on with the error shown in its row.
void Model::handleSummaryLoaded(const SummaryLoadedMsg& m) {
  data_.summary.loading = false;
  data_.summary.err = m.err;
  data_.summary.value = m.summary;
  updateBootLoading();
}

void Model::handleGraphSummaryLoaded(const GraphSummaryLoadedMsg& m) {
  data_.graph_summary.loading = false;
  data_.graph_summary.err = m.err;
  data_.graph_summary.value = m.summary;
  updateBootLoading();
}

// The boot does not wait for the records, so updateBootLoading() is not called here. A failure
// drops the records of an earlier load and leaves no old ones beside the new error.
void Model::handleGraphRecordsLoaded(const GraphRecordsLoadedMsg& m) {
  data_.graph_records.loading = false;
  data_.graph_records.err = m.err;
  if (m.err) {
    data_.graph_records.value.reset();
  } else {
    data_.graph_records.value = m.records;
  }
}

// The order matters: the held analyses are cut to the new list before the process states are
// worked out, and the states are in step before the boot is checked. Analysis reads follow only a
// good list of an ingested package.
loop::Cmd Model::handleScenesLoaded(const ScenesLoadedMsg& m) {
  data_.scenes.loading = false;
  data_.scenes.err = m.err;
  data_.scenes.value = m.items;
  // A position in the old list need not exist in the new one, so the refresh starts over.
  sel_.scene_refresh_cursor = 0;
  rebuildSceneAnalysisIndex();
  syncSceneProcessStates();
  // The character and location gates rest on the scenes: a state recorded
  // behind a gate the scenes have now opened (or closed) is brought in step.
  syncCharacterProcessStates();
  syncLocationProcessStates();
  // This clamps against the section on screen, which need not be the scenes; the selection of
  // another section is then merely checked against its own list.
  clampSelection();
  updateBootLoading();
  if (!m.err && pipeline_.ingested_complete) return refreshSceneAnalysisStatesCmd();
  return loop::Cmd();
}

// Unlike the scenes, a good list here starts its analysis refresh without asking in this method
// whether the package is ingested. The same holds for the locations.
loop::Cmd Model::handleCharactersLoaded(const CharactersLoadedMsg& m) {
  data_.characters.loading = false;
  data_.characters.err = m.err;
  data_.characters.value = m.items;
  syncCharacterProcessStates();
  clampSelection();
  updateBootLoading();
  return m.err ? loop::Cmd() : refreshCharacterAnalysisStatesCmd();
}

loop::Cmd Model::handleLocationsLoaded(const LocationsLoadedMsg& m) {
  data_.locations.loading = false;
  data_.locations.err = m.err;
  data_.locations.value = m.items;
  syncLocationProcessStates();
  clampSelection();
  updateBootLoading();
  return m.err ? loop::Cmd() : refreshLocationAnalysisStatesCmd();
}

void Model::handleAnalysisIndexLoaded(const AnalysisIndexLoadedMsg& m) {
  // Readiness is set on failure too, or a broken index would hold the boot screen up for good. The
  // indexed sets then keep what they had before.
  boot_.analysis_index_ready = true;
  if (!m.err) {
    scene_states_.indexed = {m.index.scene_ids.begin(), m.index.scene_ids.end()};
    character_states_.indexed = {m.index.character_ids.begin(), m.index.character_ids.end()};
    location_states_.indexed = {m.index.location_ids.begin(), m.index.location_ids.end()};
  }
  syncSceneProcessStates();
  syncCharacterProcessStates();
  syncLocationProcessStates();
  updateBootLoading();
  if (sel_.ui.detail_open) refreshDetailContent();
}

// Answers can arrive after the pane was closed or turned to another item, and this test lets the
// handlers drop them. The source pane has no item of its own, so its id is not compared.
bool Model::paneShows(std::string_view section, const std::string& id) const {
  return sel_.ui.detail_open && detail_.type == section && (section == kSource || detail_.id == id);
}

// A late answer returns before the load step is counted off; otherwise it would lower load_pending
// for the item now shown. On failure the scene already held stays in the pane beside the error.
void Model::handleSceneDetailLoaded(const SceneDetailLoadedMsg& m) {
  if (!paneShows(kScenes, m.item_id)) return;
  finishDetailLoadStep();
  detail_.meta_loading = false;
  detail_.err = m.err;
  if (!m.err) detail_.scene = m.item;
  refreshDetailContent();
}

// Scenes are looked up by id first and by character name second. With 3 expected and none found in
// the list, the name search runs; with 0 expected, an empty result is accepted. The step stays
// pending through the fallback, and handleRelatedScenesLoaded() finishes it.
loop::Cmd Model::handleCharacterRelatedSceneIDs(const CharacterRelatedSceneIDsLoadedMsg& m) {
  if (!paneShows(kCharacters, m.item_id)) return loop::Cmd();
  if (!m.err) {
    std::vector<domain::SceneSummary> found = scenesByIDs(m.scene_ids);
    if (m.expected <= 0 || !found.empty()) {
      finishDetailLoadStep();
      detail_.related_loading = false;
      detail_.scenes = std::move(found);
      refreshDetailContent();
      return loop::Cmd();
    }
  }
  return loadRelatedScenesByCharacterNameCmd(m.item_id, m.character_name);
}

// Works as the character version does, with the location's name as the fallback.
loop::Cmd Model::handleLocationRelatedSceneIDs(const LocationRelatedSceneIDsLoadedMsg& m) {
  if (!paneShows(kLocations, m.item_id)) return loop::Cmd();
  if (!m.err) {
    std::vector<domain::SceneSummary> found = scenesByIDs(m.scene_ids);
    if (m.expected <= 0 || !found.empty()) {
      finishDetailLoadStep();
      detail_.related_loading = false;
      detail_.scenes = std::move(found);
      refreshDetailContent();
      return loop::Cmd();
    }
  }
  return loadRelatedScenesByLocationNameCmd(m.item_id, m.location_name);
}

void Model::handleRelatedScenesLoaded(const RelatedScenesLoadedMsg& m) {
  // The source is turned away first because paneShows() would accept any id for it.
  if (m.section == kSource || !paneShows(m.section, m.item_id)) return;
  finishDetailLoadStep();
  detail_.related_loading = false;
  detail_.err = m.err;
  if (!m.err) detail_.scenes = m.items;
  refreshDetailContent();
}

// A spinner keeps turning by asking for its next tick, so leaving it out of the batch is what
// stops it. Both can be active at once and both are given the tick.
loop::Cmd Model::handleSpinnerTick(const widgets::SpinnerTickMsg& tick) {
  std::vector<loop::Cmd> cmds;
  if (boot_.loading) cmds.push_back(boot_.spinner.Update(tick));
  if (sel_.ui.detail_open && detail_.load_pending > 0) {
    cmds.push_back(detail_.spinner.Update(tick));
    refreshDetailContent();
  }
  return loop::Batch(std::move(cmds));
}

void Model::handleWindowSize(int width, int height) {
  sel_.width = width;
  sel_.height = height;
  if (sel_.ui.detail_open) refreshDetailContent();
}

// Analyses are kept across a reload only for scenes still listed: with a, b and c held and a list
// of a and c, b goes. Without an ingested package all of them go.
void Model::rebuildSceneAnalysisIndex() {
  if (!pipeline_.ingested_complete) {
    scene_states_.analysis.clear();
    return;
  }
  std::unordered_set<std::string> listed;
  for (const domain::SceneSummary& s : data_.scenes.value) listed.insert(s.id);
  std::erase_if(scene_states_.analysis, [&](const auto& entry) { return !listed.contains(entry.first); });
}

// The analyses are cut first, as in handleScenesLoaded(), so the states are not worked out beside
// entries about to be dropped.
void Model::syncPipelineDerivedState() {
  rebuildSceneAnalysisIndex();
  syncSceneProcessStates();
  syncCharacterProcessStates();
  syncLocationProcessStates();
}

}  // namespace tui::project
