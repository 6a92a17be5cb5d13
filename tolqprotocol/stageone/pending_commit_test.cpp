// The pending-extraction commit on a committed two-scene package: what one
// commit writes, each refusal with nothing written, a moved head, the
// same-source retry rule; and the committed claim read.
#include "tolqprotocol/stageone/pending_commit.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/stageone/stageone_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using relationtest::RelationPackage;
using stageonetest::Attempt;
using stageonetest::Failed;
using stageonetest::Listing;
using storetest::TestID;

const base::Context kCtx = base::Background();

// Reads the package anew, so a draft begun after a commit has that commit as its base.
std::unique_ptr<StoryDataDraft> Begin(const RelationPackage& pkg) {
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? std::move(*d) : nullptr;
}

// The digest of the draft's own Fountain text, which an attempt must carry as source_hash to be
// accepted.
std::string Hash(const StoryDataDraft& d) { return SourceDigest(d.files.at("text.fountain").str()); }

std::string ObjectPath(const ObjectAppearance& a) { return "story/object/appearance/" + a.id + ".json"; }

// Folds success into "ok", so one comparison checks either the outcome or the exact refusal text.
std::string Message(const base::Result<LedgerChange>& r) { return r.ok() ? "ok" : r.error().message(); }

StageOneSceneResult Result(const RelationPackage& pkg, const std::string& scene) {
  StageOneSceneResult r;
  // Unmarshal returns an error that is false when decoding succeeded, hence EXPECT_FALSE.
  EXPECT_FALSE(jsonx::Unmarshal(pkg.Committed("story/stage1/scene/" + scene + ".json"), &r));
  return r;
}

// Follows one scene from no result to a first complete attempt, then tries the used draft again
// and a second attempt on the same text.
TEST(PendingExtractionCommit, AddsTheClaimsAndStartsTheResult) {
  RelationPackage pkg(false);
  const std::string scene = pkg.story().s.scene1;
  std::unique_ptr<StoryDataDraft> d = Begin(pkg);
  ObjectAppearance door = entitytest::CellarDoor(pkg.story().s);
  door.proposed_object_id = pkg.door();  // no candidates, but a proposed object: decidable
  d->files[ObjectPath(door)] = claimstest::Encode(door);
  // Built after the door is put in the draft, so that the attempt lists it. Listed earlier, the
  // door would be left out and the commit would refuse the attempt for omitting a scene claim.
  const StageOneSceneAttempt attempt = Listing(Attempt(1, Hash(*d)), d->files, scene);
  ASSERT_EQ(attempt.object_appearance_ids, (std::vector<std::string>{door.id}));
  // Kept to show below that a claim committed earlier comes through byte for byte.
  const std::string candidate_before = pkg.Committed(relationtest::CandidatePath(pkg.candidate().id));

  base::Result<LedgerChange> c = CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 3), attempt);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->kind, "pendingExtraction");
  EXPECT_EQ(c->actor, "zarnu-tools");
  EXPECT_EQ(c->at, attempt.at);
  // The returned change is the one the ledger recorded, not merely the request.
  EXPECT_EQ(pkg.ReadLedger().changes.back(), *c);
  EXPECT_EQ(pkg.Committed(ObjectPath(door)), claimstest::Encode(door));
  EXPECT_EQ(pkg.Committed(relationtest::CandidatePath(pkg.candidate().id)), candidate_before);
  const StageOneSceneResult result = Result(pkg, scene);
  ASSERT_EQ(result.attempts.size(), 1u);
  EXPECT_EQ(result.attempts[0].id, attempt.id);
  EXPECT_TRUE(result.attempts[0].retry_of.empty());

  // The fresh change id makes no difference: the draft is already marked committed, and that is
  // tested first.
  EXPECT_EQ(Message(CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 4), attempt)),
            "tolq: document does not conform: story-data draft is absent or already committed");

  // Another attempt on the same source after a complete one is refused.
  std::unique_ptr<StoryDataDraft> again = Begin(pkg);
  // The attempt is correctly chained to the first one, so the chaining rule cannot be what refuses
  // it. The cause is that the earlier attempt is complete and the scene already has claims.
  StageOneSceneAttempt next = Listing(Failed(Attempt(2, Hash(*again))), again->files, scene);
  next.retry_of = attempt.id;
  base::Result<LedgerChange> r = CommitPendingExtraction(kCtx, again.get(), scene, TestID("change_", 5), next);
  EXPECT_EQ(Message(r),
            "tolq: document changed since it was loaded: scene already has a nonempty or complete extraction "
            "attempt for unchanged source");
}

// Each case starts from a new draft and a matching attempt, then spoils one thing, so the expected
// message points at a single rule.
TEST(PendingExtractionCommit, Refusals) {
  RelationPackage pkg(false);
  const claimstest::TwoScene& s = pkg.story().s;
  const std::string bad = "tolq: document does not conform: ";
  struct Case {
    const char* name;
    std::string scene;
    // May alter the draft, the attempt or the change id, all passed by reference; a case touches
    // just the one it is about.
    std::function<void(StoryDataDraft&, StageOneSceneAttempt&, std::string&)> change;
    std::string message;
    // True where the refusal must also match ErrWholePackageRefusal(), which tells a caller to
    // stop the run.
    bool whole_package = false;
  };
  ObjectAppearance door = entitytest::CellarDoor(s);
  // A candidate makes the door decidable, so in the second scene's case the scene mismatch is what
  // refuses it.
  door.candidate_object_ids = std::vector<std::string>{pkg.door()};
  EntityAppearance bound = s.anna;
  // The new id gives the copy its own path. Under the original id it would alter a committed file
  // and be refused by the base comparison instead.
  bound.id = TestID("appear_", 70);
  bound.status = "bound";
  bound.character_id = pkg.anna();
  bound.decision_seq = 1;
  const std::string bound_path = "story/entity/appearance/" + bound.id + ".json";
  // Left without a candidate or a proposed object, unlike the door above.
  ObjectAppearance undecidable = entitytest::CellarDoor(s, 71);
  const std::string scene_doc = "story/scene/" + s.scene1 + "/scene.json";
  const std::vector<Case> cases = {
      {"a bound claim", s.scene1,
       [&](StoryDataDraft& d, StageOneSceneAttempt&, std::string&) { d.files[bound_path] = claimstest::Encode(bound); },
       bad + "pending extraction may add only pending records for scene " + s.scene1 + ": " + bound_path},
      {"a claim of another scene", s.scene2,
       [&](StoryDataDraft& d, StageOneSceneAttempt&, std::string&) {
         d.files[ObjectPath(door)] = claimstest::Encode(door);
       },
       bad + "pending extraction may add only pending records for scene " + s.scene2 + ": " + ObjectPath(door)},
      {"an undecidable object", s.scene1,
       [&](StoryDataDraft& d, StageOneSceneAttempt&, std::string&) {
         d.files[ObjectPath(undecidable)] = claimstest::Encode(undecidable);
       },
       bad + "pending object appearance " + undecidable.id +
           " has no candidate and no proposed object, so no verdict could decide it"},
      {"a rewritten scene document", s.scene1,
       [&](StoryDataDraft& d, StageOneSceneAttempt&, std::string&) {
         // One trailing space leaves the JSON's meaning as it was. It is still refused, because
         // committed files are compared by bytes.
         d.files[scene_doc] = d.files.at(scene_doc).str() + " ";
       },
       bad + "tolq: refused for the whole package, not this scene: pending extraction changed existing story data " +
           scene_doc,
       true},
      {"an attempt that omits a committed claim", s.scene1,
       [&](StoryDataDraft&, StageOneSceneAttempt& a, std::string&) { a.reference_ids = std::vector<std::string>{}; },
       bad + "attempt omits committed scene claims"},
      {"an attempt on another text", s.scene1,
       [&](StoryDataDraft&, StageOneSceneAttempt& a, std::string&) { a.source_hash = SourceDigest("older text"); },
       bad + "scene result source differs from current Fountain bytes"},
      {"a malformed change id", s.scene1,
       [&](StoryDataDraft&, StageOneSceneAttempt&, std::string& id) { id = "change_1"; },
       bad + "pending extraction needs a committed scene and change ID"},
  };
  const size_t changes = pkg.ReadLedger().changes.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<StoryDataDraft> d = Begin(pkg);
    // Made before the case's change, so a file the case adds is not listed in the attempt. The
    // expected message still appears, because new files are checked before the attempt's lists.
    StageOneSceneAttempt attempt = Listing(Attempt(1, Hash(*d)), d->files, c.scene);
    std::string change_id = TestID("change_", 3);
    c.change(*d, attempt, change_id);
    base::Result<LedgerChange> r = CommitPendingExtraction(kCtx, d.get(), c.scene, change_id, attempt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    // Holds for the whole-package case too, since that refusal wraps both sentinels.
    EXPECT_TRUE(base::Is(r.error(), ErrNotConform()));
    EXPECT_EQ(base::Is(r.error(), ErrWholePackageRefusal()), c.whole_package);
    EXPECT_FALSE(d->committed);
  }
  // The ledger is as long as before the loop, so none of the refused calls added a change.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), changes);
}

// The head moves between beginning the draft and committing it.
TEST(PendingExtractionCommit, AMovedHeadIsTheChangedError) {
  RelationPackage pkg(false);
  std::unique_ptr<StoryDataDraft> d = Begin(pkg);
  const StageOneSceneAttempt attempt = Listing(Attempt(1, Hash(*d)), d->files, pkg.story().s.scene1);
  // Assigning the file to itself is enough for this test: the refusal rests on the head's sequence
  // number and comes before files are compared.
  pkg.Edit(
      3, [](std::map<std::string, std::string>& files) { files["graph/context.json"] = files["graph/context.json"]; });
  base::Result<LedgerChange> r =
      CommitPendingExtraction(kCtx, d.get(), pkg.story().s.scene1, TestID("change_", 4), attempt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  // The bare sentinel text, with no sentence after it, sets this apart from the retry refusals
  // that wrap the same error.
  EXPECT_EQ(r.error().message(), "tolq: document changed since it was loaded");
}

// Walks the retry rule on one unchanged text: a failed empty attempt, an unchained one refused, a
// chained one accepted, then a further one refused.
TEST(PendingExtractionCommit, SameSourceRetryOfAFailedEmptyAttempt) {
  RelationPackage pkg(false);
  const std::string scene = pkg.story().s.scene2;
  // The second scene loses its only claim, so a failed attempt leaves it empty.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files.erase("story/location/appearance/" + pkg.story().s.wall.id + ".json");
  });
  std::unique_ptr<StoryDataDraft> d = Begin(pkg);
  const StageOneSceneAttempt failed = Failed(Attempt(1, Hash(*d)));
  ASSERT_EQ(Message(CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 4), failed)), "ok");

  // The previous draft is marked committed and its base is now behind the head, so a new one is
  // needed.
  d = Begin(pkg);
  // Has no retry_of, although the scene already has an attempt on this text.
  StageOneSceneAttempt unchained = Attempt(2, Hash(*d));
  EXPECT_EQ(Message(CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 5), unchained)),
            "tolq: document changed since it was loaded: same-source extraction must retry the latest empty attempt");

  // Uses the same draft again. The refusal above came before the result was staged, so the draft
  // is still unchanged and uncommitted.
  StageOneSceneAttempt retry = Attempt(3, Hash(*d));
  retry.retry_of = failed.id;
  ASSERT_EQ(Message(CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 6), retry)), "ok");
  const StageOneSceneResult result = Result(pkg, scene);
  // Attempts 1 and 3; the refused attempt 2 left no trace.
  ASSERT_EQ(result.attempts.size(), 2u);
  EXPECT_EQ(result.attempts[1].retry_of, failed.id);

  d = Begin(pkg);
  StageOneSceneAttempt third = Attempt(4, Hash(*d));
  // Correctly chained to the latest attempt, yet refused: that attempt listed no claims but was
  // complete, and an empty complete attempt closes the text to retries.
  third.retry_of = retry.id;
  base::Result<LedgerChange> r = CommitPendingExtraction(kCtx, d.get(), scene, TestID("change_", 7), third);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  EXPECT_EQ(r.error().message(),
            "tolq: document changed since it was loaded: scene already has a nonempty or complete extraction attempt "
            "for unchanged source");
}

// The read returns bound claims beside pending ones, whereas the commit accepts only pending ones
// as new files.
TEST(PendingExtractionCommit, ReadExtractionGivesEveryStatus) {
  RelationPackage pkg(true);
  base::Result<Extraction> e = ReadExtraction(kCtx, pkg.root());
  ASSERT_TRUE(e.ok()) << e.error().message();
  ASSERT_EQ(e->entity_appearances.size(), 1u);
  EXPECT_EQ(e->entity_appearances[0].status, "bound");
  ASSERT_EQ(e->references.size(), 1u);
  EXPECT_EQ(e->references[0].status, "pending");
  EXPECT_EQ(e->location_appearances.size(), 1u);
  ASSERT_EQ(e->relations.size(), 1u);
  EXPECT_EQ(e->relations[0].id, pkg.candidate().id);
}

TEST(PendingExtractionCommit, SceneSourceEvidenceOfSpans) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  const std::string text = s.files.at("text.fountain").str();
  Story projection;
  ASSERT_FALSE(jsonx::Unmarshal(s.files.at("story/screenplay.json").str(), &projection));
  SceneSourceMap map;
  ASSERT_FALSE(jsonx::Unmarshal(s.files.at("story/scene-source.json").str(), &map));
  const std::vector<SourceSpan> spans = s.she.Spans();
  // An error that converts to false means the spans were accepted.
  EXPECT_FALSE(ValidateSceneSourceEvidence(text, projection, &map, s.scene1, SourceDigest(text), spans));
  EXPECT_EQ(ValidateSceneSourceEvidence(text, projection, nullptr, s.scene1, SourceDigest(text), spans).message(),
            "tolq: document does not conform: scene source map is required");
  // The same spans and text under the other scene's id fail on scene membership.
  EXPECT_TRUE(ValidateSceneSourceEvidence(text, projection, &map, s.scene2, SourceDigest(text), spans));
  // The scene is right here, but the digest belongs to another text.
  EXPECT_TRUE(ValidateSceneSourceEvidence(text, projection, &map, s.scene1, SourceDigest("x"), spans));
}

}  // namespace
}  // namespace tolq
