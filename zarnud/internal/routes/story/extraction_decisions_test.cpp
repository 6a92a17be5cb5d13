#include "zarnud/internal/routes/story/extraction_decisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "custody/url.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tolq::JsonValue;
using tolq::storetest::TestID;

template <class T>
std::string json(const T& v) {
  return jsonx::Marshal(v).value();
}

std::string body(const std::string& root, const std::string& kind, const std::string& decision) {
  return R"({"projectPath":)" + json(root) + R"(,"kind":")" + kind + R"(","decision":)" + decision + "}";
}

// A pending copy of the cellar door at another id, committed as an edit.
std::string addCellarMention(const decisiontest::Package& pkg, uint64_t n) {
  tolq::ObjectAppearance again = entitytest::CellarDoor(pkg.story(), n);
  again.proposed_object_id = TestID("object_", 8);
  base::Result<tolq::LedgerChange> c = tolq::EditStoryData(
      base::Background(), pkg.root(),
      [&](tolq::StoryDataDraft* d) { return tolq::StageStoryDocument(base::Background(), d, again.id, again); },
      drafttest::Change(50 + n, "authoredEdit"));
  EXPECT_TRUE(c.ok()) << c.error().message();
  return again.id;
}

class DecisionsTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }
  server::Reply decide(const std::string& root, const std::string& kind, const std::string& decision) {
    return srv_.Do("POST", "/api/dashboard/extraction/decide", body(root, kind, decision));
  }
  // The last change of the package's ledger.
  template <class P>
  tolq::LedgerChange lastChange(const P& pkg) {
    tolq::Ledger l = pkg.ReadLedger();
    return l.changes.empty() ? tolq::LedgerChange{} : l.changes.back();
  }

  TestServer srv_{{{"/api/dashboard/", DashboardHandler(nullptr)}}};
};

TEST_F(DecisionsTest, EachKindLandsStampedForThePerson) {
  decisiontest::Package pkg;
  // Stamps the client sends never reach the library.
  tolq::EntityAppearanceAdjudication anna = pkg.Entity(pkg.anna.id, "bound", "new", "", "model", 10);
  anna.actor = "mallory";
  anna.at = "2001-01-01T00:00:00Z";
  server::Reply r = decide(pkg.root(), "entityAppearance", json(anna));
  ASSERT_EQ(r.status, 200) << r.body;
  JsonValue change = ParseJSON(r.body).object["change"];
  EXPECT_EQ(change.object["actor"].string, personActor());
  EXPECT_NE(change.object["id"].string, anna.change_id);
  EXPECT_THAT(change.object["at"].string, Not(StartsWith("2001")));
  tolq::LedgerChange last = lastChange(pkg);
  EXPECT_EQ(last.id, change.object["id"].string);
  EXPECT_EQ(last.actor, personActor());
  const tolq::EntityAppearance bound =
      pkg.Doc<tolq::EntityAppearance>("story/entity/appearance/" + pkg.anna.id + ".json");
  EXPECT_THAT(bound.character_id, StartsWith("character_")) << "a new character gets a fresh id";
  EXPECT_NE(bound.character_id, pkg.new_character);

  // A given character id is kept; a second verdict on the claim conflicts.
  server::Reply again = decide(pkg.root(), "entityAppearance",
                               json(pkg.Entity(pkg.anna_again.id, "bound", "existing", bound.character_id)));
  EXPECT_EQ(again.status, 200) << again.body;
  server::Reply twice = decide(pkg.root(), "entityAppearance", json(anna));
  EXPECT_EQ(twice.status, 409);
  EXPECT_THAT(twice.body, HasSubstr(R"("code":"CONFLICT")"));

  // A location's model evidence is dropped (a person's decision may carry
  // none); an object's is kept, so a person's object decision with evidence
  // is refused.
  tolq::LocationAppearanceAdjudication wall = pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden);
  wall.model_evidence = decisiontest::LocationEvidence(pkg.wall, pkg.garden, pkg.run_id);
  server::Reply place = decide(pkg.root(), "locationAppearance", json(wall));
  EXPECT_EQ(place.status, 200) << place.body;
  tolq::ObjectAppearanceAdjudication member = pkg.Object(pkg.cellar.id, "bound", "member", "", "person", 12);
  member.proposal.group_object_id = pkg.doors;
  member.model_evidence = wall.model_evidence;
  EXPECT_EQ(decide(pkg.root(), "objectAppearance", json(member)).status, 422);

  // A bound member gets a fresh assertion; a refused one keeps none.
  member.model_evidence.reset();
  member.assertion_id = "edge_client";
  server::Reply joined = decide(pkg.root(), "objectAppearance", json(member));
  ASSERT_EQ(joined.status, 200) << joined.body;
  bool assertion = false;
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg.root());
  ASSERT_TRUE(data.ok());
  for (const auto& [path, bytes] : data->files) assertion = assertion || path.starts_with("graph/assertion/edge_");
  EXPECT_TRUE(assertion);

  server::Reply ref = decide(pkg.root(), "reference", json(pkg.Ref("bound", pkg.bob)));
  EXPECT_EQ(ref.status, 200) << ref.body;
}

TEST_F(DecisionsTest, OnlyABoundMemberCarriesAnAssertion) {
  decisiontest::Package pkg;
  tolq::ObjectAppearanceAdjudication member = pkg.Object("x", "refused", "member", "");
  member.proposal.group_object_id = pkg.doors;
  member.assertion_id = TestID("edge_", 7);
  base::Result<GroupDecisions> refused =
      groupDecisions(base::Background(), pkg.root(), "objectAppearance", json(member), {pkg.cellar.id});
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_EQ(refused->objects[0].assertion_id, "") << "a client's assertion id is never kept";
  member.verdict = "bound";
  base::Result<GroupDecisions> bound =
      groupDecisions(base::Background(), pkg.root(), "objectAppearance", json(member), {pkg.cellar.id});
  ASSERT_TRUE(bound.ok());
  EXPECT_THAT(bound->objects[0].assertion_id, StartsWith("edge_"));
  EXPECT_NE(bound->objects[0].assertion_id, member.assertion_id);
}

TEST_F(DecisionsTest, RelationsAcceptOnlyLinkedEnds) {
  relationtest::RelationPackage pkg(true);
  const tolq::RelationCandidate& c = pkg.candidate();
  tolq::RelationCandidateAcceptance accept = pkg.Acceptance(3);
  server::Reply unlinked = decide(pkg.root(), "relationAccept", json(accept));
  EXPECT_EQ(unlinked.status, 422) << unlinked.body;
  EXPECT_THAT(unlinked.body, HasSubstr("link the relation candidate's unresolved endpoint before accepting it"));
  tolq::RelationCandidateAcceptance unknown = accept;
  unknown.candidate_id = TestID("relation_", 9);
  server::Reply missing = decide(pkg.root(), "relationAccept", json(unknown));
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("no pending relation candidate \\\"" + unknown.candidate_id + "\\\"\""));

  // Bind the cellar door's mention to the door, link both ends to the bound
  // claims, then accept.
  tolq::ObjectAppearance cellar = entitytest::CellarDoor(pkg.story().s, 60);
  cellar.candidate_object_ids = std::vector<std::string>{pkg.door()};
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files["story/object/appearance/" + cellar.id + ".json"] = claimstest::Encode(cellar);
  });
  tolq::ObjectAppearanceAdjudication bind;
  bind.appearance_id = cellar.id;
  bind.proposal.kind = "existing";
  bind.proposal.object_id = pkg.door();
  bind.verdict = "bound";
  ASSERT_EQ(decide(pkg.root(), "objectAppearance", json(bind)).status, 200);
  const std::string links = R"({"candidateId":")" + c.id + R"(","from":{"id":")" + pkg.anna() +
                            R"(","appearance":{"kind":"character","id":")" + pkg.story().s.anna.id +
                            R"("}},"to":{"id":")" + pkg.door() + R"(","appearance":{"kind":"object","id":")" +
                            cellar.id + R"("}}})";
  server::Reply linked = decide(pkg.root(), "relationLink", links);
  ASSERT_EQ(linked.status, 200) << linked.body;
  server::Reply accepted = decide(pkg.root(), "relationAccept", json(accept));
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(pkg.ReadLedger().changes.back().actor, personActor());
}

TEST_F(DecisionsTest, RequestAndKindRefusals) {
  decisiontest::Package pkg;
  const std::string anna = json(pkg.Entity(pkg.anna.id, "bound", "new", ""));
  const std::string kind_error = ErrDecisionKind().message();
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not json", "invalid JSON body"},
      {R"({"projectPath":"  ","kind":"reference","decision":{}})", "projectPath is required"},
      {body(pkg.root(), "EntityAppearance", anna), kind_error},
      {body(pkg.root(), "personAppearance", anna), kind_error},
      {R"({"projectPath":)" + json(pkg.root()) + R"(,"kind":"entityAppearance"})", kind_error},
      {body(pkg.root(), "entityAppearance", R"("appear_x")"), kind_error},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do("POST", "/api/dashboard/extraction/decide", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(ParseJSON(r.body).object["error"].object["message"].string, c.message) << c.body;
  }
  EXPECT_THAT(kind_error, HasSubstr(R"("relationLink", with its decision)"));

  // Two decisions on one claim at once: one lands, one conflicts.
  std::vector<long> statuses(2);
  std::vector<std::thread> posts;
  for (int i = 0; i < 2; ++i) {
    posts.emplace_back(
        [&, i] { statuses[static_cast<size_t>(i)] = decide(pkg.root(), "entityAppearance", anna).status; });
  }
  for (std::thread& t : posts) t.join();
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<long>{200, 409}));
}

TEST_F(DecisionsTest, PendingExtractionSection) {
  decisiontest::Package pkg;
  server::Reply r = srv_.Do("GET", "/api/dashboard/pending-extraction?projectPath=" + custody::QueryEscape(pkg.root()));
  ASSERT_EQ(r.status, 200) << r.body;
  JsonValue p = ParseJSON(r.body);
  EXPECT_FALSE(p.object["entityAppearances"].array.empty());
  EXPECT_EQ(p.object.size(), 7u);

  // No committed story data: the library's sentence answers 422.
  tolqdatatest::StoryPackage plain({}, tolqdatatest::Form::kWritten);
  server::Reply bare =
      srv_.Do("GET", "/api/dashboard/pending-extraction?projectPath=" + custody::QueryEscape(plain.root()));
  EXPECT_EQ(bare.status, 422) << bare.body;
  EXPECT_THAT(bare.body, HasSubstr("INVALID_DECISION"));
  EXPECT_THAT(bare.body, HasSubstr("package has no committed v3 story-data state"));
  EXPECT_EQ(srv_.Do("GET", "/api/dashboard/pending-extraction").status, 400);
}

TEST_F(DecisionsTest, GroupsCreateOnceAndBindTheRest) {
  decisiontest::Package pkg;
  auto group = [&](const std::string& kind, const std::string& decision, const std::vector<std::string>& ids) {
    return srv_.Do("POST", "/api/dashboard/extraction/decide-group",
                   R"({"projectPath":)" + json(pkg.root()) + R"(,"kind":")" + kind + R"(","decision":)" + decision +
                       R"(,"occurrenceIds":)" + json(ids) + "}");
  };
  // The expansion alone: one fresh character, the first "new", the rest
  // "existing"; with a refusal every one keeps "new".
  const std::vector<std::string> three = {pkg.anna.id, pkg.anna_again.id, TestID("appear_", 77)};
  base::Result<GroupDecisions> bound = groupDecisions(base::Background(), pkg.root(), "entityAppearance",
                                                      json(pkg.Entity("ignored", "bound", "new", "")), three);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  ASSERT_EQ(bound->entities.size(), 3u);
  std::set<std::string> changes;
  for (size_t i = 0; i < 3; ++i) {
    const tolq::EntityAppearanceAdjudication& d = bound->entities[i];
    EXPECT_EQ(d.appearance_id, three[i]);
    EXPECT_EQ(d.proposal.kind, i == 0 ? "new" : "existing");
    EXPECT_EQ(d.proposal.character_id, bound->entities[0].proposal.character_id);
    EXPECT_EQ(d.actor, personActor());
    EXPECT_EQ(d.at, bound->entities[0].at);
    changes.insert(d.change_id);
  }
  EXPECT_EQ(changes.size(), 3u) << "a change id per decision";
  base::Result<GroupDecisions> refused = groupDecisions(base::Background(), pkg.root(), "entityAppearance",
                                                        json(pkg.Entity("x", "refused", "new", "")), three);
  ASSERT_TRUE(refused.ok());
  for (const auto& d : refused->entities) EXPECT_EQ(d.proposal.kind, "new");
  EXPECT_THAT(refused->entities[0].proposal.character_id, StartsWith("character_"));

  // Through the route: the two Annas land in one transaction.
  const size_t before = pkg.ReadLedger().changes.size();
  server::Reply landed =
      group("entityAppearance", json(pkg.Entity("x", "bound", "new", "")), {pkg.anna.id, pkg.anna_again.id});
  ASSERT_EQ(landed.status, 200) << landed.body;
  EXPECT_EQ(ParseJSON(landed.body).object["changes"].array.size(), 2u);
  EXPECT_EQ(pkg.ReadLedger().changes.size(), before + 2);

  // Objects: a group of "group" identity binds the others as "group".
  const std::string second = addCellarMention(pkg, 52);
  tolq::ObjectAppearanceAdjudication crowd = pkg.Object("x", "bound", "new", "");
  crowd.proposal.identity_kind = "group";
  base::Result<GroupDecisions> objects =
      groupDecisions(base::Background(), pkg.root(), "objectAppearance", json(crowd), {pkg.cellar.id, second});
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  EXPECT_EQ(objects->objects[1].proposal.kind, "group");
  EXPECT_EQ(objects->objects[1].proposal.object_id, pkg.cellar.proposed_object_id);

  // Refusals: nothing pending first, one occurrence twice, no occurrences.
  server::Reply lost =
      group("locationAppearance", json(pkg.Location("x", "bound", "new", "")), {TestID("appear_", 99), pkg.walled.id});
  EXPECT_EQ(lost.status, 404) << lost.body;
  const size_t now = pkg.ReadLedger().changes.size();
  server::Reply twice =
      group("objectAppearance", json(pkg.Object("x", "refused", "undecided", "")), {pkg.cellar.id, pkg.cellar.id});
  EXPECT_EQ(twice.status, 422) << twice.body;
  EXPECT_THAT(twice.body, HasSubstr("record is decided twice"));
  EXPECT_EQ(pkg.ReadLedger().changes.size(), now) << "a refused group commits nothing";
  for (const auto& [kind, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"entityAppearance", {}}, {"relationAccept", {pkg.anna.id}}}) {
    server::Reply r = group(kind, json(pkg.Entity("x", "bound", "new", "")), ids);
    EXPECT_EQ(r.status, 400) << kind;
    EXPECT_EQ(ParseJSON(r.body).object["error"].object["message"].string, ErrGroupKind().message());
  }
}

}  // namespace
}  // namespace zarnud::api
