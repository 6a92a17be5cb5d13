/*
 * Pins the text block, labels and offers that SceneContext makes from a snapshot, and how the
 * reader-driven calls reach the same result. One in-memory fixture feeds both routes: the golden
 * test hands it over directly, while PackageDir::reads cuts it into callables that
 * readSceneStage1ContextWith and sceneStage1DigestsWith put together again. The two golden strings
 * are shared by both routes, so a change of wording or numbering shows up in the direct test and
 * in the digests alike. The remaining tests swap single readers to pin error texts, the refusal
 * when the change id moves between reads, and the result for a folder with no ledger.
 */
#include "zarnu-tools/code/src/bot/stage1/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_testing.h"

namespace tools::bot::stage1 {
namespace {

using testing::Event;

// Three scenes: Ann is in 1 and 3, Bob in 2, the house in 1 and 3, two cups
// in 2. Scene 3 holds a record of every kind, pending and settled.
std::shared_ptr<const SceneStage1Snapshot> fixture() {
  // Model and extraction are filled first and then hung on the snapshot, which goes out as a
  // pointer to const, so tests can share one fixture without altering it.
  auto model = std::make_shared<tolq::Model>();
  // The push order is the story order. It gives s1 index 0 and s3 index 2, which the block prints
  // as scenes 1 and 3.
  for (const char* id : {"s1", "s2", "s3"}) {
    tolq::ModelScene s;
    s.id = id;
    model->scenes.push_back(s);
  }
  // Scene 2 gets no events. Event ids run on across scenes while the E labels start again in each
  // one, so ev_2 becomes E1 of scene 3.
  model->scenes[0].events = {Event("ev_1", "action", "", "Ann waits.")};
  // The three events cover the ways a speaker is printed: none for an action, a known name for
  // c_ann, and "an unnamed identity" for c_gone, which has no entry among the characters. The
  // quotes inside ev_3 check that event text is escaped.
  model->scenes[2].events = {Event("ev_2", "action", "", "Ann enters."),
                             Event("ev_3", "dialogue", "c_ann", "Hello \"you\""),
                             Event("ev_4", "dialogue", "c_gone", "Who?")};
  tolq::ModelCharacter ann;
  ann.id = "c_ann";
  ann.name = "Ann";
  // The alias "ann" differs from the name in case alone, and the scene 3 block lists just "annie"
  // under "also called".
  ann.aliases = {"ann", "annie"};
  ann.scene_ids = {"s1", "s3"};
  tolq::ModelCharacter bob;
  bob.id = "c_bob";
  bob.name = "Bob";
  // Bob's single scene lies after scene 1 and before scene 3. He is therefore missing from the
  // first block, and in the third he is listed as earlier present but not in the scene.
  bob.scene_ids = {"s2"};
  model->characters = {ann, bob};
  tolq::ModelLocation house;
  house.id = "l_house";
  house.name = "House";
  house.scene_ids = {"s1", "s3"};
  model->locations = {house};
  tolq::ModelObject cup;
  cup.id = "o_cup";
  cup.name = "Cup";
  // Both cups are seen in scene 2 alone, so scene 1 prints an empty Objects section and scene 3
  // prints "last scene 2" for each.
  cup.appearances.push_back(tolq::SceneAppearance{"s2", "observed"});
  tolq::ModelObject blue;
  blue.id = "o_blue";
  blue.name = "Blue cup";
  blue.appearances.push_back(tolq::SceneAppearance{"s2", "observed"});
  model->objects = {cup, blue};

  auto x = std::make_shared<tolq::Extraction>();
  // Builds an appearance in s3 whose name and source phrase are the same text. Pass an empty
  // character id for one that is not bound.
  auto entity = [](const std::string& id, const std::string& kind, const std::string& status,
                   const std::string& character, const std::string& phrase, int64_t line) {
    tolq::EntityAppearance a;
    a.id = id;
    a.scene_id = "s3";
    a.entity_kind = kind;
    a.status = status;
    a.character_id = character;
    a.name = phrase;
    a.source_phrase = phrase;
    a.line_number = line;
    return a;
  };
  // One record for each status. The pending one gets a P label and an offer; the bound and refused
  // ones are printed without a label and cannot be answered.
  x->entity_appearances = {entity("appear_1", "group", "pending", "", "the crowd", 10),
                           entity("appear_2", "individual", "bound", "c_ann", "Annie", 11),
                           entity("appear_3", "non_person", "refused", "", "a ghost", 12)};
  tolq::ObjectAppearance cup_seen;
  cup_seen.id = "appear_4";
  cup_seen.scene_id = "s3";
  cup_seen.status = "pending";
  cup_seen.source_phrase = "the cup";
  // The proposed object is held back from the options: the block says "T4 to T5, except T4", which
  // leaves o_blue alone in the offer.
  cup_seen.proposed_object_id = "o_cup";
  cup_seen.line_number = 12;
  x->object_appearances = {cup_seen};
  tolq::LocationAppearance hall;
  hall.id = "place_1";
  hall.scene_id = "s3";
  hall.status = "pending";
  hall.source_phrase = "the hall";
  hall.line_number = 13;
  tolq::LocationAppearance home = hall;
  home.id = "place_2";
  home.status = "bound";
  home.source_phrase = "home";
  home.location_id = "l_house";
  x->location_appearances = {hall, home};
  auto reference = [](const std::string& id, const std::string& kind, const std::string& status,
                      const std::string& referent, const std::string& speaker, const std::string& phrase) {
    tolq::Reference r;
    r.id = id;
    r.scene_id = "s3";
    r.referent_kind = kind;
    r.status = status;
    r.referent_id = referent;
    r.speaker_character_id = speaker;
    r.name = phrase;
    r.source_phrase = phrase;
    r.line_number = 15;
    return r;
  };
  // A pending entity may bind to a character, a pending time has no target at all, and the bound
  // one prints the name of its referent, Bob.
  x->references = {reference("ref_1", "entity", "pending", "", "c_ann", "him"),
                   reference("ref_2", "time", "pending", "", "", "then"),
                   reference("ref_3", "entity", "bound", "c_bob", "c_ann", "Bob")};
  auto relation = [](const std::string& id, const std::string& status, const std::string& label) {
    tolq::RelationCandidate c;
    c.id = id;
    c.scene_id = "s3";
    c.status = status;
    c.label = label;
    c.from_phrase = "Ann";
    c.to_phrase = "Bob";
    // Endpoint ids are filled in for an accepted relation alone. The others have just their
    // phrases, which is why only relation_2 prints "(Ann -> Bob)".
    c.from_id = status == "accepted" ? "c_ann" : "";
    c.to_id = status == "accepted" ? "c_bob" : "";
    return c;
  };
  // Two relations are pending on purpose: relation_1 has endpoint offers below and relation_4 has
  // none, so the block shows a pending line with and without the offers tail.
  x->relations = {relation("relation_1", "pending", "knows"), relation("relation_2", "accepted", "loves"),
                  relation("relation_3", "refused", "fears"), relation("relation_4", "pending", "owes")};
  auto snap = std::make_shared<SceneStage1Snapshot>();
  snap->change_id = "change_1";
  snap->model = model;
  snap->extraction = x;
  // Agrees with the location_id set on the bound place_2, so the fixture holds one answer for
  // where "home" is.
  snap->resolved_places = {{"place_2", "l_house"}};
  tolq::RelationEndpointOffer from;
  from.candidate_id = "relation_1";
  from.side = "from";
  from.link.id = "c_ann";
  // The copy keeps candidate_id, so both offers belong to relation_1, one for each side.
  tolq::RelationEndpointOffer to = from;
  to.side = "to";
  to.link.id = "c_bob";
  snap->endpoint_offers = {from, to};
  return snap;
}

// Section headings stay even when nothing follows them. Ann's alias is not printed here, since
// this is her first scene.
constexpr char kScene1[] =
    "Stage 1 story data for scenes 1 to 1. Each record carries its status: bound, pending, unresolved or refused.\n"
    "\nCharacters\n"
    "- T1 Ann: in this scene, for the first time\n"
    "\nPlaces\n"
    "- T2 House: in this scene, for the first time\n"
    "\nObjects\n"
    "\nRecords of scene 1\n"
    "\nPending records of scene 1\n"
    "\nEvents of scene 1\n"
    "- E1 action: \"Ann waits.\"\n";

// T numbers run on through characters, places and objects in one sequence, while P numbers follow
// the record order and skip settled records. Earlier counts leave out the current scene: Ann is in
// s1 and s3, so scene 3 says 1 scene, first 1, last 1.
constexpr char kScene3[] =
    "Stage 1 story data for scenes 1 to 3. Each record carries its status: bound, pending, unresolved or refused.\n"
    "\nCharacters\n"
    "- T1 Ann: in this scene; earlier present in 1 scene (first 1, last 1); also called annie\n"
    "- T2 Bob: named in this scene, not present; earlier present in 1 scene (first 2, last 2)\n"
    "\nPlaces\n"
    "- T3 House: in this scene; earlier present in 1 scene (first 1, last 1)\n"
    "\nObjects\n"
    "- T4 Cup (last scene 2)\n"
    "- T5 Blue cup (last scene 2)\n"
    "\nRecords of scene 3\n"
    "- P1 group appearance \"the crowd\", line 10: pending\n"
    "- character appearance \"Annie\", line 11: bound -> Ann\n"
    "- non-person appearance \"a ghost\", line 12: refused\n"
    "- P2 object appearance \"the cup\", line 12: pending\n"
    "- P3 place appearance \"the hall\", line 13: pending\n"
    "- place appearance \"home\", line 13: bound -> House\n"
    "- P4 entity reference \"him\", spoken by Ann, line 15: pending\n"
    "- P5 time reference \"then\", line 15: pending\n"
    "- entity reference \"Bob\", spoken by Ann, line 15: bound -> Bob\n"
    "- P6 relation candidate \"Ann\" knows \"Bob\": pending (candidate, not established)\n"
    "- relation candidate \"Ann\" loves \"Bob\": accepted (Ann -> Bob)\n"
    "- relation candidate \"Ann\" fears \"Bob\": refused\n"
    "- P7 relation candidate \"Ann\" owes \"Bob\": pending (candidate, not established)\n"
    "\nPending records of scene 3\n"
    "- P1 group appearance \"the crowd\"; may bind to any character, T1 to T2\n"
    "- P2 object appearance \"the cup\"; may bind to any object, T4 to T5, except T4\n"
    "- P3 place appearance \"the hall\"; may bind to any place, T3\n"
    "- P4 reference \"him\"; may bind to any character, T1 to T2\n"
    "- P5 reference \"then\"; no target to bind to\n"
    "- P6 relation candidate \"Ann\" knows \"Bob\"; endpoint offers: from may be Ann, to may be Bob\n"
    "- P7 relation candidate \"Ann\" owes \"Bob\"\n"
    "\nEvents of scene 3\n"
    "- E1 action: \"Ann enters.\"\n"
    "- E2 dialogue by Ann: \"Hello \\\"you\\\"\"\n"
    "- E3 dialogue by an unnamed identity: \"Who?\"\n";

// Compares whole blocks byte for byte, then the data beside the text that turns a label back into
// a record id.
TEST(SceneContext, GoldenBlocks) {
  auto snap = fixture();
  auto first = SceneContext(snap, "s1");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->block, kScene1);
  EXPECT_EQ((*first)->scene_index, 0);
  EXPECT_EQ((*first)->change_id, "change_1");
  // Scene 1 has no pending record, so there is nothing to offer.
  EXPECT_TRUE((*first)->offered.empty());

  auto third = SceneContext(snap, "s3");
  ASSERT_TRUE(third.ok()) << third.error().message();
  const SceneStage1Context& c = **third;
  EXPECT_EQ(c.block, kScene3);
  EXPECT_EQ(c.scene_index, 2);
  // The context holds the very snapshot it was given, not a copy.
  EXPECT_EQ(c.snapshot.get(), snap.get());
  // Holds just the labels printed in the block: settled records such as appear_2 have none. Being
  // a map, it sorts by label and says nothing about print order.
  EXPECT_EQ(c.labels, (std::map<std::string, std::string>{{"E1", "ev_2"},
                                                          {"E2", "ev_3"},
                                                          {"E3", "ev_4"},
                                                          {"P1", "appear_1"},
                                                          {"P2", "appear_4"},
                                                          {"P3", "place_1"},
                                                          {"P4", "ref_1"},
                                                          {"P5", "ref_2"},
                                                          {"P6", "relation_1"},
                                                          {"P7", "relation_4"},
                                                          {"T1", "c_ann"},
                                                          {"T2", "c_bob"},
                                                          {"T3", "l_house"},
                                                          {"T4", "o_cup"},
                                                          {"T5", "o_blue"}}));
  struct Want {
    std::string id, kind;
    std::vector<std::string> options;
  };
  // Options are record ids and not labels, so "T1 to T2" in the text is c_ann and c_bob here.
  // Relation_1 has no options even though its line names endpoint offers.
  const Want wants[] = {
      {"appear_1", "group appearance", {"c_ann", "c_bob"}},
      {"appear_4", "object appearance", {"o_blue"}},  // the proposed object is left out
      {"place_1", "place appearance", {"l_house"}},
      {"ref_1", "reference", {"c_ann", "c_bob"}},
      {"ref_2", "reference", {}},
      {"relation_1", "relation candidate", {}},
      {"relation_4", "relation candidate", {}},
  };
  // The size check rules out extra offers; the loop below by itself would only prove that the
  // wanted ones exist.
  EXPECT_EQ(c.offered.size(), std::size(wants));
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    auto it = c.offered.find(w.id);
    ASSERT_NE(it, c.offered.end());
    EXPECT_EQ(it->second.id, w.id);
    EXPECT_EQ(it->second.kind, w.kind);
    EXPECT_EQ(it->second.options, w.options);
  }
  EXPECT_EQ(c.scene_events.size(), 3u);
  EXPECT_EQ(c.scene_events.at("ev_3").character_id, "c_ann");

  // The same snapshot and scene give the same bytes.
  auto again = SceneContext(snap, "s3");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->block, c.block);

  // An unknown scene id is an error with a message, not an empty block.
  auto missing = SceneContext(snap, "s9");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "scene s9 is not in the package's story order");
}

// A package folder with story/ledger.json (or a dangling link there, or
// nothing).
class PackageDir : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run side by side apart. The first remove_all
  // clears what an aborted run may have left under the same name.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("stage1ctx-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "story");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // The stub readers do not open this file. That it exists is what lets a call go on to them, so
  // "{}" is enough.
  void writeLedger() { std::ofstream(root_ / "story" / "ledger.json") << "{}"; }

  // Readers over the fixture, whose change reads give changes in turn.
  stage1Reads reads(std::vector<std::string> changes) {
    auto snap = fixture();
    // The counter sits behind a shared_ptr because std::function copies its captures: every copy
    // of the readers then moves the same sequence on. With {"change_A", "change_B"} call 0 gives
    // A, call 1 gives B, and later calls repeat B. The list must hold at least one entry, as
    // size() - 1 would wrap on an empty one.
    auto calls = std::make_shared<size_t>(0);
    stage1Reads r;
    r.changeOf = [changes, calls](const base::Context&, const std::string&) -> base::Result<std::string> {
      return changes[std::min((*calls)++, changes.size() - 1)];
    };
    // Holding snap by value keeps the fixture alive after reads() returns; each call hands out its
    // own copy of the model.
    r.modelOf = [snap](const base::Context&, const std::string&) -> base::Result<tolq::Model> { return *snap->model; };
    r.extractionOf = [snap](const base::Context&, const std::string&) -> base::Result<tolq::Extraction> {
      return *snap->extraction;
    };
    r.pendingOf = [snap](const base::Context&,
                         const std::string&) -> base::Result<std::vector<tolq::RelationEndpointOffer>> {
      return snap->endpoint_offers;
    };
    r.placesOf = [snap](const base::Context&, const std::string&) -> base::Result<std::map<std::string, std::string>> {
      return snap->resolved_places;
    };
    return r;
  }

  std::filesystem::path root_;
};

TEST_F(PackageDir, DigestsAndContextFromOneSnapshot) {
  writeLedger();
  auto c = readSceneStage1ContextWith(reads({"change_1"}), base::Background(), root_.string(), "s3");
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_NE(*c, nullptr);
  EXPECT_EQ((*c)->block, kScene3);
  // Takes new readers, since the ones above have already moved their change counter on.
  auto digests = sceneStage1DigestsWith(reads({"change_1"}), base::Background(), root_.string());
  ASSERT_TRUE(digests.ok()) << digests.error().message();
  // Scene 2 counts here too, although its text is not pinned by a golden string.
  ASSERT_EQ(digests->size(), 3u);
  EXPECT_EQ(digests->at("s1"), HashText(kScene1));
  EXPECT_EQ(digests->at("s3"), HashText(kScene3));
}

TEST_F(PackageDir, CommitBetweenTheChangeReadsIsRefused) {
  writeLedger();
  // The first change read sees A and the second sees B, so the data read in between cannot be tied
  // to one commit and no context is returned.
  auto c = readSceneStage1ContextWith(reads({"change_A", "change_B"}), base::Background(), root_.string(), "s3");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "stage 1 reads straddled a commit: read at change_A, the package is now at change_B; analyse again");
  // Matching the sentinel as well as the text lets a caller tell this case, where analysing again
  // helps, from other failures.
  EXPECT_TRUE(base::Is(c.error(), ErrStage1ReadsStraddled()));
  auto d = sceneStage1DigestsWith(reads({"change_A", "change_B"}), base::Background(), root_.string());
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(base::Is(d.error(), ErrStage1ReadsStraddled()));
}

TEST_F(PackageDir, ReaderFailuresNameTheirStep) {
  writeLedger();
  const base::Error boom = base::Error::New("boom");
  // Pairs the full expected message with an edit that breaks one reader and leaves the others
  // working.
  struct Case {
    const char* want;
    std::function<void(stage1Reads*)> breakIt;
  };
  const Case cases[] = {
      {"read the committed story data: boom",
       [&](stage1Reads* r) {
         r->changeOf = [&](const base::Context&, const std::string&) -> base::Result<std::string> { return boom; };
       }},
      {"read the model: boom",
       [&](stage1Reads* r) {
         r->modelOf = [&](const base::Context&, const std::string&) -> base::Result<tolq::Model> { return boom; };
       }},
      {"read the extraction: boom",
       [&](stage1Reads* r) {
         r->extractionOf = [&](const base::Context&, const std::string&) -> base::Result<tolq::Extraction> {
           return boom;
         };
       }},
      {"read the pending extraction: boom",
       [&](stage1Reads* r) {
         r->pendingOf = [&](const base::Context&,
                            const std::string&) -> base::Result<std::vector<tolq::RelationEndpointOffer>> {
           return boom;
         };
       }},
      {"read the current place appearances: boom",
       [&](stage1Reads* r) {
         r->placesOf = [&](const base::Context&,
                           const std::string&) -> base::Result<std::map<std::string, std::string>> { return boom; };
       }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so a reader broken by one case does not carry over to the next.
    stage1Reads r = reads({"change_1"});
    c.breakIt(&r);
    auto got = readSceneStage1ContextWith(r, base::Background(), root_.string(), "s1");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    // The step is put in front of the cause without losing it: the original error can still be
    // found inside.
    EXPECT_TRUE(base::Is(got.error(), boom));
  }
  // The second change read.
  auto calls = std::make_shared<int>(0);
  // Lets the first change read pass and fails the second. The "re-read" wording tells the two
  // apart.
  stage1Reads r = reads({"change_1"});
  r.changeOf = [&, calls](const base::Context&, const std::string&) -> base::Result<std::string> {
    if ((*calls)++ == 0) return std::string("change_1");
    return boom;
  };
  auto got = readSceneStage1ContextWith(r, base::Background(), root_.string(), "s1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "re-read the committed story data: boom");
}

TEST_F(PackageDir, NoLedgerMeansNoContext) {
  // With a change reader that always fails, a successful result proves that no snapshot was tried.
  stage1Reads failing = reads({"change_1"});
  failing.changeOf = [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return base::Error::New("no package");
  };
  auto c = readSceneStage1ContextWith(failing, base::Background(), root_.string(), "s1");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Success with a null pointer means there is no stage 1 data. Callers must test the pointer as
  // well as ok().
  EXPECT_EQ(*c, nullptr);
  auto d = sceneStage1DigestsWith(failing, base::Background(), root_.string());
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->empty());
  // The package's own readers say the same.
  auto public_c = ReadSceneStage1Context(base::Background(), root_.string(), "s1");
  ASSERT_TRUE(public_c.ok());
  EXPECT_EQ(*public_c, nullptr);
  auto public_d = SceneStage1Digests(base::Background(), root_.string());
  ASSERT_TRUE(public_d.ok());
  EXPECT_TRUE(public_d->empty());

  // A dangling link is not "does not exist": the snapshot is tried.
  std::filesystem::create_symlink(root_ / "story" / "nowhere.json", root_ / "story" / "ledger.json");
  // The same failing readers now surface their error, so the ledger check counts the link itself
  // and does not follow it to its target.
  c = readSceneStage1ContextWith(failing, base::Background(), root_.string(), "s1");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "read the committed story data: no package");
  d = sceneStage1DigestsWith(failing, base::Background(), root_.string());
  ASSERT_FALSE(d.ok());
  // The package's own readers fail here as well, instead of giving the empty map of a folder
  // without a ledger.
  public_d = SceneStage1Digests(base::Background(), root_.string());
  EXPECT_FALSE(public_d.ok());
}

}  // namespace
}  // namespace tools::bot::stage1
