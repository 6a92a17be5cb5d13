/*
 * Joins each scene's composed text and stage-one digest into a SceneInput and hands the list to
 * EvaluateStaleness with a resolver for the prompt that the scene's position calls for.
 * SceneStaleness and SceneStalenessBefore get the list from sharedInputs, which reuses one per
 * package and committed head while reads are kept, whereas SceneInputs builds its own on each
 * call. Only inputs are kept here, not verdicts, so the evaluation runs again on every call. A
 * resolver holds its own caches, and each staleness call given a registry makes a new one.
 */
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"

#include <map>
#include <optional>

#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneprompt.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {

namespace {

// Every scene's inputs read now; *whole is cleared when a stage-one digest
// failure left the digests empty.
base::Result<std::vector<SceneInput>> readInputs(const std::string& root, const tolqpkg::Model& model, bool* whole) {
  base::Result<std::map<std::string, std::string>> texts = SceneContentOf(root, model);
  if (!texts.ok()) return texts.error();
  std::map<std::string, std::string> digests;
  // A failure here is tolerated: the map stays empty, the lookups below find nothing and each
  // story_data_sha256 keeps its default. Clearing *whole stops sharedInputs from keeping such a
  // list, so a later call tries the digests again.
  if (base::Result<std::map<std::string, std::string>> d = stage1::SceneStage1Digests(base::Background(), root);
      d.ok()) {
    digests = std::move(*d);
  } else {
    *whole = false;
  }
  std::vector<SceneInput> out;
  out.reserve(model.scenes.size());
  for (const tolq::ModelScene& s : model.scenes) {
    SceneInput in;
    in.scene_id = s.id;
    in.index = s.index;
    in.slugline = s.slugline;
    // SceneContentOf returned its own copy of the map, so moving the text out leaves the kept
    // texts intact. This relies on scene ids being distinct, as a second lookup of the same id
    // would find a moved-from string.
    if (auto it = texts->find(s.id); it != texts->end()) in.text = std::move(it->second);
    if (auto it = digests.find(s.id); it != digests.end()) in.story_data_sha256 = it->second;
    out.push_back(std::move(in));
  }
  return out;
}

// The inputs read under a live scope of kept reads, for one package at one
// committed head, each text's digest computed once.
struct keptInputs {
  tolq::CommittedHead head;
  // Shared and const, so a caller can go on reading the list whatever the table does with its
  // entry.
  std::shared_ptr<const std::vector<SceneInput>> inputs;
};

// The table is made on first use and never deleted, so no destructor runs on it at exit.
tolqpkg::KeptTable<keptInputs>& kept() {
  static auto* k = new tolqpkg::KeptTable<keptInputs>(4);
  return *k;
}

base::Error readFailure(const base::Error& cause) {
  return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read the TOLQ package", cause);
}

// The inputs of every scene, shared: those kept at the package's committed
// head when its reads are kept, else read now.
base::Result<std::shared_ptr<const std::vector<SceneInput>>> sharedInputs(const std::string& root) {
  // Taken before anything is read and used for both Find and Keep, so a list is filed under the
  // scope in which its reading began.
  const uint64_t scope = tolqpkg::keptScope(root);
  const std::optional<tolq::CommittedHead> head = tolqpkg::keptHead(base::Background(), root);
  if (head) {
    std::optional<keptInputs> found = kept().Find(root, scope, [&](const keptInputs& k) { return k.head == *head; });
    if (found) return found->inputs;
  }
  base::Result<std::shared_ptr<const tolqpkg::Model>> shared = tolqpkg::SharedModel(root);
  if (!shared.ok()) return readFailure(shared.error());
  bool whole = true;
  base::Result<std::vector<SceneInput>> read = readInputs(root, **shared, &whole);
  if (!read.ok()) return read.error();
  // Without a head there is nothing to match a kept list against, so this one goes to the caller
  // alone and text_sha256 is left unset.
  if (!head) return std::make_shared<const std::vector<SceneInput>>(std::move(*read));
  // Must come before the list turns const below. Later calls that find the kept list then need not
  // hash the texts again.
  for (SceneInput& in : *read) in.text_sha256 = HashText(in.text);
  auto inputs = std::make_shared<const std::vector<SceneInput>>(std::move(*read));
  // Kept only when whole and the head is the same after the inputs were read.
  if (whole && tolqpkg::keptHead(base::Background(), root) == head) kept().Keep(root, scope, keptInputs{*head, inputs});
  return inputs;
}

}  // namespace

base::Result<std::vector<SceneInput>> SceneInputs(const std::string& root) {
  base::Result<std::shared_ptr<const tolqpkg::Model>> shared = tolqpkg::SharedModel(root);
  if (!shared.ok()) return readFailure(shared.error());
  bool whole = true;
  // The flag is dropped because nothing is kept here; the caller gets the list with empty digests
  // either way.
  return readInputs(root, **shared, &whole);
}

base::Result<StalenessResult> SceneStaleness(const base::Context& ctx, const std::string& root,
                                             const std::shared_ptr<PromptRegistry>& registry) {
  base::Result<std::shared_ptr<const std::vector<SceneInput>>> inputs = sharedInputs(root);
  if (!inputs.ok()) return inputs.error();
  return SceneStalenessOf(ctx, root, **inputs, registry);
}

base::Result<StalenessResult> SceneStalenessBefore(const base::Context& ctx, const std::string& root,
                                                   const std::shared_ptr<PromptRegistry>& registry, int64_t index) {
  base::Result<std::shared_ptr<const std::vector<SceneInput>>> shared = sharedInputs(root);
  if (!shared.ok()) return shared.error();
  // The whole list is passed on with a bound instead of being cut short, because the resolver
  // tells the closing scene by the scene count: scene 1 of 3 is a continuing scene, but with a
  // count of 2 it would be the closing one.
  const std::vector<SceneInput>& inputs = **shared;
  ScenePromptResolverFunc resolver;
  if (registry) resolver = ScenePromptResolver(ctx, registry);
  // Every scene before the index-th lies in the first evaluated inputs.
  size_t evaluated = 0;
  // Ends one past the last input whose index is below the given one. With indexes 0, 1, 2 and
  // index 2, evaluated is 2; with index 0 it stays 0.
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].index < index) evaluated = i + 1;
  }
  return EvaluateStaleness(root, inputs, resolver, evaluated);
}

StalenessResult SceneStalenessOf(const base::Context& ctx, const std::string& root,
                                 const std::vector<SceneInput>& inputs,
                                 const std::shared_ptr<PromptRegistry>& registry) {
  ScenePromptResolverFunc resolver;
  if (registry) resolver = ScenePromptResolver(ctx, registry);
  return EvaluateStaleness(root, inputs, resolver);
}

namespace {

// SceneDomainForIndex, each of the three domains made once.
const std::string& sceneDomainForIndex(int64_t index, int64_t scenes) {
  static const auto* opening = new std::string(prompts::DefaultDomainFor("scene-opening"));
  static const auto* closing = new std::string(prompts::DefaultDomainFor("scene-closing"));
  static const auto* continuing = new std::string(prompts::DefaultDomainFor("scene-continuing"));
  // The order decides the one-scene case: index 0 of 1 is both first and last, and counts as
  // opening. A count of 0 never gives a closing scene.
  if (index == 0) return *opening;
  if (scenes > 0 && scenes == index + 1) return *closing;
  return *continuing;
}

}  // namespace

// The caches sit behind shared pointers, so copies of the returned function share them. They have
// no lock, so a resolver and its copies belong to one thread at a time. The context is captured at
// creation and used for every later lookup.
ScenePromptResolverFunc ScenePromptResolver(const base::Context& ctx, std::shared_ptr<PromptRegistry> registry) {
  auto cache = std::make_shared<std::map<std::string, PromptFingerprint>>();
  // A position's domain is one of three, so its default prompt is asked for
  // once per domain rather than once per scene.
  auto domains = std::make_shared<std::map<std::string, PromptFingerprint>>();
  return [ctx, registry = std::move(registry), cache, domains](const SceneInput& input,
                                                               int64_t scenes) -> PromptFingerprint {
    if (!registry) return PromptFingerprint{};
    const std::string& domain = sceneDomainForIndex(input.index, scenes);
    if (auto it = domains->find(domain); it != domains->end()) return it->second;
    PromptFingerprint f;
    // A failed lookup or load leaves f empty, and that empty result is cached too, so the registry
    // is not asked again for this domain during the resolver's lifetime.
    if (base::Result<std::string> id = registry->GetDefaultPromptID(ctx, domain); id.ok()) {
      if (auto it = cache->find(*id); it != cache->end()) {
        f = it->second;
      } else {
        // Reached only for an id not seen before; two domains with the same default prompt share
        // one load.
        if (base::Result<scenePrompt> bundle = loadScenePrompt(ctx, *registry, *id); bundle.ok()) {
          f = bundle->Fingerprint();
        }
        (*cache)[*id] = f;
      }
    }
    (*domains)[domain] = f;
    return f;
  };
}

std::string SceneDomainForIndex(int64_t index, int64_t scenes) { return sceneDomainForIndex(index, scenes); }

}  // namespace tools::bot::analyzers
