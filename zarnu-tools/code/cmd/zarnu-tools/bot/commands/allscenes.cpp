/*
 * Supplies the scene-specific steps of the analyze-all engine: listing scenes, analysing one,
 * recording what it was made from, finding stale ones and shaping what is stored and printed.
 * sceneEntityConfig bundles these as callbacks, and Execute hands them to runAllEntities with the
 * parsed run. An AnalysisResult carries the data between steps: analyzeOneScene fills the
 * analysis, the raw response and the provenance, AfterSave adds the relationships, and
 * sceneAnalysisPayload merges them into one document. Relationships therefore reach the payload
 * just when AfterSave has run first.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"

#include <optional>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/parser/queries.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/tolq/scene_content.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
namespace analyzers = tools::bot::analyzers;

// A value that cannot be marshalled becomes JSON null, so one bad field does not cost the whole
// payload.
template <class T>
jsonx::RawValue rawJSON(const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  return jsonx::RawValue{json.ok() ? *json : "null"};
}

// Null when the result holds another kind of analysis; callers test for that before using it.
const tools::bot::SceneAnalysis* sceneOf(const AnalysisResult& r) {
  return std::get_if<tools::bot::SceneAnalysis>(&r.Analysis);
}

// The composed text of one scene, as the package's scene content gives it.
std::string composedText(const std::string& path, const std::string& scene_id) {
  // The kept text wins when there is one. Otherwise the text is composed from the documents of the
  // package's sole composition, and any failure on that path gives an empty string, not an error.
  if (std::optional<std::string> kept = analyzers::KeptSceneText(path, scene_id)) return std::move(*kept);
  base::Result<std::string> composition = tools::tolqpkg::SoleCompositionID(path);
  if (!composition.ok()) return "";
  base::Result<std::string> text = tools::tolqpkg::SceneContentFromDocuments(path, *composition, scene_id);
  return text.ok() ? *text : "";
}

}  // namespace

// Falls back to the id when there is no registry, when the registry does not know the scene, or
// when its slugline is empty.
std::string sceneName(RunDeps& run, const std::string& scene_id) {
  if (run.Registry) {
    base::Result<tools::bot::SceneInfo> scene = run.Registry->GetScene(scene_id);
    if (scene.ok() && !scene->slugline.empty()) return scene->slugline;
  }
  return scene_id;
}

// Has three outcomes: no sole composition gives found = false without an error, a composition that
// cannot be loaded gives an error, and a loaded one gives its scenes in segment order.
base::Result<composedScenes> composedSceneEntities(RunDeps& run) {
  composedScenes out;
  base::Result<std::string> id = tools::tolqpkg::SoleCompositionID(run.ScreenplayPath);
  if (!id.ok()) return out;
  base::Result<tolq::Composition> composition = tools::tolqpkg::LoadCompositionByID(run.ScreenplayPath, *id);
  if (!composition.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read the composition that holds scene order",
                                        composition.error());
  }
  // Set before the loop, so a composition without scenes still counts as found and
  // loadSceneEntities returns an empty list instead of querying the package.
  out.found = true;
  for (const tolq::Segment& s : composition->segments) {
    // Sections and segments without a scene id take no position: section, s1, s2 lists s1 at 0 and
    // s2 at 1.
    if (s.IsSection() || s.scene_id.empty()) continue;
    out.scenes.push_back(EntityRef{s.scene_id, sceneName(run, s.scene_id)});
  }
  return out;
}

base::Result<std::vector<EntityRef>> loadSceneEntities(const base::Context& ctx, RunDeps& run) {
  // Loading comes first because sceneName takes the sluglines from the registry.
  if (run.Registry && run.Store) {
    if (base::Error err = run.Registry->LoadAll(ctx, *run.Store)) return base::Errorf("loadSceneEntities: %w", err);
  }
  base::Result<composedScenes> composed = composedSceneEntities(run);
  if (!composed.ok()) return composed.error();
  // The package query below is reached just when no sole composition was found; a composition that
  // failed to load has already returned its error.
  if (composed->found) return composed->scenes;
  base::Result<tools::tolqpkg::Package> pkg = tools::parser::LoadTOLQPackage(run.ScreenplayPath);
  if (!pkg.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load TOLQ package for scene query",
                                        pkg.error());
  }
  base::Result<tools::parser::ScenesResult> scenes = tools::parser::QueryScenes(&*pkg, nullptr);
  if (!scenes.ok()) return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to query scenes", scenes.error());
  std::vector<EntityRef> out;
  for (const tools::parser::SceneSummary& s : scenes->scenes) {
    out.push_back(EntityRef{s.id, s.slugline.empty() ? s.heading : s.slugline});
  }
  return out;
}

// Reads what the scene at index depends on. For index 2, priorIDs holds the ids of scenes 0 and 1,
// and text is that of scene 2. The index counts in the model's scene order; one out of range, or
// an unreadable model, gives empty inputs.
sceneInputsRead sceneInputs(const std::string& package_path, int64_t index) {
  sceneInputsRead in;
  base::Result<std::shared_ptr<const tools::tolqpkg::Model>> model = tools::tolqpkg::SharedModel(package_path);
  if (!model.ok() || index < 0 || index >= static_cast<int64_t>((*model)->scenes.size())) return in;
  for (int64_t i = 0; i < index; ++i) in.priorIDs.push_back((*model)->scenes[static_cast<size_t>(i)].id);
  in.text = composedText(package_path, (*model)->scenes[static_cast<size_t>(index)].id);
  // Built for its prior_scenes alone, which pair each earlier scene with its fingerprint at this
  // moment; the rest is discarded.
  in.priorRead = tools::bot::BuildInputFingerprint(package_path, "", in.priorIDs, "", "", "").prior_scenes;
  return in;
}

// Chooses the prior scenes by how much the record says about them: the list read before the
// analysis if it names none, its own ids and fingerprints if they pair up, or its ids with
// fingerprints looked up now.
tools::bot::AnalysisProvenance sceneAnalysisProvenance(const providers::Provider* provider,
                                                       const std::string& package_path, const sceneInputsRead& inputs,
                                                       const tools::bot::SceneAnalysis& record) {
  tools::bot::AnalysisProvenance p;
  p.input = tools::bot::BuildInputFingerprint(package_path, inputs.text, {}, record.prompt_id, record.prompt_version,
                                              record.prompt_hash);
  if (!record.prior_scene_ids) {
    p.input.prior_scenes = inputs.priorRead;
  } else if (record.prior_scene_fingerprints &&
             record.prior_scene_fingerprints->size() == record.prior_scene_ids->size()) {
    for (size_t i = 0; i < record.prior_scene_ids->size(); ++i) {
      p.input.prior_scenes.push_back(
          tools::bot::PriorSceneRef{(*record.prior_scene_ids)[i], (*record.prior_scene_fingerprints)[i]});
    }
  } else {
    p.input.prior_scenes =
        tools::bot::BuildInputFingerprint(package_path, "", *record.prior_scene_ids, "", "", "").prior_scenes;
  }
  p.input.story_data = record.story_data;
  // Compute works on p.input as it stands, so the prior scenes and story data must be in place by
  // now. made_by lies outside the input and does not affect the fingerprint.
  p.fingerprint = p.input.Compute();
  p.made_by = tools::bot::MadeByProvider(provider);
  return p;
}

base::Result<AnalysisResult> analyzeOneScene(const base::Context& ctx, RunDeps& run, const std::string& id,
                                             const std::string&, int64_t index, int64_t) {
  std::shared_ptr<logging::Logger> log = run.Logger->With({{"entity_type", "scene"}, {"entity_id", id}});
  analyzers::SceneAnalyzer analyzer = analyzers::NewSceneAnalyzer(
      run.Provider, run.Registry, run.Store.get(),
      {analyzers::WithScenePromptRegistry(run.PromptRegistry), analyzers::WithSceneTOLQPath(run.ScreenplayPath),
       analyzers::WithSceneVerbose(buildVerboseSink(log, run.Stats), run.VerbosePrompts)});
  // Must precede Analyze: a provider call takes time, and another writer may change the package
  // meanwhile. Read afterwards, the provenance could name text or earlier analyses that this one
  // did not see.
  const sceneInputsRead inputs = sceneInputs(run.ScreenplayPath, index);
  base::Result<tools::bot::SceneAnalysis> record = analyzer.Analyze(ctx, id);
  if (!record.ok()) return base::Errorf("analyze scene: %w", record.error());
  record->scene_index = index;
  record->story_id = run.StoryID;
  AnalysisResult result;
  // Provenance and the raw response are taken from the record before it is moved into the result;
  // after the move its contents can no longer be relied on.
  result.Provenance = sceneAnalysisProvenance(run.Provider.get(), run.ScreenplayPath, inputs, *record);
  result.LLMResponse = record->llm_response;
  result.Analysis = std::move(*record);
  return result;
}

// An unknown scene is an error, not a negative index, so a successful result can be used directly
// as a position in the model's scenes.
base::Result<int64_t> sceneIndex(const std::string& package_path, const std::string& scene_id) {
  base::Result<std::shared_ptr<const tools::tolqpkg::Model>> model = tools::tolqpkg::SharedModel(package_path);
  if (!model.ok()) return base::Errorf("sceneIndex: %w", model.error());
  for (size_t i = 0; i < (*model)->scenes.size(); ++i) {
    if ((*model)->scenes[i].id == scene_id) return static_cast<int64_t>(i);
  }
  return base::Errorf("sceneIndex: scene %s is not in the package's story order", scene_id);
}

std::vector<staleEntity> staleScenes(RunDeps& run, const std::vector<EntityRef>& entities) {
  std::vector<staleEntity> out;
  base::Result<std::vector<tools::bot::SceneInput>> inputs = analyzers::SceneInputs(run.ScreenplayPath);
  // Unreadable inputs give an empty list, which callers cannot tell from a run with no stale
  // scene.
  if (!inputs.ok()) return out;
  tools::bot::ScenePromptResolverFunc resolver;
  if (run.PromptRegistry) resolver = analyzers::ScenePromptResolver(base::Background(), run.PromptRegistry);
  std::map<std::string, int64_t> position;
  // emplace keeps the first position of a repeated id: for A, B, A the map holds A at 0 and B at
  // 1.
  for (size_t i = 0; i < entities.size(); ++i) position.emplace(entities[i].ID, static_cast<int64_t>(i));
  for (const tools::bot::SceneState& s : tools::bot::EvaluateStaleness(run.ScreenplayPath, *inputs, resolver).scenes) {
    auto at = position.find(s.scene_id);
    // Scenes outside the run's listing are dropped, as they have no position to report. The Stale
    // test also guards front() below, which needs at least one reason.
    if (!s.Stale() || at == position.end()) continue;
    out.push_back(staleEntity{s.scene_id, at->second, s.slugline, s.reasons.front()});
  }
  return out;
}

// Gives nothing when the result has no provenance or the merge into the raw response fails, so no
// document is built without a record of its inputs.
std::optional<tools::bot::JSONMap> sceneAnalysisPayload(const AnalysisResult& result) {
  if (!result.Provenance) return std::nullopt;
  const tools::bot::AnalysisProvenance& p = *result.Provenance;
  std::optional<tools::bot::JSONMap> doc = tools::bot::MergeProvenanceInto(
      result.LLMResponse, p.input.scene_text_sha256, p.input.prompt.id, p.input.prompt.version, p.input.prompt.hash,
      p.input.prior_scenes, p.input.story_data, p.fingerprint, p.made_by);
  if (!doc) return std::nullopt;
  if (const tools::bot::SceneAnalysis* s = sceneOf(result)) {
    if (!s->pending_suggestions.empty()) (*doc)["_pending_suggestions"] = rawJSON(s->pending_suggestions);
    if (!s->response_review.empty()) (*doc)["_response_review"] = rawJSON(s->response_review);
  }
  // Tested for presence, not size: an empty list is still written, which tells a scene with no
  // interactions from one whose relationships were not worked out.
  if (result.Relationships) (*doc)["_relationships"] = rawJSON(*result.Relationships);
  return doc;
}

void logObservedInteractionOutcomes(logging::Logger* logger,
                                    const std::vector<tools::bot::SceneRelationship>& relationships) {
  if (logger == nullptr) return;
  for (const tools::bot::SceneRelationship& r : relationships) {
    if (r.binding != "unbound") continue;
    logger->Warn(base::Sprintf("Interaction %q -> %q has an unbound endpoint: %s", r.from_name, r.to_name, r.reason));
  }
}

// The callbacks share no captured state; what they need arrives through their arguments, so one
// config does not tie itself to a particular run.
entityConfig sceneEntityConfig() {
  entityConfig cfg;
  cfg.KindName = "scene";
  cfg.CommandName = "analyze-all-scenes";
  cfg.DoneTitle = "Scene analysis complete";
  cfg.PromptID = tools::bot::prompts::PromptFor("scene-run-record");
  cfg.LoadEntities = loadSceneEntities;
  cfg.AnalyzeEntity = analyzeOneScene;
  cfg.SaveAnalysis = [](const base::Context& ctx, storage::Storage* store, const AnalysisResult& r) -> base::Error {
    const tools::bot::SceneAnalysis* s = sceneOf(r);
    // Without a store, or with another kind of analysis, there is nothing to save and that counts
    // as success.
    if (store == nullptr || s == nullptr) return {};
    return tools::bot::SaveSceneAnalysis(ctx, *store, *s);
  };
  cfg.AfterSave = [](const base::Context& ctx, RunDeps& run, AnalysisResult& r) -> base::Error {
    const tools::bot::SceneAnalysis* s = sceneOf(r);
    if (s == nullptr || !run.Store) return {};
    // Stands in when nothing was injected. It is a named local because deps is a reference and
    // must not outlive what it refers to.
    const Dependencies empty;
    const Dependencies& deps = run.Injected ? *run.Injected : empty;
    base::Result<std::vector<tools::bot::SceneRelationship>> rels =
        deps.MustPersistObservedInteractions(ctx, *run.Store, run.StoryID, run.ScreenplayPath, *s);
    if (!rels.ok()) return rels.error();
    logObservedInteractionOutcomes(run.Logger.get(), *rels);
    // Moved after the logging, which still reads the list; this is what sceneAnalysisPayload later
    // finds.
    r.Relationships = std::move(*rels);
    return {};
  };
  cfg.BuildPayload = sceneAnalysisPayload;
  cfg.StaleEntities = staleScenes;
  cfg.ResultFields = [](const AnalysisResult& r) {
    resultRow row;
    if (const tools::bot::SceneAnalysis* s = sceneOf(r)) {
      row["mood"] = rawText(s->mood);
      row["pacing"] = rawText(s->pacing);
    }
    return row;
  };
  cfg.DebugLine = [](logging::Logger& log, const AnalysisResult& r, int64_t ms) {
    if (const tools::bot::SceneAnalysis* s = sceneOf(r)) {
      log.Debug(base::Sprintf("Mood: %s, Pacing: %s, Theme: %s, TurningPoint: %v, Duration: %dms", s->mood, s->pacing,
                              s->theme, s->turning_point, ms));
    }
  };
  return cfg;
}

// A flag failure is wrapped, while the engine's error is passed on as it is, so callers can still
// recognise its type.
base::Error AnalyzeAllScenesCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<std::unique_ptr<RunDeps>> run = parseRunFlags(ctx, &cc_, args_, "analyze-all-scenes", options);
  if (!run.ok()) return base::Errorf("Execute: %w", run.error());
  // The error is held instead of returned at once so that Close runs after a failed run as well as
  // a successful one.
  base::Error err = runAllEntities(ctx, **run, sceneEntityConfig());
  (*run)->Close();
  return err;
}

}  // namespace tools::botcmd::commands
