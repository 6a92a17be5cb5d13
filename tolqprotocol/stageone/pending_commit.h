// The pending-extraction commit: one stage-one extraction attempt on one
// scene recorded as one committed change of kind "pendingExtraction", which
// appends the attempt to the scene's result (story/stage1/scene/<id>.json)
// and adds the scene's new claim documents, each "pending" and grounded in
// the current Fountain text, while every committed file stays byte for
// byte. Also the read of every committed claim and the span check the
// extraction runs before it builds a claim. The commit runs under the
// package's exclusive story-transaction lock and refuses a moved base; a
// draft belongs to one thread.
//
//   base::Result<tolq::LedgerChange> c =
//       tolq::CommitPendingExtraction(ctx, draft.get(), scene_id, change_id, attempt);
//   if (!c.ok() && base::Is(c.error(), tolq::ErrWholePackageRefusal())) { /* stop the run */ }
#ifndef TOLQPROTOCOL_STAGEONE_PENDING_COMMIT_H_
#define TOLQPROTOCOL_STAGEONE_PENDING_COMMIT_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "tolq: refused for the whole package, not this scene": wrapped, beside
// ErrNotConform(), by refusals no other scene of the package could escape.
const base::Error& ErrWholePackageRefusal();

// Every committed claim record, each list by id.
struct Extraction {
  std::vector<EntityAppearance> entity_appearances;      // "entityAppearances"
  std::vector<ObjectAppearance> object_appearances;      // "objectAppearances"
  std::vector<LocationAppearance> location_appearances;  // "locationAppearances"
  std::vector<Reference> references;                     // "references"
  std::vector<RelationCandidate> relations;              // "relations"

  static const jsonx::RecordDesc& JsonFields();
};

// Commits attempt on scene_id as change change_id over draft (then marked
// committed). Errors, the first that applies (ErrNotConform() unless
// said): "%w: story-data draft is absent or already committed"; "%w: %w:
// pending extraction needs committed story data" (also
// ErrWholePackageRefusal()); "%w: pending extraction needs a committed scene
// and change ID"; ErrChanged() itself when the committed head is not the
// draft's base; "%w: %w: pending extraction changed existing story data %s"
// (also ErrWholePackageRefusal(), the first such path in ascending order);
// for a new file that is not a grounded, decidable pending claim of the
// scene, "%w: pending extraction may add only pending records for scene %s:
// %s", the two decidability refusals, or the grounding's and evidence's
// errors; validateStageOneSceneInput's; "%w: attempt omits committed scene
// claims"; "%w: scene already has a nonempty or complete extraction attempt
// for unchanged source" and "%w: same-source extraction must retry the
// latest empty attempt" (ErrChanged()); the result's Validate; the
// commit's.
base::Result<LedgerChange> CommitPendingExtraction(const base::Context& ctx, StoryDataDraft* draft,
                                                   std::string_view scene_id, std::string_view change_id,
                                                   const StageOneSceneAttempt& attempt);

// Every committed claim of the package at root, whatever its status. The
// committed read's and the claim reader's errors unchanged.
base::Result<Extraction> ReadExtraction(const base::Context& ctx, const std::string& root);

// The spans of a claim of scene_id on the text with digest source_hash,
// against the Fountain bytes, the projection and the scene source map:
// "%w: scene source map is required" without a map, then the first error
// of the map's ValidateAgainst, ValidateSourceEvidence and the spans'
// scene membership.
base::Error ValidateSceneSourceEvidence(std::string_view fountain, const Story& projection, const SceneSourceMap* map,
                                        std::string_view scene_id, std::string_view source_hash,
                                        const std::vector<SourceSpan>& spans);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_PENDING_COMMIT_H_
