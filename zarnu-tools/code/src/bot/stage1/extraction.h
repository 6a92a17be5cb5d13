// The claim extraction of one scene: its committed inputs read and checked
// against each other, its numbered lines and evidence clauses rendered into
// the claim prompt, one model call, the reply decoded and grounded into
// pending records, retyped by the classifier and gated by the presence
// check, every relation candidate stamped with the call's provenance; and
// the staging of those records into a story-data draft. Writes nothing
// itself; one extraction runs on the caller's thread.
//
//   base::Result<PendingSceneClaims> c = ExtractPendingSceneClaims(ctx, gate, kinds, root, scene, provider, reg);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EXTRACTION_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EXTRACTION_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"

namespace tools::bot::stage1 {

// The prompt of the job "stage1-scene-claims" ("scene-stage1-claims").
const std::string& stageOnePromptID();
// The prompt version recorded with every attempt and candidate.
inline constexpr std::string_view kStageOnePromptVersion = "v9";

// The scene as the claim prompt sees it.
struct claimScene {
  tolq::SceneSourceEntry entry;
  std::vector<claimLine> lines;
  std::string location_id;
};

// SCENE_TEXT: the heading, then "%d: %s\n" per line in reader text.
std::string claimSceneText(const claimScene& scene);
// KNOWN_ENTITIES: the screenplay's character and location names.
std::string claimKnownEntities(const tolq::Story& story);

// The rendered claim prompt.
struct claimPrompt {
  std::string system;
  std::string user;
  std::string schema;
};
base::Result<claimPrompt> renderClaimPrompt(const base::Context& ctx, PromptRegistry& registry,
                                            const tolq::Story& story, const claimScene& scene);

// The extraction of one scene through provider (one call).
base::Result<PendingSceneClaims> ExtractPendingSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                           StageOneClassifier& classifier, const std::string& root,
                                                           const std::string& scene_id,
                                                           std::shared_ptr<providers::Provider> provider,
                                                           PromptRegistry& registry);

// Stages every record of claims into draft by its id.
base::Error StagePendingSceneClaims(const base::Context& ctx, tolq::StoryDataDraft* draft,
                                    const PendingSceneClaims* claims);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EXTRACTION_H_
