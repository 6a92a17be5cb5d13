#include "tolqprotocol/stageone/stageone_testing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace stageonetest {

tolq::StageOneSceneAttempt Attempt(uint64_t n, const std::string& hash) {
  return entitytest::EmptyAttempt(tolq::storetest::TestID("attempt_", n), hash,
                                  base::Sprintf("2026-01-04T00:00:%02dZ", static_cast<int>(n % 60)));
}

tolq::StageOneSceneAttempt Listing(tolq::StageOneSceneAttempt attempt, const tolq::StoryFileMap& files,
                                   const std::string& scene_id) {
  base::Result<tolq::stageOneSceneClaimIDs> ids = tolq::sceneClaimIDs(files, scene_id);
  EXPECT_TRUE(ids.ok()) << ids.error().message();
  if (!ids.ok()) return attempt;
  attempt.entity_appearance_ids = ids->entity_appearances;
  attempt.object_appearance_ids = ids->object_appearances;
  attempt.location_appearance_ids = ids->location_appearances;
  attempt.relation_candidate_ids = ids->relation_candidates;
  attempt.reference_ids = ids->references;
  return attempt;
}

tolq::StageOneSceneAttempt Failed(tolq::StageOneSceneAttempt attempt) {
  attempt.facets.entities = "failed";
  attempt.failure = tolq::StageOneSceneFailure{"timeout", "the model did not answer", true, std::nullopt};
  return attempt;
}

}  // namespace stageonetest
