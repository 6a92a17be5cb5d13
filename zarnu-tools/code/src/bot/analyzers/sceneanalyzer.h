// SceneAnalyzer analyses one scene of a story package with a model. It
// renders the prompt of the scene's position (opening, continuing, closing)
// from the scene prompt bundle, with the scene's text, its stage-one
// context, the records of chosen earlier scenes and, for the closing scene,
// the threads to close; it refuses a scene while an earlier scene is stale
// or unanalysed; it calls the model, decodes the answer (3 attempts, waits
// of 1000 and 2000 ms), settles it (stage-one labels, canonical names,
// closure and milestone guards), validates it with one repair request, and
// stamps what was read. It also asks a scene's relations. The analyzer
// keeps no state between calls and takes no lock; one thread at a time.
//
//   SceneAnalyzer a = NewSceneAnalyzer(provider, registry, &storage,
//                                      {WithScenePromptRegistry(reg), WithSceneTOLQPath(root)});
//   base::Result<SceneAnalysis> r = a.Analyze(ctx, scene_id);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEANALYZER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEANALYZER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/analyzers/closure.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneprompt.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/bot/relations.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/bot/stage1/review.h"

namespace tools::bot::analyzers {

// An accepted answer: the record, the settled answer and its reviews.
struct validatedScene {
  SceneAnalysis record;
  std::string answer;
  std::vector<SuggestionReview> suggestions;
  std::vector<ResponseReview> reviews;
};

// What the variables step gives back beside the map.
struct sceneContextData {
  prompts::TemplateVars vars;
  std::string prior_block;
  std::vector<SelectedScene> selected;
  std::vector<std::string> selected_fingerprints;
  std::vector<std::shared_ptr<const PromptThread>> threads;
};

struct SceneAnalyzer {
  BaseAnalyzer base;
  BeatExtractor beat_extractor;

  // The scene's slugline and its rendered prompt. "RenderPrompt: %w" around
  // the registry's error; render errors unchanged.
  base::Error RenderPrompt(const base::Context& ctx, const std::string& scene_id, std::string* slugline,
                           PromptRender* render) const;

  // One scene analysis; every error wrapped "Analyze: %w".
  base::Result<SceneAnalysis> Analyze(const base::Context& ctx, const std::string& scene_id) const;

  // The scene's relation answer as the provider returned it, after one
  // plain call; code 3002 naming the scene when it does not decode.
  base::Result<std::string> ExtractRelations(const base::Context& ctx, const std::string& scene_id) const;

  // The steps, in calling order.
  base::Error renderScenePrompt(const base::Context& ctx, const std::string& scene_id, const SceneInfo& scene,
                                PromptRender* render) const;
  base::Result<sceneContextData> buildSceneContextData(const base::Context& ctx, const std::string& scene_id,
                                                       const SceneInfo& scene, const ScenePosition& position,
                                                       const scenePrompt& bundle, const std::string& scene_text,
                                                       const std::shared_ptr<const SceneStage1Context>& stage1) const;
  base::Error composeDeclaredArtifacts(prompts::TemplateVars* vars, const scenePrompt& bundle) const;
  base::Result<std::string> sceneText(const std::string& scene_id) const;
  std::string sceneOutline(const std::string& scene_id) const;
  std::string formatLocationForTemplate(const base::Context& ctx, const SceneInfo& scene) const;
  base::Error requireEarlierScenesAnalysed(const base::Context& ctx, const SceneInfo& scene) const;

  base::Error refuseWhileEarlierSceneStale(const base::Context& ctx, const SceneInfo& scene) const;
  base::Result<std::string> callLLMWithRetry(const base::Context& ctx, const std::string& scene_id,
                                             const SceneInfo& scene, PromptRender* render) const;
  base::Result<validatedScene> validateWithRetry(const base::Context& ctx, const std::string& scene_id,
                                                 const std::string& answer, const PromptRender& render,
                                                 const ScenePosition& position) const;
  base::Result<std::string> requestSceneRepair(const base::Context& ctx, const std::string& scene_id,
                                               const validation::ValidationResult& result,
                                               const std::string& error_text, int attempt,
                                               const PromptRender& render) const;
  base::Result<SceneAnalysis> parseSceneResponse(const std::string& scene_id, std::string_view answer) const;

  base::Error renderRelationExtractionPrompt(const base::Context& ctx, const std::string& scene_id,
                                             const SceneInfo& scene, PromptRender* render) const;
};

using SceneAnalyzerOption = std::function<void(SceneAnalyzer*)>;

// An analyzer over the provider made deterministic (temperature 0), the beat
// extractor over it, the in-memory prompt registry, no package path and no
// sink; then the options in order. provider may be null (prompt rendering
// needs none). Never fails.
SceneAnalyzer NewSceneAnalyzer(std::shared_ptr<providers::Provider> provider, std::shared_ptr<EntityRegistry> registry,
                               graph::storage::Storage* storage, const std::vector<SceneAnalyzerOption>& options = {});

SceneAnalyzerOption WithScenePromptRegistry(std::shared_ptr<PromptRegistry> registry);
SceneAnalyzerOption WithSceneTOLQPath(std::string path);
SceneAnalyzerOption WithSceneVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts);
// With tokens > 0 over a provider that offers SamplingTuner: reasoning
// enabled with at most tokens, temperature 0. Otherwise nothing.
SceneAnalyzerOption WithSceneReasoning(int64_t tokens);

// The answer settled for its position: with a stage-one context its
// suggestions reviewed, labels resolved and names made canonical; then the
// closure and the milestone guards. Reviews: names, closure, milestones.
struct settledAnswer {
  std::string answer;
  std::vector<SuggestionReview> suggestions;
  std::vector<ResponseReview> reviews;
};
base::Result<settledAnswer> settleResponse(std::string_view answer, const ScenePosition& position,
                                           const PromptRender& render);

// Stamps StoryData, PendingSuggestions and PriorSceneIDs (with their
// fingerprints) from the render.
void stampWhatWasRead(SceneAnalysis* record, const std::vector<SuggestionReview>& suggestions,
                      const PromptRender& render);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEANALYZER_H_
