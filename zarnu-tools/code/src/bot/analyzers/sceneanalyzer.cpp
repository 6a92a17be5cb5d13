/*
 * Assembles a scene analyzer from a provider, an entity registry and a graph store, then lets
 * option functions overwrite its fields. The defaults are in place before the options run in the
 * order given, so a later option wins over an earlier one on the same field.
 */
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"

#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/bot/stage1/sampling.h"

namespace tools::bot::analyzers {

SceneAnalyzer NewSceneAnalyzer(std::shared_ptr<providers::Provider> provider, std::shared_ptr<EntityRegistry> registry,
                               graph::storage::Storage* storage, const std::vector<SceneAnalyzerOption>& options) {
  SceneAnalyzer a;
  std::shared_ptr<providers::Provider> deterministic =
      provider ? stage1::WithDeterministicSampling(std::move(provider)) : nullptr;
  // Has to come before the move below empties the pointer. The extractor keeps this provider even
  // when an option later replaces the one in base.
  a.beat_extractor = NewBeatExtractor(deterministic, registry, storage);
  a.base.provider = std::move(deterministic);
  a.base.registry = std::move(registry);
  a.base.storage = storage;
  a.base.prompt_registry = NewMockPromptRegistry();
  for (const SceneAnalyzerOption& option : options) {
    if (option) option(&a);
  }
  return a;
}

SceneAnalyzerOption WithScenePromptRegistry(std::shared_ptr<PromptRegistry> registry) {
  // The closure copies its pointer out rather than moving it, so one option can configure several
  // analyzers.
  return [registry = std::move(registry)](SceneAnalyzer* a) { a->base.prompt_registry = registry; };
}

SceneAnalyzerOption WithSceneTOLQPath(std::string path) {
  return [path = std::move(path)](SceneAnalyzer* a) { a->base.tolq_path = path; };
}

SceneAnalyzerOption WithSceneVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts) {
  return [sink = std::move(sink), full_prompts](SceneAnalyzer* a) {
    a->base.verbose = sink;
    a->base.verbose_prompts = full_prompts;
  };
}

SceneAnalyzerOption WithSceneReasoning(int64_t tokens) {
  return [tokens](SceneAnalyzer* a) {
    // Zero or negative tokens, or a null provider, leave the analyzer as it was.
    if (tokens <= 0 || !a->base.provider) return;
    auto* tuner = dynamic_cast<providers::SamplingTuner*>(a->base.provider.get());
    if (tuner == nullptr) return;
    a->base.provider = tuner->WithSampling(providers::Reasoning{true, tokens}, 0.0);
  };
}

}  // namespace tools::bot::analyzers
