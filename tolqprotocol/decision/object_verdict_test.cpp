// Object verdicts and memberships end to end on the fixture package, and
// the recognition of membership assertions.
#include "tolqprotocol/decision/object_verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/object_membership.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using decisiontest::Package;
using ::testing::ElementsAre;
using tolq::storetest::TestID;

const base::Context kCtx = base::Background();

std::string AppearancePath(std::string_view id) { return "story/object/appearance/" + std::string(id) + ".json"; }
std::string ProfilePath(std::string_view id) { return "story/object/" + std::string(id) + "/object.json"; }

// Builds a person's "bound" verdict of kind "member" with the doors as the group and edge_<edge>
// as the membership's assertion ID. An empty member asks for a new individual made from the
// mention's proposed ID. Tests that need another group or no assertion change the returned value.
ObjectAppearanceAdjudication Member(const Package& pkg, std::string_view appearance, std::string_view member,
                                    uint64_t edge, uint64_t change) {
  ObjectAppearanceAdjudication a = pkg.Object(appearance, "bound", "member", member, "person", change);
  a.proposal.group_object_id = pkg.doors;
  a.assertion_id = TestID("edge_", edge);
  return a;
}

// Commits another pending mention of the cellar door with candidates, as
// an authored edit (change n).
std::string AddCellarMention(const Package& pkg, uint64_t id, std::vector<std::string> candidates, uint64_t n) {
  ObjectAppearance again = entitytest::CellarDoor(pkg.story(), id);
  again.candidate_object_ids = std::move(candidates);
  // Every mention added here proposes object_ 8, which is not the fixture's new object. A later
  // member verdict with an empty objectId therefore creates object_ 8 and forms a different pair
  // with the doors.
  again.proposed_object_id = TestID("object_", 8);
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  EXPECT_TRUE(d.ok());
  // An error converts to true when it is set, so EXPECT_FALSE is the success check here, the
  // reverse of the Result checks around it.
  EXPECT_FALSE(StageStoryDocument(kCtx, d->get(), again.id, again));
  base::Result<LedgerChange> c = (*d)->Commit(kCtx, drafttest::Change(n, "authoredEdit"));
  EXPECT_TRUE(c.ok()) << c.error().message();
  return again.id;
}

// A person may bind to an object the mention did not list as a candidate; the first case of
// Refusals shows a model held to the list for this same mention and object.
TEST(ObjectVerdictTest, PersonBindsAnObjectOutsideTheCandidates) {
  Package pkg;
  base::Result<LedgerChange> c =
      AdjudicateObjectAppearance(kCtx, pkg.root(), pkg.Object(pkg.cellar.id, "bound", "existing", pkg.doors));
  ASSERT_TRUE(c.ok()) << c.error().message();
  // The commit numbers its records in a row: action 42, change 43 and, for a bind, outcome 44.
  EXPECT_EQ(c->seq, 43);
  EXPECT_EQ(c->action_seq, 42);
  const Ledger l = pkg.ReadLedger();
  EXPECT_EQ(l.actions.back().target.kind, "identity");
  EXPECT_EQ(l.actions.back().proposal->kind, "identity");
  EXPECT_EQ(l.outcomes.back().seq, 44);
  const ObjectAppearance rec = pkg.Doc<ObjectAppearance>(AppearancePath(pkg.cellar.id));
  EXPECT_EQ(rec.status, "bound");
  EXPECT_EQ(rec.object_id, pkg.doors);
  // The record points at the action, 42, and not at the change that carried it, 43.
  EXPECT_EQ(rec.decision_seq, 42);
  // The bind adds the chosen object to the candidates, so the record ends up listing the doors
  // next to the door it already had.
  EXPECT_THAT(*rec.candidate_object_ids, ElementsAre(pkg.door, pkg.doors));
  const ObjectProfile doors = pkg.Doc<ObjectProfile>(ProfilePath(pkg.doors));
  ASSERT_EQ(doors.appearances.size(), 1u);
  EXPECT_EQ(doors.appearances[0].origin, "described");
  ObjectRegistry reg;
  ASSERT_FALSE(reg.UnmarshalJSON(pkg.Read("story/object/registry.json"), jsonx::Strict()));
  // Binding also teaches the registry the mention's name: "cellar door" now leads to the doors,
  // and to them alone.
  EXPECT_THAT(reg.LookupCandidates("cellar door"), ElementsAre(pkg.doors));

  base::Result<LedgerChange> again =
      AdjudicateObjectAppearance(kCtx, pkg.root(), pkg.Object(pkg.cellar.id, "refused", "undecided", "", "person", 11));
  // A verdict is final. The second one is well formed and has its own change ID, so what stops it
  // is the record no longer being pending.
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  EXPECT_EQ(again.error().message(),
            "tolq: document changed since it was loaded: object appearance already has a verdict");
}

TEST(ObjectVerdictTest, NewGroupIsCreatedIndexedAndRegistered) {
  Package pkg;
  ObjectAppearanceAdjudication a = pkg.Object(pkg.cellar.id, "bound", "new", "");
  // A "new" proposal must say which kind of object to create; the same verdict without this line
  // is one of the cases in Refusals.
  a.proposal.identity_kind = "group";
  base::Result<LedgerChange> c = AdjudicateObjectAppearance(kCtx, pkg.root(), a);
  ASSERT_TRUE(c.ok()) << c.error().message();
  // One verdict has to leave four documents in agreement: the profile under the proposed ID, the
  // story index, the name registry and the appearance itself. The checks below take them in that
  // order.
  const ObjectProfile p = pkg.Doc<ObjectProfile>(ProfilePath(pkg.new_object));
  EXPECT_EQ(p.identity_kind, "group");
  EXPECT_EQ(p.name, "cellar door");
  EXPECT_THAT(pkg.Doc<StoryIndex>("story/story.json").objects, ElementsAre(pkg.door, pkg.doors, pkg.new_object));
  ObjectRegistry reg;
  ASSERT_FALSE(reg.UnmarshalJSON(pkg.Read("story/object/registry.json"), jsonx::Strict()));
  ASSERT_EQ(reg.names.count("cellar door"), 1u);
  EXPECT_EQ(reg.names.at("cellar door")[0].authored, "cellar door");
  EXPECT_EQ(reg.names.at("cellar door")[0].origin, "observed");
  EXPECT_EQ(pkg.Doc<ObjectAppearance>(AppearancePath(pkg.cellar.id)).object_id, pkg.new_object);
}

// Follows one group through four member verdicts on three mentions: a new pair, the same pair
// again, a new pair under a used assertion ID, and that pair under a fresh one. The steps build on
// each other's commits, so their order matters.
TEST(ObjectVerdictTest, MemberDecisionsAndTheirMemberships) {
  Package pkg;
  // A new individual in the doors, with its membership.
  base::Result<LedgerChange> first =
      AdjudicateObjectAppearance(kCtx, pkg.root(), Member(pkg, pkg.cellar.id, "", 9, 10));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(pkg.Doc<ObjectProfile>(ProfilePath(pkg.new_object)).identity_kind, "individual");
  const GraphAssertion edge = pkg.Doc<GraphAssertion>("graph/assertion/" + TestID("edge_", 9) + ".json");
  EXPECT_EQ(edge.origin, "authored");
  // The edge runs from the member to the group, cites the one mention that was decided, and names
  // the deciding action, 42.
  EXPECT_EQ(edge.from, pkg.new_object);
  EXPECT_EQ(edge.to, pkg.doors);
  EXPECT_THAT(*edge.evidence, ElementsAre(pkg.cellar.id));
  EXPECT_EQ(edge.authored_action_seq, 42);

  // The same pair decided on another mention binds it and adds no assertion.
  const std::string second = AddCellarMention(pkg, 51, {pkg.new_object}, 20);
  // A bound member verdict must name an assertion ID even when the pair already has its
  // membership, so edge_ 3 is given here and then goes unused.
  base::Result<LedgerChange> same =
      AdjudicateObjectAppearance(kCtx, pkg.root(), Member(pkg, second, pkg.new_object, 3, 21));
  ASSERT_TRUE(same.ok()) << same.error().message();
  // Read yields an empty string for a file that is not there, so this shows that no second
  // assertion was written.
  EXPECT_EQ(pkg.Read("graph/assertion/" + TestID("edge_", 3) + ".json"), "");
  EXPECT_EQ(pkg.Doc<ObjectAppearance>(AppearancePath(second)).object_id, pkg.new_object);

  // Another pair reusing the first assertion's ID is refused.
  const std::string third = AddCellarMention(pkg, 52, {}, 22);
  // The pair is object_ 8 in the doors, so the rule for a repeated pair does not apply, and edge_
  // 9 is already held by the first pair.
  base::Result<LedgerChange> reused = AdjudicateObjectAppearance(kCtx, pkg.root(), Member(pkg, third, "", 9, 23));
  ASSERT_FALSE(reused.ok());
  EXPECT_TRUE(base::Is(reused.error(), ErrAlreadyExists()));
  EXPECT_EQ(reused.error().message(), "tolq: document already exists: membership assertion ID already exists");
  // The failed commit left the third mention pending, so the same verdict succeeds once it names
  // the unused edge_ 2.
  base::Result<LedgerChange> other = AdjudicateObjectAppearance(kCtx, pkg.root(), Member(pkg, third, "", 2, 24));
  ASSERT_TRUE(other.ok()) << other.error().message();

  base::Result<std::vector<ObjectMembership>> m = ReadObjectMemberships(kCtx, pkg.root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  // Three mentions were bound as members but only two pairs exist, hence two memberships.
  ASSERT_EQ(m->size(), 2u);
  // The list does not follow commit order: edge_ 2 was committed after edge_ 9 and still comes
  // first.
  EXPECT_EQ((*m)[0].assertion_id, TestID("edge_", 2));
  EXPECT_EQ((*m)[0].member_id, TestID("object_", 8));
  EXPECT_EQ((*m)[1].assertion_id, TestID("edge_", 9));
  EXPECT_EQ((*m)[1].member_id, pkg.new_object);
  EXPECT_EQ((*m)[1].group_id, pkg.doors);
  EXPECT_EQ((*m)[1].appearance_id, pkg.cellar.id);
  EXPECT_EQ((*m)[1].action_seq, 42);
}

// The cases can share one package because a refused input commits nothing; the checks after the
// loop rely on this too.
TEST(ObjectVerdictTest, Refusals) {
  Package pkg;
  // Messages are compared whole, so each expected text starts with that of the error it wraps:
  // this one for nonconforming input, the "changed" text for a verdict that no longer fits the
  // story.
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string name;
    ObjectAppearanceAdjudication adj;
    std::string want;
  };
  ObjectAppearanceAdjudication model = pkg.Object(pkg.cellar.id, "bound", "existing", pkg.doors, "model");
  // Empty evidence is enough to pass the presence rule for a model. The candidate check comes
  // before the evidence is examined, so that is the failure reported.
  model.model_evidence = LedgerModelDecision{};
  ObjectAppearanceAdjudication group_individual = Member(pkg, pkg.cellar.id, "", 9, 10);
  // The door is an individual, so the proposal has a valid shape and fails only when the group
  // itself is looked up.
  group_individual.proposal.group_object_id = pkg.door;
  ObjectAppearanceAdjudication member_without_edge = Member(pkg, pkg.cellar.id, "", 9, 10);
  member_without_edge.assertion_id.clear();
  ObjectAppearanceAdjudication refused_with_edge = pkg.Object(pkg.cellar.id, "refused", "undecided", "");
  // The assertion rule works both ways: a bound member needs an assertion ID, and no other verdict
  // may carry one.
  refused_with_edge.assertion_id = TestID("edge_", 1);
  ObjectAppearanceAdjudication new_without_kind = pkg.Object(pkg.cellar.id, "bound", "new", "");
  ObjectAppearanceAdjudication grouped_existing = pkg.Object(pkg.cellar.id, "bound", "existing", pkg.door);
  grouped_existing.proposal.group_object_id = pkg.doors;
  const std::vector<Case> cases = {
      {"model outside the candidates", model, nc + "identity proposal is absent from appearance candidates"},
      {"group is an individual", group_individual, nc + "object " + pkg.door + " is not an group object"},
      {"bound undecided", pkg.Object(pkg.cellar.id, "bound", "undecided", ""),
       nc + "an undecided object proposal never binds"},
      {"member without its assertion", member_without_edge,
       nc + "a bound member decision, and only that, names its membership assertion"},
      {"refusal with an assertion", refused_with_edge,
       nc + "a bound member decision, and only that, names its membership assertion"},
      {"system refusal", pkg.Object(pkg.cellar.id, "refused", "undecided", "", "system"),
       nc + "a system decision may only bind to an existing identity (RFC 0089 §6)"},
      {"new without identity kind", new_without_kind, nc + "new-object proposal needs an explicit identity kind"},
      {"group naming a group", grouped_existing, nc + "only a member proposal names a group"},
      {"existing not indexed", pkg.Object(pkg.cellar.id, "bound", "existing", pkg.new_object),
       "tolq: document changed since it was loaded: existing object is absent from the story index"},
      {"time",
       [&] {
         auto a = pkg.Object(pkg.cellar.id, "refused", "undecided", "");
         a.at = "noon";
         return a;
       }(),
       nc + "object appearance decision time is not RFC 3339"},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = AdjudicateObjectAppearance(kCtx, pkg.root(), c.adj);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // The fixture starts with four changes, and none of the ten refused verdicts added to them.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
  EXPECT_EQ(pkg.Read("graph/assertion/" + TestID("edge_", 9) + ".json"), "");

  // The mention is still pending after all the failures above, so a proper refusal goes through.
  base::Result<LedgerChange> refusal =
      AdjudicateObjectAppearance(kCtx, pkg.root(), pkg.Object(pkg.cellar.id, "refused", "undecided", ""));
  ASSERT_TRUE(refusal.ok()) << refusal.error().message();
  EXPECT_EQ(refusal->kind, "adjudication");
  EXPECT_EQ(pkg.ReadLedger().actions.back().kind, "refuse");
  const ObjectAppearance rec = pkg.Doc<ObjectAppearance>(AppearancePath(pkg.cellar.id));
  EXPECT_EQ(rec.status, "refused");
  EXPECT_EQ(rec.object_id, "");
  // The action still gets 42, the number a first verdict gets on a new fixture, so the failed
  // attempts used up no sequence numbers.
  EXPECT_EQ(rec.decision_seq, 42);
}

TEST(ObjectMembershipTest, RecognitionOfAssertionFiles) {
  entitytest::BindTypes();
  const std::string edge = TestID("edge_", 1);
  const std::string path = "graph/assertion/" + edge + ".json";
  // Writes the assertion as JSON by hand, always with ID edge_ 1 and object_ 2 as its target. The
  // evidence is inserted as raw JSON, so callers pass a complete array.
  auto assertion = [&](std::string_view from, std::string_view evidence, std::string_view label,
                       std::string_view origin = "authored") {
    return "{\"schemaVersion\":\"2.0.0\",\"id\":\"" + edge + "\",\"type\":\"ner_relation\",\"origin\":\"" +
           std::string(origin) + "\",\"from\":\"" + std::string(from) + "\",\"to\":\"" + TestID("object_", 2) +
           "\",\"evidence\":" + std::string(evidence) + ",\"body\":{\"label\":\"" + std::string(label) +
           "\"},\"authoredActionSeq\":5}";
  };
  const std::string object = TestID("object_", 1);
  const std::string one = "[\"" + TestID("appear_", 1) + "\"]";
  // True only for a successful decode that holds an assertion. A file that is passed over and a
  // file that fails both give false.
  auto is = [](const base::Result<std::optional<GraphAssertion>>& r) { return r.ok() && r->has_value(); };
  EXPECT_TRUE(is(decodeObjectMembership(path, assertion(object, one, "member_of"))));
  // A membership needs the "member_of" label and an object at its source; changing either one is
  // enough to lose recognition.
  EXPECT_FALSE(is(decodeObjectMembership(path, assertion(object, one, "owns"))));
  EXPECT_FALSE(is(decodeObjectMembership(path, assertion(TestID("character_", 1), one, "member_of"))));
  EXPECT_FALSE(is(decodeObjectMembership("graph/run/x.json", "not json")));
  const std::string cites =
      "tolq: document does not conform: object membership " + edge + " does not cite one appearance";
  // Once an assertion counts as a membership, bad evidence is an error and not a reason to pass it
  // over. Two appearances fail, and so does a single ID that is not an appearance.
  for (const std::string& evidence :
       {"[\"" + TestID("appear_", 1) + "\",\"" + TestID("appear_", 2) + "\"]", "[\"" + TestID("ref_", 1) + "\"]"}) {
    base::Result<std::optional<GraphAssertion>> r =
        decodeObjectMembership(path, assertion(object, evidence, "member_of"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), cites);
  }
  // The file name must match the ID inside. The "owns" label would otherwise have the file passed
  // over, so the error shows that this check comes before the label is considered.
  const std::string other = "graph/assertion/" + TestID("edge_", 2) + ".json";
  base::Result<std::optional<GraphAssertion>> misnamed = decodeObjectMembership(other, assertion(object, one, "owns"));
  ASSERT_FALSE(misnamed.ok());
  EXPECT_EQ(misnamed.error().message(), "tolq: document does not conform: invalid committed graph assertion " + other);
}

// Having no memberships is a normal state that reads as an empty list, not as an error.
TEST(ObjectMembershipTest, PackageWithoutMembershipsReadsEmpty) {
  Package pkg;
  base::Result<std::vector<ObjectMembership>> m = ReadObjectMemberships(kCtx, pkg.root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_TRUE(m->empty());
}

}  // namespace
}  // namespace tolq
