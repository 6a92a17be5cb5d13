// The claim sets of stage one: which claim documents (entity, object and
// location appearances, relation candidates, references) of a set of story
// files belong to one scene, whether they are exactly the claim lists of a
// stage-one attempt, whether a scene result may be recorded against the
// current source, and the ledger test that a claim's decision exists. Pure
// over the files and the ledger they are given; safe from several threads.
//
//   base::Result<tolq::stageOneSceneClaimIDs> ids = tolq::sceneClaimIDs(files, scene_id);
//   if (!ids.ok()) return ids.error();
//   if (!ids->match(attempt)) return tolq::Nonconform("attempt omits committed scene claims");
#ifndef TOLQPROTOCOL_STAGEONE_SCENE_CLAIMS_H_
#define TOLQPROTOCOL_STAGEONE_SCENE_CLAIMS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// The claim IDs of one scene, each list ascending.
struct stageOneSceneClaimIDs {
  std::vector<std::string> entity_appearances;    // story/entity/appearance/<id>.json
  std::vector<std::string> object_appearances;    // story/object/appearance/<id>.json
  std::vector<std::string> location_appearances;  // story/location/appearance/<id>.json
  std::vector<std::string> relation_candidates;   // story/relation/candidate/<id>.json
  std::vector<std::string> references;            // story/reference/<id>.json

  // Whether each list equals the attempt's list element by element (an
  // absent list of the attempt is an empty one).
  bool match(const StageOneSceneAttempt& attempt) const;
  // Whether all five lists are empty.
  bool empty() const;
};

// The decoded claim documents of one scene, each list by id.
struct stageOneSceneClaims {
  std::vector<EntityAppearance> entities;
  std::vector<ObjectAppearance> objects;
  std::vector<LocationAppearance> locations;
  std::vector<RelationCandidate> relations;
  std::vector<Reference> references;

  // The IDs of the five lists.
  stageOneSceneClaimIDs ids() const;
};

// Every claim document of files, decoded, validated and grouped by its
// scene, visited in ascending path order. A document that does not decode,
// fails its Validate or is not at its id's path ends the collection,
// wrapping ErrNotConform(): "invalid entity appearance %s", "invalid
// reference %s", "invalid object appearance %s", "invalid location
// appearance %s", "invalid relation candidate %s" (the path).
base::Result<std::map<std::string, stageOneSceneClaims>> sceneClaimIndex(const StoryFileMap& files);

// The claim set of scene_id among files: every claim document is checked,
// whatever its scene, with the errors of sceneClaimIndex.
base::Result<stageOneSceneClaimIDs> sceneClaimIDs(const StoryFileMap& files, std::string_view scene_id);

// Whether a result of scene_id on the text with digest source_hash may be
// recorded over files, wrapping ErrNotConform(): "scene result source
// differs from current Fountain bytes", "scene result needs source-to-scene
// proof: %v", "decode scene projection: %v", the errors of the map's
// agreement with the package files and with the text, "result scene %s is
// not in source map".
base::Error validateStageOneSceneInput(const StoryFileMap& files, std::string_view scene_id,
                                       std::string_view source_hash);

// Whether ledger holds the decision numbered decision_seq of kind
// action_kind on (target_kind, target_id) with a proposal of that kind and
// id and a well-formed source digest; with landing_required, also a
// "landed" outcome of it naming a change of the same action.
bool hasStageOneDecision(const Ledger* ledger, int64_t decision_seq, std::string_view target_kind,
                         std::string_view target_id, std::string_view action_kind, bool landing_required);

// The bytes of path among files; empty when it is absent.
std::string_view storyFileBytes(const StoryFileMap& files, std::string_view path);

// The first action of ledger numbered seq, or null.
const LedgerAction* ledgerActionBySeq(const Ledger& ledger, int64_t seq);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_SCENE_CLAIMS_H_
