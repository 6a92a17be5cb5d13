// Location verdicts end to end on the fixture package, model verdicts with
// their evidence included, and the checks of a new place's ID and name.
#include "tolqprotocol/decision/location_verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {
namespace {

using decisiontest::Package;
using ::testing::ElementsAre;

const base::Context kCtx = base::Background();

// An ID of appear_x gives story/location/appearance/appear_x.json, the path at which the tests
// read a record back after a commit.
std::string AppearancePath(std::string_view id) { return "story/location/appearance/" + std::string(id) + ".json"; }

// Follows a new-place bind through the ledger, the record, the profile, the index and the
// registry, so a document left out of the staging shows up here. A second verdict on the same
// record is then tried.
TEST(LocationVerdictTest, BindToTheProposedNewPlace) {
  Package pkg;
  base::Result<LedgerChange> c =
      AdjudicateLocationAppearance(kCtx, pkg.root(), pkg.Location(pkg.walled.id, "bound", "new", ""));
  ASSERT_TRUE(c.ok()) << c.error().message();
  // One decision takes consecutive sequence numbers: the action is 42, the change 43 and the
  // outcome 44. The record's decision_seq must therefore be 42, the action's number, and not the
  // change's.
  EXPECT_EQ(c->seq, 43);
  EXPECT_EQ(c->action_seq, 42);
  const Ledger l = pkg.ReadLedger();
  EXPECT_EQ(l.actions.back().kind, "accept");
  EXPECT_EQ(l.actions.back().target.kind, "location");
  // Recomputes the digest from its parts. The kind and the target are both "new", because the
  // target of a new place is the word itself and not the proposed ID.
  base::Result<ProposalDigestPair> d =
      LocationIdentityEvidenceDigest(pkg.walled.source_hash, pkg.walled.Spans().front(), "new", "new", "Walled Garden");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(l.actions.back().proposal->source_digest, d->source_digest);
  EXPECT_EQ(l.outcomes.back().seq, 44);
  const LocationAppearance rec = pkg.Doc<LocationAppearance>(AppearancePath(pkg.walled.id));
  EXPECT_EQ(rec.status, "bound");
  EXPECT_EQ(rec.location_id, pkg.new_location);
  EXPECT_EQ(rec.decision_seq, 42);
  const LocationProfile p = pkg.Doc<LocationProfile>("story/location/" + pkg.new_location + "/location.json");
  EXPECT_EQ(p.id, pkg.new_location);
  EXPECT_EQ(p.name, "Walled Garden");
  // ElementsAre also checks order: the new place is appended after the one already indexed.
  EXPECT_THAT(pkg.Doc<StoryIndex>("story/story.json").locations, ElementsAre(pkg.garden, pkg.new_location));
  const LocationRegistry reg = pkg.Doc<LocationRegistry>("story/location/registry.json");
  // The registry key is the normalised form, "walled garden", while the profile keeps "Walled
  // Garden". The origin is "authored" because the decision was made by a person.
  ASSERT_EQ(reg.names.count("walled garden"), 1u);
  EXPECT_EQ(reg.names.at("walled garden").location_id, pkg.new_location);
  EXPECT_EQ(reg.names.at("walled garden").origin, "authored");

  // The input is valid in itself, as an undecided proposal may be refused, so the error comes from
  // the record no longer being pending.
  base::Result<LedgerChange> again = AdjudicateLocationAppearance(
      kCtx, pkg.root(), pkg.Location(pkg.walled.id, "refused", "undecided", "", "person", 11));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  EXPECT_EQ(again.error().message(),
            "tolq: document changed since it was loaded: location appearance already has a verdict");
}

// The garden must be among this record's candidates, because a model cannot bind outside them. The
// digest is cleared to show that staging fills it in from the record and does not depend on the
// sender.
TEST(LocationVerdictTest, ModelBindWithValidEvidenceLands) {
  Package pkg;
  LocationAppearanceAdjudication a = pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "model");
  a.model_evidence = decisiontest::LocationEvidence(pkg.wall, pkg.garden, pkg.run_id);
  a.model_evidence->proposal_digest.clear();  // the staging sets it
  base::Result<LedgerChange> c = AdjudicateLocationAppearance(kCtx, pkg.root(), a);
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Ledger l = pkg.ReadLedger();
  const LedgerAction& act = l.actions.back();
  EXPECT_EQ(act.seq, 42);
  EXPECT_EQ(act.actor_type, "model");
  ASSERT_TRUE(act.model_decision.has_value());
  // Evidence and proposal must carry the same source digest, which ties the model's decision to
  // this exact action.
  EXPECT_EQ(act.model_decision->proposal_digest, act.proposal->source_digest);
  EXPECT_EQ(pkg.Doc<LocationAppearance>(AppearancePath(pkg.wall.id)).location_id, pkg.garden);
}

// Alters one field of otherwise matching evidence, so the refusal can be put down to the line text
// alone. The comparison is exact: a dropped tab is enough.
TEST(LocationVerdictTest, ModelEvidenceThatDoesNotFitIsRefused) {
  Package pkg;
  LocationAppearanceAdjudication a = pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "model");
  a.model_evidence = decisiontest::LocationEvidence(pkg.wall, pkg.garden, pkg.run_id);
  a.model_evidence->subject.line_text = "Rain falls on the garden wall";  // the tab left out
  base::Result<LedgerChange> c = AdjudicateLocationAppearance(kCtx, pkg.root(), a);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "tolq: document does not conform: location model evidence does not name the pending appearance's source");
  // The failure happens during staging, after the action was proposed, so the ledger and the
  // record are both read back to show that nothing was committed.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
  EXPECT_EQ(pkg.Doc<LocationAppearance>(AppearancePath(pkg.wall.id)).status, "pending");
}

// Uses one record and one indexed place for both actors, so the actor type is what changes the
// result. The model's attempt has to leave the record pending, or the person's bind after it would
// be refused.
TEST(LocationVerdictTest, CandidatesBindTheModelAndNotThePerson) {
  Package pkg;
  LocationAppearanceAdjudication model = pkg.Location(pkg.walled.id, "bound", "existing", pkg.garden, "model");
  model.model_evidence = decisiontest::LocationEvidence(pkg.walled, pkg.garden, pkg.run_id);
  base::Result<LedgerChange> refused = AdjudicateLocationAppearance(kCtx, pkg.root(), model);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "tolq: document does not conform: location proposal is absent from appearance candidates");
  base::Result<LedgerChange> person =
      AdjudicateLocationAppearance(kCtx, pkg.root(), pkg.Location(pkg.walled.id, "bound", "existing", pkg.garden));
  ASSERT_TRUE(person.ok()) << person.error().message();
  const LocationAppearance rec = pkg.Doc<LocationAppearance>(AppearancePath(pkg.walled.id));
  // The person's bind adds the garden to the candidates, and it is the sole entry, which shows
  // that it was not listed when the model tried.
  EXPECT_THAT(*rec.candidate_location_ids, ElementsAre(pkg.garden));
}

// Cases share one package and run in turn, which works because each must fail without changing it.
// Most are stopped by input validation; the last two pass it and are refused while staging.
TEST(LocationVerdictTest, InputAndStagingRefusals) {
  Package pkg;
  struct Case {
    std::string name;
    LocationAppearanceAdjudication adj;
    std::string want;
  };
  // Adds evidence to an adjudication whatever its actor, so the table can pair a person with
  // evidence or a model with a new place.
  auto model = [&](LocationAppearanceAdjudication a) {
    a.model_evidence = decisiontest::LocationEvidence(pkg.wall, pkg.garden, pkg.run_id);
    return a;
  };
  const std::string nc = "tolq: document does not conform: ";
  // Each entry breaks one rule and is otherwise valid up to that check, so the expected text shows
  // which check answered. "new without a proposal" reaches the digest step, as the wall record
  // proposes no place. "existing not indexed" gets past the candidate rule because a person
  // decides, and then fails the index check with the changed-document prefix.
  std::vector<Case> cases = {
      {"blank actor",
       [&] {
         // Starts from a valid bind and blanks one field, so the other identity fields cannot be
         // the cause of the refusal.
         auto a = pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden);
         a.actor = "";
         return a;
       }(),
       nc + "invalid location appearance decision identity or actor"},
      {"time",
       [&] {
         auto a = pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden);
         a.at = "yesterday";
         return a;
       }(),
       nc + "location appearance decision time is not RFC 3339"},
      {"pending verdict", pkg.Location(pkg.wall.id, "pending", "existing", pkg.garden),
       nc + "location appearance verdict is not terminal"},
      {"system refusal", pkg.Location(pkg.wall.id, "refused", "undecided", "", "system"),
       nc + "a system decision may only bind to an existing identity (RFC 0089 §6)"},
      {"model without evidence", pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "model"),
       nc + "location model evidence must match a model actor"},
      {"person with evidence", model(pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden)),
       nc + "location model evidence must match a model actor"},
      {"model new place", model(pkg.Location(pkg.walled.id, "bound", "new", "", "model")),
       nc + "pairwise location model verdict needs an existing candidate"},
      {"new with an ID", pkg.Location(pkg.walled.id, "bound", "new", pkg.new_location),
       nc + "new-place proposal uses the appearance's proposed ID"},
      {"existing without an ID", pkg.Location(pkg.wall.id, "bound", "existing", "garden"),
       nc + "existing-place proposal needs a valid location ID"},
      {"undecided bind", pkg.Location(pkg.wall.id, "bound", "undecided", ""),
       nc + "undecided place proposal names no place and never binds"},
      {"unknown kind", pkg.Location(pkg.wall.id, "refused", "maybe", ""),
       nc + "invalid location identity proposal kind"},
      {"new without a proposal", pkg.Location(pkg.wall.id, "bound", "new", ""),
       nc + "location proposal is absent from appearance candidates"},
      {"existing not indexed", pkg.Location(pkg.walled.id, "bound", "existing", pkg.new_location),
       "tolq: document changed since it was loaded: existing location is absent from the story index"},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = AdjudicateLocationAppearance(kCtx, pkg.root(), c.adj);
    // The case name is printed on failure, since the loop would otherwise not tell which entry
    // broke.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // The count is checked once after the loop: a refusal that still committed a change would raise
  // it above 4.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
  // A system bind to a place among the candidates passes; so does a
  // person's refusal of an undecided proposal.
  base::Result<LedgerChange> system = AdjudicateLocationAppearance(
      kCtx, pkg.root(), pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "system"));
  ASSERT_TRUE(system.ok()) << system.error().message();
  base::Result<LedgerChange> refusal = AdjudicateLocationAppearance(
      kCtx, pkg.root(), pkg.Location(pkg.walled.id, "refused", "undecided", "", "person", 11));
  ASSERT_TRUE(refusal.ok()) << refusal.error().message();
  EXPECT_EQ(refusal->kind, "adjudication");
  EXPECT_EQ(pkg.ReadLedger().actions.back().kind, "refuse");
  // The system bind takes 42 to 44 for its action, change and outcome, so the refusal's action is
  // 45 and its change 46.
  EXPECT_EQ(pkg.ReadLedger().changes.back().seq, 46);
}

// Calls the checks directly on an open draft and stages nothing, so the calls cannot affect one
// another and each conflict can be set up by its arguments.
TEST(LocationVerdictTest, NewPlaceIDAndNameChecks) {
  Package pkg;
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  ASSERT_TRUE(d.ok());
  const StoryIndex index = *ReadStoryDraftDocument<StoryIndex>(d->get(), "");
  const LocationRegistry reg = *loadLocationRegistry(d->get());
  const std::string changed = "tolq: document changed since it was loaded: ";
  auto msg = [](const base::Error& e) { return e ? e.message() : "<none>"; };
  EXPECT_EQ(msg(checkNewLocationID(d->get(), index, "place_1")), changed + "\"place_1\" is not a location ID");
  EXPECT_EQ(msg(checkNewLocationID(d->get(), index, pkg.garden)), changed + "proposed location ID already exists");
  // The same ID that the first test binds is free here, because this package has neither indexed
  // it nor given it a profile.
  EXPECT_EQ(msg(checkNewLocationID(d->get(), index, pkg.new_location)), "<none>");
  EXPECT_EQ(msg(checkNewLocationName(d->get(), index, reg, "garden", pkg.new_location)),
            changed + "location display name already resolves to " + pkg.garden);
  // Passing an empty registry gets past the key lookup, so the conflict has to be found by
  // normalising the names in the indexed profiles.
  EXPECT_EQ(msg(checkNewLocationName(d->get(), index, LocationRegistry{}, "garden", pkg.new_location)),
            changed + "location display name is already used by " + pkg.garden);
  LocationRegistry claimed;
  // The ID is claimed under another name. "walled garden" matches no registry key and no profile
  // name, so just the final scan over entry IDs can refuse it.
  claimed.names["yard"] = LocationNameEntry{pkg.new_location, "Yard", "authored"};
  EXPECT_EQ(msg(checkNewLocationName(d->get(), index, claimed, "walled garden", pkg.new_location)),
            changed + "proposed location ID is already claimed");
}

// The adjudication comes from a full package and is valid, so the refusal is due to the empty root
// it is sent to. The expected text is the message that AdjudicateLocationAppearance passes to
// commitVerdict.
TEST(LocationVerdictTest, NoCommittedState) {
  Package pkg;
  tolq::storetest::TestPackage empty;
  base::Result<LedgerChange> r =
      AdjudicateLocationAppearance(kCtx, empty.root(), pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "tolq: document does not conform: location appearance decision needs a committed v3 story state");
}

}  // namespace
}  // namespace tolq
