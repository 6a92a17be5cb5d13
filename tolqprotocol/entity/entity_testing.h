// Test support of the entity model: every document type of the library
// bound once per process, the entity model's included, and one valid claim
// of each of this folder's kinds on the two-scene story of the claims' test
// support.
//
//   entitytest::BindTypes();
//   tolq::ObjectAppearance door = entitytest::CellarDoor(story);
#ifndef TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_
#define TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_

#include <cstdint>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/stage_one.h"

namespace entitytest {

// Binds the ledger, story, claim and entity document types and the entity
// claim slots (once).
void BindTypes();

// A pending object appearance: "cellar door" on line 3, in the first
// scene's action, with no candidates; its id is "appear_" and n.
tolq::ObjectAppearance CellarDoor(const claimstest::TwoScene& s, uint64_t n = 50);

// A pending relation candidate in the first scene: "Anna" (line 3, from)
// "opens" "cellar door" (line 3, to), with provenance and empty candidate
// lists; its id is "relation_" and n.
tolq::RelationCandidate AnnaOpensDoor(const claimstest::TwoScene& s, uint64_t n = 60);

// A complete stage-one attempt that produced no claims, on the text with
// digest hash.
tolq::StageOneSceneAttempt EmptyAttempt(const std::string& id, const std::string& hash, const std::string& at);

}  // namespace entitytest

#endif  // TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_
