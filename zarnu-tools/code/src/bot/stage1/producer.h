// The stage-one scene producer: one recorded extraction attempt of one
// scene, with its refusal of scenes that need no new attempt, the producer
// identity, the observed model call, the presence, classification and
// inference runs of the story ledger, the commit of the attempt with its
// records as one ledger change, the binding of parsed characters, and at
// most one immediate re-run of a failed attempt; a preview that runs the
// same extraction without writing; and the count of scenes still to
// extract. One producer call at a time per command; the library takes the
// package's locks itself.
//
//   base::Result<StageOneScenePublication> p = PublishStageOneSceneClaims(
//       ctx, gate, kinds, root, scene_id, provider, registry, "1.2.0", "abc123");
//   if (base::Is(p.error(), ErrSceneAlreadyExtracted())) { /* skip */ }
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRODUCER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRODUCER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/stageone/completion.h"
#include "tolqprotocol/stageone/inference_runs.h"
#include "zarnu-tools/code/src/bot/stage1/extraction.h"
#include "zarnu-tools/code/src/bot/stage1/failure.h"

namespace tools::bot::stage1 {

// "already has a complete or nonempty extraction for unchanged source".
const base::Error& ErrSceneAlreadyExtracted();

// The result of one producer run.
struct StageOneScenePublication {
  // The committed change of the recorded attempt; empty when none.
  tolq::LedgerChange change;
  std::vector<DroppedRelation> dropped_relations;
  std::vector<DroppedClaim> dropped_claims;
  // Parsed characters bound after the commit.
  int64_t bound = 0;
  // The first attempt's failure when a second one ran.
  std::optional<StageOneFailure> retried;
  // Every observed model call, across both attempts.
  std::vector<StageOneCall> calls;
};

// One recorded attempt and at most one immediate re-run.
base::Result<StageOneScenePublication> PublishStageOneSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                                  StageOneClassifier& classifier,
                                                                  const std::string& root, const std::string& scene_id,
                                                                  std::shared_ptr<providers::Provider> provider,
                                                                  PromptRegistry& registry, const std::string& version,
                                                                  const std::string& commit);

// The same extraction without any write.
base::Result<StageOneScenePublication> PreviewStageOneSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                                  StageOneClassifier& classifier,
                                                                  const std::string& root, const std::string& scene_id,
                                                                  std::shared_ptr<providers::Provider> provider,
                                                                  PromptRegistry& registry);

// How many of scene_ids still need an attempt (unknown and repeated ids
// count each time).
base::Result<int64_t> StageOneScenesToExtract(const base::Context& ctx, const std::string& root,
                                              const std::vector<std::string>& scene_ids);

// Whether the scene's last attempt already settles it for source_hash.
bool alreadyExtracted(const std::string& source_hash, const tolq::StageOneSceneReading& reading);

// One attempt: its publication and error.
using stageOneAttemptFunc = std::function<base::Result<StageOneScenePublication>()>;
// Runs attempt and, for a code marked for a re-run and a live context, once
// more.
base::Result<StageOneScenePublication> retryStageOneScene(const base::Context& ctx, const stageOneAttemptFunc& attempt);

// The failure of an error result, with its publication (Result cannot hold
// both, so the producer's failed runs carry the publication here).
struct StageOnePublishError {
  StageOneScenePublication publication;
};
// The publication an error of the producer carries, or null.
const StageOneScenePublication* PublicationOf(const base::Error& err);

// Test seams of the producer: the ledger publisher of the run appends and
// the clock of the attempt time. Not for concurrent use.
struct stageOneProducerSeams {
  tolq::StageOneLedgerPublisher publish;
  std::function<int64_t()> now_unix;
};
stageOneProducerSeams& producerSeams();

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRODUCER_H_
