// Entity verdicts end to end on the fixture package: the documents a bind
// writes, the ledger records of each decision, the refusals with their
// texts and a second verdict on a decided claim.
#include "tolqprotocol/decision/entity_verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using decisiontest::Package;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const base::Context kCtx = base::Background();

std::string AppearancePath(std::string_view id) { return "story/entity/appearance/" + std::string(id) + ".json"; }

// Follows the numbering through one bind. The ledger shares one sequence: the fixture's run is 41,
// so the action takes 42, the change 43 and the outcome 44.
TEST(EntityVerdictTest, BindToNewCharacterNumbersAcceptAndWritesItsDocuments) {
  Package pkg;
  const Ledger before = pkg.ReadLedger();
  ASSERT_EQ(before.changes.back().seq, 4);
  base::Result<LedgerChange> c =
      AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "bound", "new", pkg.new_character));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 43);
  EXPECT_EQ(c->action_seq, 42);
  // The parent is the previous change, 4, not the previous sequence number, 41, which belongs to
  // the run.
  EXPECT_EQ(c->parent_seq, 4);
  EXPECT_EQ(c->kind, "merge");

  const Ledger l = pkg.ReadLedger();
  ASSERT_EQ(l.actions.size(), 1u);
  const LedgerAction& a = l.actions.back();
  EXPECT_EQ(a.seq, 42);
  EXPECT_EQ(a.kind, "accept");
  EXPECT_EQ(a.target.kind, "entity");
  EXPECT_EQ(a.target.id, pkg.anna.id);
  ASSERT_TRUE(a.proposal.has_value());
  // The target argument is "new" because entityProposalTargetKey returns the kind itself for a
  // proposal that is not "existing".
  base::Result<ProposalDigestPair> d = entityIdentityProposalDigest(pkg.anna, "new", "new");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*a.proposal, (LedgerProposal{"entity", pkg.anna.id, d->source_digest, d->equivalence_digest}));
  ASSERT_EQ(l.outcomes.size(), 1u);
  // The outcome links the two other records: action 42 landed as change 43, at the time of the
  // change.
  EXPECT_EQ(l.outcomes[0], (LedgerOutcome{44, c->at, 42, "landed", 43, "", "", ""}));

  const EntityAppearance rec = pkg.Doc<EntityAppearance>(AppearancePath(pkg.anna.id));
  EXPECT_EQ(rec.status, "bound");
  EXPECT_EQ(rec.character_id, pkg.new_character);
  // The record points to the action, 42, not to the change, 43.
  EXPECT_EQ(rec.decision_seq, 42);
  const CharacterProfile profile =
      pkg.Doc<CharacterProfile>("story/character/" + pkg.new_character + "/character.json");
  EXPECT_EQ(profile.name, "Anna");
  ASSERT_EQ(profile.appearances.size(), 1u);
  EXPECT_EQ(profile.appearances[0].scene_id, pkg.story().scene1);
  EXPECT_EQ(profile.appearances[0].origin, "described");
  // ElementsAre also checks order: the new ID is appended after Bob, who was indexed by the
  // fixture.
  EXPECT_THAT(pkg.Doc<StoryIndex>("story/story.json").characters, ElementsAre(pkg.bob, pkg.new_character));
  const CharacterRegistry reg = pkg.Doc<CharacterRegistry>("story/character/registry.json");
  // The registry key is the normalised name, so "Anna" in the text is found under "anna".
  ASSERT_EQ(reg.names.count("anna"), 1u);
  EXPECT_EQ(reg.names.at("anna").character_id, pkg.new_character);
  EXPECT_EQ(reg.names.at("anna").origin, "observed");

  // A second verdict on the decided claim is a conflict.
  base::Result<LedgerChange> again =
      AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "refused", "undecided", "", "person", 11));
  // The request is well formed and carries its own change ID, so the conflict comes from the
  // record's status alone.
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  EXPECT_EQ(again.error().message(),
            "tolq: document changed since it was loaded: entity appearance already has a verdict");
  // The refused second verdict leaves change 43 as the head.
  EXPECT_EQ(pkg.ReadLedger().changes.back().seq, 43);
}

TEST(EntityVerdictTest, RefusalAndUnresolvedAppendActionAndChangeOnly) {
  for (const std::string verdict : {"refused", "unresolved"}) {
    // A fresh package for each verdict, since a claim can be decided only once and the expected
    // numbers start from run 41.
    Package pkg;
    base::Result<LedgerChange> c =
        AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, verdict, "undecided", ""));
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(c->seq, 43);
    // Unlike a bind, this change does not name an action: action_seq stays 0 although action 42
    // was written, and no outcome follows.
    EXPECT_EQ(c->action_seq, 0);
    EXPECT_EQ(c->kind, "adjudication");
    const Ledger l = pkg.ReadLedger();
    EXPECT_EQ(l.actions.back().seq, 42);
    EXPECT_EQ(l.actions.back().kind, verdict == "refused" ? "refuse" : "unresolved");
    EXPECT_TRUE(l.outcomes.empty());
    const EntityAppearance rec = pkg.Doc<EntityAppearance>(AppearancePath(pkg.anna.id));
    EXPECT_EQ(rec.status, verdict);
    // The record still names its action, so the decision can be found from the document.
    EXPECT_EQ(rec.decision_seq, 42);
  }
}

TEST(EntityVerdictTest, BindToExistingCharacterAddsOneSceneAndOneName) {
  Package pkg;
  ASSERT_TRUE(AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "bound", "existing", pkg.bob)).ok());
  base::Result<LedgerChange> second = AdjudicateEntityAppearance(
      kCtx, pkg.root(), pkg.Entity(pkg.anna_again.id, "bound", "existing", pkg.bob, "person", 11));
  ASSERT_TRUE(second.ok()) << second.error().message();
  // The first bind used 42 to 44, so this one gets action 45 and change 46. Its parent is 43,
  // because 44 is an outcome and not a change.
  EXPECT_EQ(second->seq, 46);
  EXPECT_EQ(second->parent_seq, 43);
  const CharacterProfile bob = pkg.Doc<CharacterProfile>("story/character/" + pkg.bob + "/character.json");
  // Both claims lie in scene 1, so the second bind finds the "described" entry already there and
  // adds none.
  ASSERT_EQ(bob.appearances.size(), 1u);
  EXPECT_EQ(bob.appearances[0].scene_id, pkg.story().scene1);
  const CharacterRegistry reg = pkg.Doc<CharacterRegistry>("story/character/registry.json");
  // The fixture's "bob" plus one "anna"; the second bind finds "anna" already registered for Bob
  // and adds no entry.
  EXPECT_EQ(reg.names.size(), 2u);
  EXPECT_EQ(reg.names.at("anna").character_id, pkg.bob);
}

// Covers the rules that need only the request. Each case must fail with ErrNotConform() and its
// exact message.
TEST(EntityVerdictTest, InputRefusals) {
  Package pkg;
  struct Case {
    std::string name;
    EntityAppearanceAdjudication adj;
    std::string want;
  };
  // Starts from a valid "bound" to "new" request and applies the edit to that copy, so the edited
  // fields are the sole reason for the failure.
  auto with = [&](auto edit) {
    EntityAppearanceAdjudication a = pkg.Entity(pkg.anna.id, "bound", "new", pkg.new_character);
    edit(a);
    return a;
  };
  const std::string identity = "invalid entity decision identity, actor, or verdict";
  const std::string proposal = "invalid entity identity proposal";
  const std::string system = "a system decision may only bind to an existing identity (RFC 0089 §6)";
  // The blank actor is a space followed by a no-break space, so blankness has to cover more than
  // ASCII spaces.
  std::vector<Case> cases = {
      {"blank actor", with([](auto& a) { a.actor = " \u00a0"; }), identity},
      {"bad verdict", with([](auto& a) { a.verdict = "pending"; }), identity},
      {"bad actor type", with([](auto& a) { a.actor_type = "robot"; }), identity},
      {"bad change", with([](auto& a) { a.change_id = "change_1"; }), identity},
      {"time", with([](auto& a) { a.at = "2024-05-01"; }), "entity decision time is not RFC 3339"},
      {"bound undecided", with([](auto& a) {
         // The proposal is well formed by itself; only its combination with the "bound" verdict
         // left by the helper is refused.
         a.proposal = {"undecided", ""};
       }),
       proposal},
      {"new without id", with([](auto& a) {
         a.proposal = {"new", ""};
       }),
       proposal},
      {"undecided with id", with([&](auto& a) {
         // The verdict is changed too, so the case fails on the ID that "undecided" must not carry
         // and not on the rule against binding an undecided proposal.
         a.verdict = "refused";
         a.proposal = {"undecided", pkg.bob};
       }),
       proposal},
      {"system refusal", with([](auto& a) {
         // A person could submit this same refusal; the actor type is what makes it fail.
         a.actor_type = "system";
         a.verdict = "refused";
         a.proposal = {"undecided", ""};
       }),
       system},
      {"system new", with([](auto& a) { a.actor_type = "system"; }), system},
      {"unsorted links", with([&](auto& a) {
         // Both IDs are well formed but in descending order. The verdict is still "bound", yet the
         // order message wins because link applicability is tested only later, in staging.
         a.classified_appearance_ids = {pkg.cellar.id, pkg.walled.id};
       }),
       "classified appearance IDs must be sorted"},
  };
  // One package serves all cases, since each request is refused before it can change the story.
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = AdjudicateEntityAppearance(kCtx, pkg.root(), c.adj);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(base::Is(r.error(), ErrNotConform())) << c.name;
    EXPECT_EQ(r.error().message(), "tolq: document does not conform: " + c.want) << c.name;
  }
  // A base::Error converts to true when it holds an error, so EXPECT_FALSE means accepted: the
  // system may bind to an existing character.
  EXPECT_FALSE(validateEntityAppearanceAdjudication(pkg.Entity(pkg.anna.id, "bound", "existing", pkg.bob, "system")));
  // Still the fixture's four changes, so none of the refusals above committed anything.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
}

// These requests pass input validation and fail only against the committed record, its links or
// the index.
TEST(EntityVerdictTest, StagingRefusals) {
  struct Case {
    std::string name;
    std::function<EntityAppearanceAdjudication(const Package&)> adj;
    std::string want;
    // Selects the expected message prefix: true for the ErrChanged() text, false for the
    // nonconforming one.
    bool changed;
  };
  std::vector<Case> cases = {
      {"non-person bind", [](const Package& p) { return p.Entity(p.door_entity.id, "bound", "existing", p.bob); },
       "non-person entity cannot bind to a character", false},
      {"non-person refusal without links",
       [](const Package& p) { return p.Entity(p.door_entity.id, "refused", "undecided", ""); },
       "non-person character refusal needs typed claims", false},
      {"non-person refusal naming a character",
       [](const Package& p) {
         // "refused" with "existing" is a valid request in general; for a non-person record the
         // proposal has to be "undecided", even though a link is supplied.
         auto a = p.Entity(p.door_entity.id, "refused", "existing", p.bob);
         a.classified_appearance_ids = {p.cellar.id};
         return a;
       },
       "non-person character refusal needs typed claims", false},
      {"link to a place on another line",
       [](const Package& p) {
         auto a = p.Entity(p.door_entity.id, "refused", "undecided", "");
         a.classified_appearance_ids = {p.walled.id};
         return a;
       },
       "classified appearance is not a source-backed object or place", false},
      {"link on a person",
       [](const Package& p) {
         // Anna is a person, so even a link that would serve the door's refusal is not allowed
         // here.
         auto a = p.Entity(p.anna.id, "refused", "undecided", "");
         a.classified_appearance_ids = {p.cellar.id};
         return a;
       },
       "classified links apply only to non-person refusal", false},
      {"new ID indexed", [](const Package& p) { return p.Entity(p.anna.id, "bound", "new", p.bob); },
       "proposed character ID already indexed", true},
      {"existing not indexed",
       [](const Package& p) { return p.Entity(p.anna.id, "bound", "existing", p.new_character); },
       "tolq: story/character/" + std::string("character_00000000000000000000000007") + "/character.json", false},
  };
  for (const Case& c : cases) {
    // The cases are functions of the package because the IDs come from the instance built for that
    // run.
    Package pkg;
    base::Result<LedgerChange> r = AdjudicateEntityAppearance(kCtx, pkg.root(), c.adj(pkg));
    ASSERT_FALSE(r.ok()) << c.name;
    const std::string sentinel =
        c.changed ? "tolq: document changed since it was loaded: " : "tolq: document does not conform: ";
    // This case ends in a read error instead of a verdict rule: the target key needs the
    // character's profile, and that lookup comes before the bind's own index check.
    if (c.name == "existing not indexed") {
      EXPECT_TRUE(base::Is(r.error(), ErrNotFound())) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), sentinel + c.want) << c.name;
    }
    EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u) << c.name;
  }
}

TEST(EntityVerdictTest, NonPersonRefusalKeepsItsTypedLinks) {
  Package pkg;
  auto a = pkg.Entity(pkg.door_entity.id, "refused", "undecided", "");
  // The cellar object claim and this non-person entity claim are about the same door text, which
  // makes the link source-backed.
  a.classified_appearance_ids = {pkg.cellar.id};
  base::Result<LedgerChange> c = AdjudicateEntityAppearance(kCtx, pkg.root(), a);
  ASSERT_TRUE(c.ok()) << c.error().message();
  const EntityAppearance rec = pkg.Doc<EntityAppearance>(AppearancePath(pkg.door_entity.id));
  EXPECT_EQ(rec.status, "refused");
  EXPECT_THAT(rec.classified_appearance_ids, ElementsAre(pkg.cellar.id));
}

// The conflict is found through the registry, not the ID: new_character itself is free, but "Anna"
// already belongs to Bob after the first bind.
TEST(EntityVerdictTest, NewNameOwnedByAnotherCharacterCreatesNothing) {
  Package pkg;
  // "Anna" first bound to Bob, then a bind of the same name to a new one.
  ASSERT_TRUE(AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "bound", "existing", pkg.bob)).ok());
  base::Result<LedgerChange> r = AdjudicateEntityAppearance(
      kCtx, pkg.root(), pkg.Entity(pkg.anna_again.id, "bound", "new", pkg.new_character, "person", 11));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "tolq: document changed since it was loaded: character name already resolves to another ID");
  // The name check comes before the profile is staged, and the failed verdict commits nothing, so
  // no profile file appears.
  EXPECT_EQ(pkg.Read("story/character/" + pkg.new_character + "/character.json"), "");
}

TEST(EntityVerdictTest, NewProposalsWithOtherMintedIDsHaveEqualDigests) {
  Package pkg;
  base::Result<ProposalDigestPair> a = entityIdentityProposalDigest(pkg.anna, "new", "new");
  ASSERT_TRUE(a.ok());
  // The target key of a "new" proposal is "new" whatever ID it mints.
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  ASSERT_TRUE(d.ok());
  // Two different IDs must give the same key; otherwise proposing the same character again under
  // another ID would look like a different proposal.
  for (const std::string& id : {pkg.new_character, std::string("character_00000000000000000000000099")}) {
    base::Result<std::string> key = entityProposalTargetKey(d->get(), {"new", id});
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, "new");
  }
  base::Result<std::string> bob = entityProposalTargetKey(d->get(), {"existing", pkg.bob});
  ASSERT_TRUE(bob.ok());
  // For an existing character the key is the normalised profile name rather than the ID.
  EXPECT_EQ(*bob, "bob");
}

TEST(EntityVerdictTest, NoCommittedBase) {
  // The empty package is created before pkg, so the document types are bound explicitly here
  // instead of by pkg's constructor.
  drafttest::BindTypes();
  tolq::storetest::TestPackage empty;
  // Supplies only valid IDs for the request; the verdict is sent to the empty root. The request
  // therefore passes validation and fails for want of a committed base.
  Package pkg;
  base::Result<LedgerChange> r =
      AdjudicateEntityAppearance(kCtx, empty.root(), pkg.Entity(pkg.anna.id, "bound", "new", pkg.new_character));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tolq: document does not conform: entity verdict needs committed story data");
}

}  // namespace
}  // namespace tolq
