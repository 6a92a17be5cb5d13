// Bind corrections of automatic binds: the ledger records, the profiles of
// both characters, references, the refusals, and the veto the correction
// leaves for a later automatic proposal of the same bind.
#include "tolqprotocol/edits/bind_correction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/reference_verdict.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using editstest::kAt;
using editstest::TestID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A profile's appearances as "scene/origin".
std::vector<std::string> Scenes(const CharacterProfile& p) {
  std::vector<std::string> out;
  for (const SceneAppearance& a : p.appearances) out.push_back(a.scene_id + "/" + a.origin);
  return out;
}

// Every test starts with the "Anna" appearance bound to BOB by an automatic verdict, which is the
// state a correction needs. bind_ keeps that acceptance's number and proposal for comparison with
// what the split records.
class BindCorrectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    bind_ = editstest::BindAnnaToBob(pkg_);
    ASSERT_GT(bind_.accept_seq, 0);
  }

  // The note is fixed so that a test can look for it on the split; the change id is drawn anew on
  // each call, so one test may correct twice.
  base::Result<LedgerChange> Correct(const std::string& record, const std::string& to) {
    return CorrectCharacterBind(base::Background(), pkg_.root(), record, to, "ana", kAt, pkg_.NextChangeID(),
                                "not him");
  }

  // A second pending appearance in scene 1, on "old cellar door".
  std::string AddDoor() { return editstest::AddPendingAppearance(pkg_, 8, 15, 30, "Door"); }

  editstest::Package pkg_;
  editstest::AutomaticBind bind_;
};

TEST_F(BindCorrectionTest, ToANewCharacterCreatesItAndMovesTheScene) {
  const claimstest::TwoScene& s = pkg_.story();
  // Shows that the bind gave BOB the scene, so that the empty list further down means the
  // correction took it away.
  ASSERT_THAT(Scenes(pkg_.Read<CharacterProfile>(s.bob)), ElementsAre(s.scene1 + "/described"));
  const std::string anna = TestID("character_", 5);
  // The split, the change and its outcome take the next three numbers in that order: with 9 as the
  // highest, they are 10, 11 and 12.
  const int64_t highest = pkg_.ReadLedger().outcomes.back().seq;
  base::Result<LedgerChange> c = Correct(s.anna.id, anna);
  ASSERT_TRUE(c.ok()) << c.error().message();

  const Ledger ledger = pkg_.ReadLedger();
  const LedgerAction& split = ledger.actions.back();
  EXPECT_EQ(split.seq, highest + 1);
  EXPECT_EQ(split.kind, "split");
  EXPECT_EQ(split.actor_type, "person");
  EXPECT_EQ(split.target, (LedgerActionTarget{"entity", s.anna.id}));
  EXPECT_EQ(split.proposal, bind_.proposal);
  EXPECT_EQ(split.note, "not him");
  EXPECT_EQ(c->seq, highest + 2);
  EXPECT_EQ(c->kind, "identityCorrection");
  EXPECT_EQ(c->action_seq, split.seq);
  EXPECT_EQ(ledger.outcomes.back().seq, highest + 3);
  EXPECT_EQ(ledger.outcomes.back().status, "landed");

  const EntityAppearance record = pkg_.Read<EntityAppearance>(s.anna.id);
  EXPECT_EQ(record.character_id, anna);
  EXPECT_EQ(record.decision_seq, split.seq);
  EXPECT_EQ(record.status, "bound");
  const CharacterProfile created = pkg_.Read<CharacterProfile>(anna);
  EXPECT_EQ(created.id, anna);
  // The name comes from the record, as the call gives nothing but an id for the new character.
  EXPECT_EQ(created.name, "Anna");
  EXPECT_THAT(Scenes(created), ElementsAre(s.scene1 + "/described"));
  EXPECT_THAT(pkg_.Read<StoryIndex>("").characters, ElementsAre(s.bob, anna));
  EXPECT_THAT(Scenes(pkg_.Read<CharacterProfile>(s.bob)), IsEmpty());
  // The new character gets no registry name. The loop goes through all entries, so a name
  // registered under some key other than "anna" would show up too.
  for (const auto& [key, entry] : pkg_.Read<CharacterRegistry>("").names) EXPECT_NE(entry.character_id, anna) << key;

  // The record's decision is now a person's split: no second correction.
  base::Result<LedgerChange> again = Correct(s.anna.id, s.bob);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "tolq: document does not conform: a bind correction needs the original automatic acceptance");
}

// Another bound appearance of BOB in the scene keeps his "described" scene.
TEST_F(BindCorrectionTest, TheOldCharacterKeepsASceneAnotherBindHolds) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string door = AddDoor();
  // The door has to be bound before the correction, since a pending appearance would not hold the
  // scene. Both records lie in scene 1, so the scan for another bound appearance finds this one
  // and leaves BOB's profile alone.
  ASSERT_GT(editstest::SystemBind(pkg_, door, s.bob).accept_seq, 0);
  base::Result<LedgerChange> c = Correct(s.anna.id, TestID("character_", 5));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_THAT(Scenes(pkg_.Read<CharacterProfile>(s.bob)), ElementsAre(s.scene1 + "/described"));
}

TEST_F(BindCorrectionTest, AReferenceMovesWithoutScenes) {
  const claimstest::TwoScene& s = pkg_.story();
  // The actor type "system" makes this an automatic acceptance; with "person" the correction would
  // be refused.
  ReferenceAdjudication adj{s.she.id, "bound", s.bob, "zarnu-tools", "system", kAt, pkg_.NextChangeID(), ""};
  base::Result<LedgerChange> bound = AdjudicateReference(base::Background(), pkg_.root(), adj);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  // Read after the reference is bound, so the comparison at the end covers the correction alone.
  const std::vector<std::string> before = Scenes(pkg_.Read<CharacterProfile>(s.bob));
  const std::string anna = TestID("character_", 5);
  base::Result<LedgerChange> c = Correct(s.she.id, anna);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(pkg_.ReadLedger().actions.back().target, (LedgerActionTarget{"reference", s.she.id}));
  EXPECT_EQ(pkg_.Read<Reference>(s.she.id).referent_id, anna);
  // The profile exists, created for the move, but is empty of scenes because a reference hands no
  // appearance to it.
  EXPECT_THAT(Scenes(pkg_.Read<CharacterProfile>(anna)), IsEmpty());
  EXPECT_EQ(Scenes(pkg_.Read<CharacterProfile>(s.bob)), before);
}

TEST_F(BindCorrectionTest, Refusals) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string changed = "tolq: document changed since it was loaded: ";
  const std::string nonconform = "tolq: document does not conform: ";
  struct Case {
    std::string record, to, actor, at, want;
  };
  // The first four are stopped before a draft is opened: by the record id, the character id, the
  // blank actor and the time. The other three need the package: a target equal to the present
  // character, a well-formed id with no appearance file, and a reference that this test has not
  // bound.
  const std::vector<Case> cases = {
      {"scene_01", TestID("character_", 5), "ana", kAt, nonconform + "invalid bind correction identity or actor"},
      {s.anna.id, "location_01", "ana", kAt, nonconform + "invalid bind correction identity or actor"},
      {s.anna.id, TestID("character_", 5), "  ", kAt, nonconform + "invalid bind correction identity or actor"},
      {s.anna.id, TestID("character_", 5), "ana", "now", nonconform + "bind correction time is not RFC 3339"},
      {s.anna.id, s.bob, "ana", kAt, changed + "the record is already bound to " + s.bob},
      {s.wall.id, s.bob, "ana", kAt, "tolq: story/entity/appearance/" + s.wall.id + ".json: tolq: document not found"},
      {s.she.id, s.bob, "ana", kAt, changed + "a bind correction needs a reference bound to a character"},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r =
        CorrectCharacterBind(base::Background(), pkg_.root(), c.record, c.to, c.actor, c.at, pkg_.NextChangeID(), "");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // A pending appearance is not a bind.
  const std::string door = AddDoor();
  // The refusal comes when the record is read, before its character is compared with the target.
  base::Result<LedgerChange> pending = Correct(door, s.bob);
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().message(), changed + "a bind correction needs a bound appearance");
}

TEST_F(BindCorrectionTest, WaitsUntilTheNameIsNoLongerAnAlias) {
  const claimstest::TwoScene& s = pkg_.story();
  // The alias is written to the registry directly, without touching BOB's profile. That is enough,
  // because the correction consults the registry alone, under the normalized key of the record's
  // name.
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<CharacterRegistry> registry = loadCharacterRegistry(d);
    if (!registry.ok()) return registry.error();
    registry->names["anna"] = CharacterNameEntry{s.bob, "Anna", "authored"};
    return editstest::Stage(d, "", *registry);
  }));
  base::Result<LedgerChange> r = Correct(s.anna.id, TestID("character_", 5));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  EXPECT_EQ(r.error().message(), "tolq: document changed since it was loaded: \"Anna\" is still an authored alias of " +
                                     s.bob + "; remove or reject it first");
}

// A person's bind is not an automatic one.
TEST_F(BindCorrectionTest, APersonsBindCannotBeCorrected) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string door = AddDoor();
  ASSERT_GT(editstest::EntityBind(pkg_, door, s.bob, "person").accept_seq, 0);
  // The target is not BOB, so the already-bound check does not apply; what stops the call is the
  // acceptance's actor type, "person".
  base::Result<LedgerChange> r = Correct(door, TestID("character_", 5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "tolq: document does not conform: a bind correction needs the original automatic acceptance");
}

// After the correction, the same automatic proposal on a re-extracted
// claim of the same text is vetoed by the person's split.
TEST_F(BindCorrectionTest, TheSplitVetoesTheSameAutomaticProposalLater) {
  const claimstest::TwoScene& s = pkg_.story();
  base::Result<LedgerChange> c = Correct(s.anna.id, TestID("character_", 5));
  ASSERT_TRUE(c.ok()) << c.error().message();
  // This is the split's number; c->seq is the change's, one higher. Both refusals below name the
  // split.
  const int64_t split_seq = c->action_seq;
  // A copy under a new id plays the part of a second extraction of the same text: a veto tied to
  // the record's id would miss it.
  EntityAppearance again = s.anna;
  again.id = TestID("appear_", 9);
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) { return editstest::Stage(d, again.id, again); }));
  EntityAppearanceAdjudication adj;
  adj.appearance_id = again.id;
  adj.proposal = EntityIdentityProposal{"existing", s.bob};
  adj.verdict = "bound";
  adj.actor = "zarnu-tools";
  adj.actor_type = "system";
  adj.at = kAt;
  adj.change_id = pkg_.NextChangeID();
  base::Result<LedgerChange> r = AdjudicateEntityAppearance(base::Background(), pkg_.root(), adj);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  EXPECT_EQ(r.error().message(), base::Sprintf("tolq: document changed since it was loaded: unchanged entity proposal "
                                               "is vetoed by decision %d",
                                               split_seq));
  // Another proposal on the same occurrence is held by the person's decision.
  adj.proposal.character_id = TestID("character_", 5);
  adj.change_id = pkg_.NextChangeID();
  base::Result<LedgerChange> other = AdjudicateEntityAppearance(base::Background(), pkg_.root(), adj);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), base::Sprintf("tolq: document changed since it was loaded: entity occurrence is "
                                                   "held by decision %d",
                                                   split_seq));
}

}  // namespace
}  // namespace tolq
