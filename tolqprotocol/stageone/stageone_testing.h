// Test support of the stage-one operations: attempts, and an attempt that
// lists exactly the claims a scene has among some files.
#ifndef TOLQPROTOCOL_STAGEONE_STAGEONE_TESTING_H_
#define TOLQPROTOCOL_STAGEONE_STAGEONE_TESTING_H_

#include <cstdint>
#include <string>

#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/relation/relation_testing.h"

namespace stageonetest {

// A complete attempt "attempt_" n on the text with digest hash that made
// no claims.
tolq::StageOneSceneAttempt Attempt(uint64_t n, const std::string& hash);

// attempt with its five lists set to the scene's claim set among files.
tolq::StageOneSceneAttempt Listing(tolq::StageOneSceneAttempt attempt, const tolq::StoryFileMap& files,
                                   const std::string& scene_id);

// attempt with its entities facet "failed" and a failure.
tolq::StageOneSceneAttempt Failed(tolq::StageOneSceneAttempt attempt);

// The model assertion "edge_" n that accepting the package's candidate
// would write, "Anna" "opens" "cellar door" in the first scene.
tolq::GraphAssertion CandidateAssertion(const relationtest::RelationPackage& pkg, uint64_t n);

// Commits change n putting two blank lines before the text and moving the
// scene source map with it, as a plain commit; with repin, the claims are
// re-pinned first as a re-import would. The test fails on an error.
void CommitShiftedText(const relationtest::RelationPackage& pkg, uint64_t n, bool repin);

}  // namespace stageonetest

#endif  // TOLQPROTOCOL_STAGEONE_STAGEONE_TESTING_H_
