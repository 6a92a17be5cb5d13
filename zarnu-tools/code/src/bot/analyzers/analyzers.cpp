/*
 * Builds the character and location analyzers and the options that adjust them. Both constructors
 * fill the shared base through newBase, then run the options in order on the new analyzer. Each
 * option is a closure holding copies of its arguments, which sets its fields when it runs.
 */
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"

#include "zarnu-tools/code/src/bot/mockregistry.h"

namespace tools::bot::analyzers {
namespace {

// storage is a plain pointer that the analyzer does not own, so it must outlive the analyzer and
// its copies.
BaseAnalyzer newBase(std::shared_ptr<providers::Provider> provider, std::shared_ptr<EntityRegistry> registry,
                     graph::storage::Storage* storage) {
  BaseAnalyzer base;
  base.provider = std::move(provider);
  base.registry = std::move(registry);
  base.storage = storage;
  // Set before the options run, so a prompt registry option replaces it.
  base.prompt_registry = NewMockPromptRegistry();
  return base;
}

}  // namespace

CharacterAnalyzer NewCharacterAnalyzer(std::shared_ptr<providers::Provider> provider,
                                       std::shared_ptr<EntityRegistry> registry, graph::storage::Storage* storage,
                                       const std::vector<CharacterAnalyzerOption>& options) {
  CharacterAnalyzer a;
  a.base = newBase(std::move(provider), std::move(registry), storage);
  // The pointer is meant for the duration of the call: the analyzer is returned by value, so an
  // option must not keep it.
  for (const CharacterAnalyzerOption& option : options) option(&a);
  return a;
}

// base_dir has no option and stays empty until the caller sets it.
LocationAnalyzer NewLocationAnalyzer(std::shared_ptr<providers::Provider> provider,
                                     std::shared_ptr<EntityRegistry> registry, graph::storage::Storage* storage,
                                     const std::vector<LocationAnalyzerOption>& options) {
  LocationAnalyzer a;
  a.base = newBase(std::move(provider), std::move(registry), storage);
  for (const LocationAnalyzerOption& option : options) option(&a);
  return a;
}

// The closure shares ownership, so the option keeps the registry alive, and analyzers built with
// the same option use the same registry.
CharacterAnalyzerOption WithCharacterPromptRegistry(std::shared_ptr<PromptRegistry> registry) {
  return [registry](CharacterAnalyzer* a) { a->base.prompt_registry = registry; };
}
CharacterAnalyzerOption WithCharacterTOLQPath(std::string path) {
  return [path](CharacterAnalyzer* a) { a->base.tolq_path = path; };
}
// Sets sink and flag together, so a later verbose option replaces both.
CharacterAnalyzerOption WithCharacterVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts) {
  return [sink, full_prompts](CharacterAnalyzer* a) {
    a->base.verbose = sink;
    a->base.verbose_prompts = full_prompts;
  };
}
CharacterAnalyzerOption WithCharacterTiesReasoning(int64_t tokens) {
  return [tokens](CharacterAnalyzer* a) { a->ties_reasoning = tokens; };
}
CharacterAnalyzerOption WithCharacterTieDecider(std::shared_ptr<decision::Client> decider) {
  return [decider](CharacterAnalyzer* a) { a->decider = decider; };
}

LocationAnalyzerOption WithLocationPromptRegistry(std::shared_ptr<PromptRegistry> registry) {
  return [registry](LocationAnalyzer* a) { a->base.prompt_registry = registry; };
}
LocationAnalyzerOption WithLocationTOLQPath(std::string path) {
  return [path](LocationAnalyzer* a) { a->base.tolq_path = path; };
}
LocationAnalyzerOption WithLocationVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts) {
  return [sink, full_prompts](LocationAnalyzer* a) {
    a->base.verbose = sink;
    a->base.verbose_prompts = full_prompts;
  };
}
// Sets a field of the location analyzer itself, not of its base; passing null leaves the decider
// absent, as by default.
LocationAnalyzerOption WithLocationMentionDecider(std::shared_ptr<decision::Client> decider) {
  return [decider](LocationAnalyzer* a) { a->decider = decider; };
}

}  // namespace tools::bot::analyzers
