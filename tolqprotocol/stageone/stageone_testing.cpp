/*
 * Builds attempts and a graph assertion, and commits a shifted text, for gtest tests. Listing and
 * Failed take an attempt by value and return the altered copy, so calls nest, as in
 * Failed(Listing(Attempt(1, hash), files, scene)). Errors are reported as gtest failures, not
 * through return values.
 */
#include "tolqprotocol/stageone/stageone_testing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/draft/repin.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/commit_at_base.h"

namespace stageonetest {

tolq::StageOneSceneAttempt Attempt(uint64_t n, const std::string& hash) {
  // The remainder keeps the seconds valid: n = 61 gives second 01, so attempts 60 apart share a
  // time and differ by id.
  return entitytest::EmptyAttempt(tolq::storetest::TestID("attempt_", n), hash,
                                  base::Sprintf("2026-01-04T00:00:%02dZ", static_cast<int>(n % 60)));
}

tolq::StageOneSceneAttempt Listing(tolq::StageOneSceneAttempt attempt, const tolq::StoryFileMap& files,
                                   const std::string& scene_id) {
  base::Result<tolq::stageOneSceneClaimIDs> ids = tolq::sceneClaimIDs(files, scene_id);
  EXPECT_TRUE(ids.ok()) << ids.error().message();
  // The expectation above does not stop the test, so the attempt goes back with its lists
  // unchanged.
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

tolq::GraphAssertion CandidateAssertion(const relationtest::RelationPackage& pkg, uint64_t n) {
  tolq::GraphAssertion a;
  a.schema_version = "2.0.0";
  a.id = tolq::storetest::TestID("edge_", n);
  a.type = "ner_relation";
  a.origin = "llm";
  a.from = pkg.anna();
  a.to = pkg.door();
  a.evidence = std::vector<std::string>{pkg.story().s.scene1};
  a.body.text = R"({"label":"opens"})";
  // Candidate id and provenance come from the same candidate, so the assertion agrees with the
  // record it stands for.
  a.candidate_id = pkg.candidate().id;
  a.provenance = pkg.candidate().provenance;
  return a;
}

// A failed ASSERT returns from this function only; the calling test runs on unless it checks for a
// fatal failure.
void CommitShiftedText(const relationtest::RelationPackage& pkg, uint64_t n, bool repin) {
  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(ctx, pkg.root());
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_FALSE(drafttest::ShiftText(d->get(), "\n\n", 2));
  // Must come before the commit, which takes its files from this same draft.
  if (repin) {
    ASSERT_FALSE(tolq::repinForReimport(ctx, **d));
  }
  base::Result<tolq::LedgerChange> c =
      tolq::commitExistingStoryDataAtBase(ctx, pkg.root(), tolq::plainStoryFiles((*d)->files), (*d)->carried,
                                          (*d)->base_seq, (*d)->observed, drafttest::Change(n, "authoredEdit"));
  ASSERT_TRUE(c.ok()) << c.error().message();
}

}  // namespace stageonetest
