// The stage-one completion report of a package: for every scene of the
// story index, whether its latest extraction attempt is complete, current
// and fully adjudicated, and if not, the reasons. Computed from the
// committed story data alone (two committed reads around the current
// relation and object-occurrence views, which must see the same head);
// writes nothing. Safe from several threads and processes.
//
//   base::Result<tolq::StageOneCompletion> r = tolq::ReadStageOneCompletion(ctx, root);
//   if (r.ok() && r->status == "complete") { ... }
#ifndef TOLQPROTOCOL_STAGEONE_COMPLETION_H_
#define TOLQPROTOCOL_STAGEONE_COMPLETION_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/entity/stage_one.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "complete", "partial" or "failed".
using StageOneCompletionStatus = std::string;

struct StageOneSceneReading {
  std::string scene_id;                             // "sceneId"
  StageOneCompletionStatus status;                  // "status"
  std::vector<std::string> reasons;                 // "reasons": ascending, each once
  std::vector<StageOneSceneAttempt> attempts;       // "attempts": stored order; omitted without a result
  std::vector<std::string> unresolved_claim_ids;    // "unresolvedClaimIds"
  std::vector<std::string> refused_claim_ids;       // "refusedClaimIds"
  std::vector<std::string> accepted_relation_ids;   // "acceptedRelationIds": in the current relation view
  std::vector<std::string> retracted_relation_ids;  // "retractedRelationIds": retracted by corrections

  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneCompletion {
  StageOneCompletionStatus status;           // "status"
  std::vector<std::string> reasons;          // "reasons": "brokenRelationView", "brokenObjectOccurrenceView"
  std::string source_hash;                   // "sourceHash": SourceDigest of the committed text.fountain
  std::vector<StageOneSceneReading> scenes;  // "scenes": in story index order

  static const jsonx::RecordDesc& JsonFields();
};

// The report of the package at path. Errors end the call (no report): the
// committed reads' unchanged; a view's error other than ErrNotConform()
// unchanged (non-conformance of a view becomes the reason
// "brokenRelationView" or "brokenObjectOccurrenceView"); "%w: story state
// changed during Stage 1 completion read" (ErrChanged()) when the head
// moved between the first and the last read; "decode story index: %v" and
// the index's validation error; "invalid Stage 1 scene result %s" (scene
// id); the scene claim set's errors.
base::Result<StageOneCompletion> ReadStageOneCompletion(const base::Context& ctx, const std::string& path);

// ReadStageOneCompletion calling between_reads (when set) after the views
// and before the last committed read; a test lands a commit there.
base::Result<StageOneCompletion> readStageOneCompletionWith(const base::Context& ctx, const std::string& path,
                                                            const std::function<void()>& between_reads);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_COMPLETION_H_
