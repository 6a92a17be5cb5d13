// The stage-one completion report on one two-scene package taken through a
// series of commits, the report read after each; the run provenance, a
// bound claim without its landed decision and a commit landing between the
// report's reads.
#include "tolqprotocol/stageone/completion.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/adjudication.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/stageone/stageone_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/commit_at_base.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

using relationtest::RelationPackage;
using stageonetest::Attempt;
using stageonetest::Failed;
using stageonetest::Listing;
using storetest::TestID;
using Reasons = std::vector<std::string>;

const base::Context kCtx = base::Background();

// Commits attempt on scene through a pending-extraction draft; fails the
// test on an error.
void Extract(const RelationPackage& pkg, uint64_t change, const std::string& scene,
             const std::function<StageOneSceneAttempt(const StoryDataDraft&)>& attempt) {
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  // A fatal assertion leaves this helper only; the calling test carries on with its next
  // statement.
  ASSERT_TRUE(d.ok()) << d.error().message();
  // The attempt is built from the open draft, so its text digest and claim list come from the same
  // files the commit starts from.
  base::Result<LedgerChange> c =
      CommitPendingExtraction(kCtx, d->get(), scene, TestID("change_", change), attempt(**d));
  ASSERT_TRUE(c.ok()) << c.error().message();
}

std::string Hash(const StoryDataDraft& d) { return SourceDigest(d.files.at("text.fountain").str()); }

StageOneCompletion Report(const std::string& root) {
  base::Result<StageOneCompletion> r = ReadStageOneCompletion(kCtx, root);
  // A fatal assertion needs a void function, so this one records the failure and returns an empty
  // report, whose blank status matches none of the expected ones.
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : StageOneCompletion{};
}

StageOneCompletion Report(const RelationPackage& pkg) { return Report(pkg.root()); }

Reasons SceneReasons(const StageOneCompletion& r, const std::string& scene) {
  for (const StageOneSceneReading& s : r.scenes) {
    if (s.scene_id == scene) return s.reasons;
  }
  // Keeps a scene absent from the report apart from a scene without reasons, which returns an
  // empty list.
  return {"<no reading>"};
}

// One package goes through all steps, each building on the commits before it, so neither the steps
// nor their change numbers can be reordered freely.
TEST(StageOneCompletion, ReadAfterEachCommit) {
  RelationPackage pkg(false);
  const claimstest::TwoScene& s = pkg.story().s;
  // The second scene loses its only claim, so its attempts can be empty.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files.erase("story/location/appearance/" + s.wall.id + ".json");
  });
  const std::string first_attempt = TestID("attempt_", 1);
  // The commit to make, then what the report must say after it: its status, the reasons of both
  // scenes, and its own reasons.
  struct Step {
    const char* name;
    std::function<void()> commit;
    std::string status;
    Reasons scene1, scene2, report;
  };
  // The two text steps differ in the map. The first renews it with the text, so only the attempts
  // and the first scene's claims go stale; the second changes the text alone, which adds
  // "missingSceneSourceProof" to both scenes. The second scene has no claims and so never shows
  // "staleClaimEvidence".
  const std::vector<Step> steps = {
      {"no results", [] {}, "partial", {"missingResult"}, {"missingResult"}, {}},
      {"a failed facet",
       [&] { Extract(pkg, 4, s.scene2, [](const StoryDataDraft& d) { return Failed(Attempt(1, Hash(d))); }); },
       "failed",
       {"missingResult"},
       {"failedFacet", "incompleteFacet"},
       {}},
      {"pending claims",
       [&] {
         // Lists the claims found in the draft, which keeps "claimSetMismatch" away. The report
         // stays "failed" because the other scene's last attempt still is.
         Extract(pkg, 5, s.scene1,
                 [&](const StoryDataDraft& d) { return Listing(Attempt(2, Hash(d)), d.files, s.scene1); });
       },
       "failed",
       {"pendingClaim"},
       {"failedFacet", "incompleteFacet"},
       {}},
      {"a complete retry",
       [&] {
         // Becomes the scene's last attempt, so the failure before it no longer counts. The report
         // moves from "failed" to "partial", held there by the first scene's pending claims.
         Extract(pkg, 6, s.scene2, [&](const StoryDataDraft& d) {
           StageOneSceneAttempt a = Attempt(3, Hash(d));
           a.retry_of = first_attempt;
           return a;
         });
       },
       "partial",
       {"pendingClaim"},
       {},
       {}},
      {"a new text and scene source map",
       [&] { stageonetest::CommitShiftedText(pkg, 7, false); },
       "partial",
       {"pendingClaim", "staleAttempt", "staleClaimEvidence"},
       {"staleAttempt"},
       {}},
      {"a text the map no longer proves",
       [&] { pkg.Edit(8, [](std::map<std::string, std::string>& f) { f["text.fountain"] += "\nMore.\n"; }); },
       "partial",
       {"missingSceneSourceProof", "pendingClaim", "staleAttempt", "staleClaimEvidence"},
       {"missingSceneSourceProof", "staleAttempt"},
       {}},
      {"a model assertion on a pending candidate",
       [&] {
         // The candidate is still pending, so an assertion for it makes the relation view
         // non-conforming. Neither scene has an accepted relation, which is why only the report
         // names the broken view.
         const GraphAssertion a = stageonetest::CandidateAssertion(pkg, 9);
         pkg.Edit(9, [&](std::map<std::string, std::string>& f) {
           f["graph/assertion/" + a.id + ".json"] = claimstest::Encode(a);
         });
       },
       "partial",
       {"missingSceneSourceProof", "pendingClaim", "staleAttempt", "staleClaimEvidence"},
       {"missingSceneSourceProof", "staleAttempt"},
       {"brokenRelationView"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The commits run here, one per round, not when the table is built; each report therefore sees
    // exactly the steps up to its own.
    step.commit();
    const StageOneCompletion r = Report(pkg);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(SceneReasons(r, s.scene1), step.scene1);
    EXPECT_EQ(SceneReasons(r, s.scene2), step.scene2);
    EXPECT_EQ(r.reasons, step.report);
  }
  const StageOneCompletion last = Report(pkg);
  ASSERT_EQ(last.scenes.size(), 2u);
  // The failed attempt is kept beside its retry, though only the retry was judged.
  EXPECT_EQ(last.scenes[1].attempts.size(), 2u);
  // The digest follows the text as last edited, not the one the attempts recorded.
  EXPECT_EQ(last.source_hash, SourceDigest(pkg.Committed("text.fountain")));

  // An index without scenes: "partial", no readings.
  pkg.Edit(10, [](std::map<std::string, std::string>& f) {
    StoryIndex index;
    ASSERT_FALSE(jsonx::Unmarshal(f["story/story.json"], &index));
    // Results and claims stay in the package; the report walks the index, so it reads none of
    // them.
    index.scenes.clear();
    f["story/story.json"] = claimstest::Encode(index);
  });
  const StageOneCompletion empty = Report(pkg);
  EXPECT_EQ(empty.status, "partial");
  EXPECT_TRUE(empty.scenes.empty());
}

// Both attempts name the same provider and model; they differ in whether they name the ledger run
// that accounts for the call.
TEST(StageOneCompletion, RunProvenance) {
  RelationPackage pkg(false);
  const claimstest::TwoScene& s = pkg.story().s;
  // Without its only claim the second scene has nothing pending, so a provenance failure would be
  // the one reason left to show.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files.erase("story/location/appearance/" + s.wall.id + ".json");
  });
  LedgerRun run;
  run.id = TestID("run_", 5);
  run.at = "2026-01-03T00:00:00Z";
  run.producer = "zarnu-tools";
  run.provider = "stand-in";
  run.model = "judge-1";
  run.calls = 1;  // no producer version: any attempt version matches
  pkg.AddRun(run);
  Extract(pkg, 4, s.scene1, [&](const StoryDataDraft& d) {
    StageOneSceneAttempt a = Listing(Attempt(1, Hash(d)), d.files, s.scene1);
    a.producer.provider = "stand-in";
    a.producer.model = "judge-1";  // but no run
    return a;
  });
  Extract(pkg, 5, s.scene2, [&](const StoryDataDraft& d) {
    StageOneSceneAttempt a = Attempt(2, Hash(d));
    a.producer.provider = "stand-in";
    a.producer.model = "judge-1";
    // The id alone would not do: the run's producer, provider and model must equal the attempt's
    // tool, provider and model too.
    a.producer.ledger_run_id = run.id;
    return a;
  });
  const StageOneCompletion r = Report(pkg);
  // "pendingClaim" comes from the claims this attempt lists; the second scene's empty list shows
  // that its run was matched.
  EXPECT_EQ(SceneReasons(r, s.scene1), (Reasons{"missingRunProvenance", "pendingClaim"}));
  EXPECT_EQ(SceneReasons(r, s.scene2), Reasons{});
}

TEST(StageOneCompletion, ABoundClaimWithoutALandedAcceptIsUnadjudicated) {
  RelationPackage pkg(true);  // "Anna" bound at a sequence number that is no accept
  Extract(pkg, 3, pkg.story().s.scene1,
          [&](const StoryDataDraft& d) { return Listing(Attempt(1, Hash(d)), d.files, pkg.story().s.scene1); });
  const Reasons reasons = SceneReasons(Report(pkg), pkg.story().s.scene1);
  // Looks for the one reason and leaves room for others, since the bound claim is also tested for
  // its character and name.
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "missingAdjudication"), reasons.end());
  EXPECT_TRUE(std::is_sorted(reasons.begin(), reasons.end()));
}

TEST(StageOneCompletion, RelationVerdicts) {
  // Accepted and current: listed; with the relation view broken: unlinked.
  RelationPackage accepted(true);
  ASSERT_TRUE(AcceptRelationCandidate(kCtx, accepted.root(), accepted.Acceptance(3)).ok());
  const std::string scene = accepted.story().s.scene1;
  Extract(accepted, 4, scene, [&](const StoryDataDraft& d) { return Listing(Attempt(1, Hash(d)), d.files, scene); });
  StageOneCompletion r = Report(accepted);
  // Stops the test before the indexing below if the report came back empty.
  ASSERT_EQ(r.scenes.size(), 2u);
  EXPECT_EQ(r.scenes[0].accepted_relation_ids, (Reasons{accepted.candidate().id}));
  EXPECT_TRUE(r.reasons.empty());
  GraphCorrection stray;
  stray.schema_version = "tolq.graph-correction.v1";
  stray.previous_assertion_id = TestID("edge_", 97);
  stray.kind = "retract";
  stray.action_seq = 1;
  // The edit adds one correction file and leaves the candidate as it was. The view fails as a
  // whole, so the accepted relation drops out of its list although nothing about it changed.
  accepted.Edit(5, [&](std::map<std::string, std::string>& f) {
    f["graph/correction/" + stray.previous_assertion_id + ".json"] = claimstest::Encode(stray);
  });
  r = Report(accepted);
  EXPECT_EQ(r.reasons, Reasons{"brokenRelationView"});
  const Reasons reasons = SceneReasons(r, scene);
  // The scene carries both: the first because it has an accepted relation, the second for that
  // relation itself. Other reasons may stand beside them.
  for (const char* want : {"brokenRelationView", "unlinkedAcceptedRelation"}) {
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), want), reasons.end()) << want;
  }
  EXPECT_TRUE(r.scenes[0].accepted_relation_ids.empty());

  // Refused by a person's "refuse": listed as refused, accounted for.
  RelationPackage refused(false);
  ASSERT_TRUE(AdjudicateRelationCandidate(kCtx, refused.root(), refused.Verdict(3, "refused")).ok());
  // The scene id taken from the first package fits here too, since both packages are built on the
  // same story.
  Extract(refused, 4, scene, [&](const StoryDataDraft& d) { return Listing(Attempt(1, Hash(d)), d.files, scene); });
  r = Report(refused);
  // The refusal is listed but gives no reason, as its decision is in the ledger.
  EXPECT_EQ(r.scenes[0].refused_claim_ids, (Reasons{refused.candidate().id}));
  EXPECT_EQ(SceneReasons(r, scene), Reasons{"pendingClaim"});  // Anna and "She" still wait
}

TEST(StageOneCompletion, ABrokenObjectOccurrenceView) {
  decisiontest::Package pkg;
  // Binds the object first, because the occurrence view matters only for bound objects; the files
  // are read afterwards so that the record decoded below carries the bind and its sequence number.
  ASSERT_TRUE(
      AdjudicateObjectAppearance(kCtx, pkg.root(), pkg.Object(pkg.cellar.id, "bound", "existing", pkg.door)).ok());
  // A place whose location decision the ledger does not hold.
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(kCtx, pkg.root());
  ASSERT_TRUE(data.ok());
  std::map<std::string, std::string> files = data->files;
  const std::string path = "story/object/appearance/" + pkg.cellar.id + ".json";
  ObjectAppearance cellar;
  ASSERT_FALSE(jsonx::Unmarshal(files[path], &cellar));
  // The place cites the sequence number of the object's own bind, which is not a location
  // decision, and so the occurrence view refuses it.
  cellar.appearance_location = ObjectAppearanceLocation{"scene-heading", pkg.garden, "", {}, cellar.decision_seq};
  files[path] = claimstest::Encode(cellar);
  ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(kCtx, pkg.root(), files, {}, std::nullopt, 0, {},
                                                              drafttest::Change(20, "authoredEdit"), nullptr)
                  .ok());
  const StageOneCompletion r = Report(pkg.root());
  EXPECT_EQ(r.status, "partial");
  // Exact equality also shows that the relation view is unaffected: each view fails on its own.
  EXPECT_EQ(r.reasons, Reasons{"brokenObjectOccurrenceView"});
}

TEST(StageOneCompletion, ACommitBetweenTheReadsIsRefused) {
  RelationPackage pkg(false);
  // The hook runs after both views and before the last read, so the first and last reads see
  // different heads. One added newline is enough, as sequence numbers are compared and not
  // contents.
  base::Result<StageOneCompletion> r = readStageOneCompletionWith(kCtx, pkg.root(), [&] {
    pkg.Edit(3, [](std::map<std::string, std::string>& f) { f["text.fountain"] += "\n"; });
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  // The text before the last colon belongs to ErrChanged(), which the report wraps; the part after
  // it is the report's own.
  EXPECT_EQ(r.error().message(),
            "tolq: document changed since it was loaded: story state changed during Stage 1 completion read");
}

}  // namespace
}  // namespace tolq
