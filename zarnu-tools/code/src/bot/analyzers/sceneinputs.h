// The current inputs of every scene of a package (composed text, stage-one
// digest) and the staleness of their stored analyses against them and
// against the prompt a new analysis of each position would use now. Only
// reads the package; safe from several threads.
//
//   base::Result<StalenessResult> r = SceneStaleness(ctx, root, registry);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEINPUTS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEINPUTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/staleness.h"

namespace tools::bot::analyzers {

// One input per scene of the model, in story order. Coded 2999 "failed to
// read the TOLQ package" + cause, and SceneContent's errors; a stage-one
// digest failure leaves every digest empty.
base::Result<std::vector<SceneInput>> SceneInputs(const std::string& root);

// SceneInputs, then SceneStalenessOf.
base::Result<StalenessResult> SceneStaleness(const base::Context& ctx, const std::string& root,
                                             const std::shared_ptr<PromptRegistry>& registry);

// SceneStaleness of the scenes before the index-th alone, each judged as
// SceneStaleness judges it.
base::Result<StalenessResult> SceneStalenessBefore(const base::Context& ctx, const std::string& root,
                                                   const std::shared_ptr<PromptRegistry>& registry, int64_t index);

// The verdicts on the inputs; without a registry prompt drift is not judged.
StalenessResult SceneStalenessOf(const base::Context& ctx, const std::string& root,
                                 const std::vector<SceneInput>& inputs,
                                 const std::shared_ptr<PromptRegistry>& registry);

// The current prompt of a scene's position, each prompt id loaded once for
// the resolver's lifetime; an empty fingerprint when it cannot be had.
ScenePromptResolverFunc ScenePromptResolver(const base::Context& ctx, std::shared_ptr<PromptRegistry> registry);

// "sceneFirst", "sceneLast" or "scene" for the position.
std::string SceneDomainForIndex(int64_t index, int64_t scenes);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEINPUTS_H_
