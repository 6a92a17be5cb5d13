#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"

#include <map>

#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneprompt.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {

base::Result<std::vector<SceneInput>> SceneInputs(const std::string& root) {
  base::Result<std::shared_ptr<const tolqpkg::Model>> shared = tolqpkg::SharedModel(root);
  if (!shared.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read the TOLQ package", shared.error());
  }
  const tolqpkg::Model* model = shared->get();
  base::Result<std::map<std::string, std::string>> texts = SceneContentOf(root, *model);
  if (!texts.ok()) return texts.error();
  std::map<std::string, std::string> digests;
  if (base::Result<std::map<std::string, std::string>> d = stage1::SceneStage1Digests(base::Background(), root);
      d.ok()) {
    digests = std::move(*d);
  }
  std::vector<SceneInput> out;
  out.reserve(model->scenes.size());
  for (const tolq::ModelScene& s : model->scenes) {
    SceneInput in;
    in.scene_id = s.id;
    in.index = s.index;
    in.slugline = s.slugline;
    if (auto it = texts->find(s.id); it != texts->end()) in.text = std::move(it->second);
    if (auto it = digests.find(s.id); it != digests.end()) in.story_data_sha256 = it->second;
    out.push_back(std::move(in));
  }
  return out;
}

base::Result<StalenessResult> SceneStaleness(const base::Context& ctx, const std::string& root,
                                             const std::shared_ptr<PromptRegistry>& registry) {
  base::Result<std::vector<SceneInput>> inputs = SceneInputs(root);
  if (!inputs.ok()) return inputs.error();
  return SceneStalenessOf(ctx, root, *inputs, registry);
}

base::Result<StalenessResult> SceneStalenessBefore(const base::Context& ctx, const std::string& root,
                                                   const std::shared_ptr<PromptRegistry>& registry, int64_t index) {
  base::Result<std::vector<SceneInput>> inputs = SceneInputs(root);
  if (!inputs.ok()) return inputs.error();
  ScenePromptResolverFunc resolver;
  if (registry) resolver = ScenePromptResolver(ctx, registry);
  // Every scene before the index-th lies in the first evaluated inputs.
  size_t evaluated = 0;
  for (size_t i = 0; i < inputs->size(); ++i) {
    if ((*inputs)[i].index < index) evaluated = i + 1;
  }
  return EvaluateStaleness(root, *inputs, resolver, evaluated);
}

StalenessResult SceneStalenessOf(const base::Context& ctx, const std::string& root,
                                 const std::vector<SceneInput>& inputs,
                                 const std::shared_ptr<PromptRegistry>& registry) {
  ScenePromptResolverFunc resolver;
  if (registry) resolver = ScenePromptResolver(ctx, registry);
  return EvaluateStaleness(root, inputs, resolver);
}

ScenePromptResolverFunc ScenePromptResolver(const base::Context& ctx, std::shared_ptr<PromptRegistry> registry) {
  auto cache = std::make_shared<std::map<std::string, PromptFingerprint>>();
  return [ctx, registry = std::move(registry), cache](const SceneInput& input, int64_t scenes) -> PromptFingerprint {
    if (!registry) return PromptFingerprint{};
    base::Result<std::string> id = registry->GetDefaultPromptID(ctx, SceneDomainForIndex(input.index, scenes));
    if (!id.ok()) return PromptFingerprint{};
    if (auto it = cache->find(*id); it != cache->end()) return it->second;
    PromptFingerprint f;
    if (base::Result<scenePrompt> bundle = loadScenePrompt(ctx, *registry, *id); bundle.ok()) f = bundle->Fingerprint();
    (*cache)[*id] = f;
    return f;
  };
}

std::string SceneDomainForIndex(int64_t index, int64_t scenes) {
  std::string job = "scene-continuing";
  if (index == 0) {
    job = "scene-opening";
  } else if (scenes > 0 && scenes == index + 1) {
    job = "scene-closing";
  }
  return prompts::DefaultDomainFor(job);
}

}  // namespace tools::bot::analyzers
