// Record building over the imported sample's harbour scene (its real lines,
// events and registries), the scene's events and identities, and the claim
// prompt's texts.
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/stage1/extraction.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"

namespace tools::bot::stage1 {
namespace {

// Loads the committed sample again for each test and keeps everything a build reads besides the
// reply, so a test differs from the next in its reply text alone. A failed ASSERT in SetUp makes
// gtest skip the test body, so the bodies can use these members without checking them.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<tolq::CommittedStoryData> c = tolq::ReadCommittedStoryData(base::Background(), fx_.root());
    ASSERT_TRUE(c.ok()) << c.error().message();
    committed_ = *c;
    // Unmarshal returns a base::Error, which is true when it holds an error; ASSERT_FALSE
    // therefore means that decoding worked.
    ASSERT_FALSE(jsonx::Unmarshal(committed_.files.at("story/screenplay.json"), &story_));
    ASSERT_FALSE(jsonx::Unmarshal(committed_.files.at("story/scene-source.json"), &map_));
    text_ = committed_.files.at("text.fountain");
    // The line numbers expected by the RecordsTest cases are lines of this scene, so another index
    // would invalidate them.
    scene_ = fx_.SceneIDs()[2];  // EXT. HARROW'S REACH HARBOUR - DAWN, lines 74 to 116
    base::Result<std::vector<claimEvent>> events = sceneClaimEvents(committed_, scene_);
    ASSERT_TRUE(events.ok()) << events.error().message();
    events_ = *events;
    // The scene document is read for its location_id alone, which the identities are built from.
    tolq::SceneDocument doc;
    ASSERT_FALSE(jsonx::Unmarshal(committed_.files.at("story/scene/" + scene_ + "/scene.json"), &doc));
    base::Result<claimIdentities> ids = sceneClaimIdentities(base::Background(), fx_.root(), scene_, doc.location_id);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    ids_ = *ids;
  }

  // Runs a reply through the same two steps as production input: decoding, then record building. A
  // reply that does not decode is recorded as a test failure here and also returned as an error,
  // so the caller's check on ok() stops it before it reads any claims.
  base::Result<PendingSceneClaims> build(const std::string& reply) {
    base::Result<SceneStoryData> data = DecodeSceneStoryData(reply);
    EXPECT_TRUE(data.ok()) << data.error().message();
    // EXPECT_TRUE lets the function go on, so this return is what keeps *data from being read when
    // there is no value.
    if (!data.ok()) return data.error();
    return buildPendingSceneClaims(scene_, text_, map_, story_, events_, ids_, *data);
  }

  testing::ExtractFixture fx_;
  tolq::CommittedStoryData committed_;
  tolq::Story story_;
  tolq::SceneSourceMap map_;
  std::string text_;
  std::string scene_;
  std::vector<claimEvent> events_;
  claimIdentities ids_;
};

// Turns each reference into one string such as "83 entity Erin", so a single comparison covers
// line, kind, name and order, and a mismatch prints readably.
std::vector<std::string> lines(const std::vector<tolq::Reference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(std::to_string(r.line_number) + " " + r.referent_kind + " " + r.name);
  return out;
}

// Three builds in a row share the variable c: contradicting readings, repeated and overlapping
// names, and an empty reply.
TEST_F(RecordsTest, EntitiesConflictsCaseAndOverlaps) {
  // One name read present and absent: each span dropped once, no record.
  base::Result<PendingSceneClaims> c = build(
      R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"},)"
      R"({"name":"Erin","entity_kind":"individual","presence":"absent"}],"objects":[],"locations":[],"relations":[]})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_TRUE(c->entity_appearances.empty());
  EXPECT_TRUE(c->references.empty());
  std::vector<std::string> reasons;
  for (const auto& d : c->dropped_claims) reasons.push_back(d.name + ": " + d.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"Erin: span at line 80 was read as different entities",
                                               "Erin: span at line 83 was read as different entities"}));

  // Listed twice alike: one record per span. ROBIN stands in exact case
  // only inside ROBIN VALE, where the longer name wins; its capitalised
  // variants (Robin) elsewhere are its own occurrences.
  c = build(R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"},)"
            R"({"name":"Erin","entity_kind":"individual","presence":"present"},)"
            R"({"name":"ROBIN","entity_kind":"individual","presence":"present"},)"
            R"({"name":"ROBIN VALE","entity_kind":"individual","presence":"present"}],)"
            R"("objects":[],"locations":[],"relations":[]})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  std::vector<std::string> got;
  for (const auto& a : c->entity_appearances) got.push_back(std::to_string(a.line_number) + " " + a.name);
  EXPECT_EQ(got, (std::vector<std::string>{"80 Erin", "80 ROBIN", "108 ROBIN", "116 ROBIN", "78 ROBIN VALE"}));
  EXPECT_EQ(lines(c->references), (std::vector<std::string>{"83 entity Erin", "86 entity ROBIN"}));
  EXPECT_FALSE(c->references[0].speaker_character_id.empty()) << "Robin speaks line 83";
  EXPECT_TRUE(c->dropped_claims.empty());
  // Every record pending, with its prefix.
  for (const auto& a : c->entity_appearances) {
    EXPECT_EQ(a.status, "pending");
    // With start position 0, rfind can match at the front of the string and nowhere else, so a
    // result of 0 is a prefix test. The rest of the id is left unchecked.
    EXPECT_EQ(a.id.rfind("appear_", 0), 0u);
  }
  EXPECT_EQ(c->references[0].id.rfind("ref_", 0), 0u);

  // Nothing at all.
  c = build(R"({"entities":[],"objects":[],"locations":[],"relations":[]})");
  // A reply with four empty lists is a valid answer, not an error, and it leaves no drop reasons
  // either.
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->entity_appearances.empty() && c->objects.empty() && c->locations.empty() && c->references.empty() &&
              c->relations.empty() && c->dropped_claims.empty() && c->dropped_relations.empty());
}

TEST_F(RecordsTest, ObjectsPlacesAndRelations) {
  base::Result<PendingSceneClaims> c = build(
      R"({"entities":[{"name":"Robin","entity_kind":"individual","presence":"present"},)"
      R"({"name":"ROBIN VALE","entity_kind":"individual","presence":"present"}],)"
      R"("objects":[{"name":"a mug","evidence_span_ids":["L78C2"]},{"name":"a waxed jacket","evidence_span_ids":["L78C1","L1C1"]},)"
      R"({"name":"his mug","evidence_span_ids":["L9C9"]}],)"
      R"("locations":[{"name":"the Keeper's"},{"name":"the quay"},{"name":"Atlantis"}],)"
      R"("relations":[{"from":"Robin","to":"ROBIN VALE","relation":"face","evidence_span_ids":["L80C2"]},)"
      R"({"from":"Bob","to":"a mug","relation":"holds","evidence_span_ids":["L78C1"]}]})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // ASSERT instead of EXPECT, because the following checks index element 0.
  ASSERT_EQ(c->objects.size(), 1u);
  // The display noun loses its article: "a waxed jacket" becomes "waxed jacket".
  EXPECT_EQ(c->objects[0].display_noun, "waxed jacket");
  EXPECT_EQ(c->objects[0].line_number, 78);
  // The candidate list must be set and empty, which is not the same as unset: the object was
  // looked up and nothing known matched, so a new object id is proposed below.
  EXPECT_TRUE(c->objects[0].candidate_object_ids && c->objects[0].candidate_object_ids->empty());
  EXPECT_EQ(c->objects[0].proposed_object_id.rfind("object_", 0), 0u);
  ASSERT_EQ(c->locations.size(), 1u);
  // Unlike an object's display noun, a place's source phrase keeps its article.
  EXPECT_EQ(c->locations[0].source_phrase, "the quay");
  // A place name that matches no known location still gets the scene's heading place as its
  // candidate.
  EXPECT_EQ(*c->locations[0].candidate_location_ids, std::vector<std::string>{ids_.heading_place});
  std::vector<std::string> place_refs;
  for (const auto& r : c->references) {
    // References of all kinds share one list, and the persons of this reply may add entity entries
    // to it.
    if (r.referent_kind != "location") continue;
    place_refs.push_back(r.name);
    EXPECT_EQ(*r.candidate_ids, std::vector<std::string>{ids_.heading_place});
  }
  // The Keeper's is found in the scene but not within an action event, so it becomes a reference
  // and is missing from the locations above.
  EXPECT_EQ(place_refs, std::vector<std::string>{"the Keeper's"});
  std::vector<std::string> reasons;
  for (const auto& d : c->dropped_claims) reasons.push_back(d.kind + " " + d.reason);
  // Object drops come before location drops, each in reply order. Citing a span does not rescue a
  // phrase: "a mug" names L78C2 and is dropped all the same.
  EXPECT_EQ(reasons, (std::vector<std::string>{"object object phrase \"a mug\" lacks exact scene source",
                                               "object object phrase \"his mug\" lacks exact scene source",
                                               "location location phrase \"Atlantis\" lacks exact scene source"}));
  ASSERT_EQ(c->dropped_relations.size(), 2u);
  // Robin and ROBIN VALE are two listed names for one character, so a relation between them would
  // link the character to itself.
  EXPECT_EQ(c->dropped_relations[0].reason, "both endpoints are the same thing");
  // Bob stands in no list of this reply. The other endpoint, "a mug", is listed, although its own
  // claim was dropped.
  EXPECT_EQ(c->dropped_relations[1].reason, "endpoint \"Bob\" is not a listed entity, object or location");
}

TEST(ClaimPrompt, SceneTextAndKnownEntities) {
  claimScene scene;
  scene.entry.heading_text = "INT. PIER - NIGHT";
  scene.lines = {{12, "Ann *waits*."}, {13, "Bob runs."}};
  // The heading goes out without a number, each scene line as its screenplay number, a colon and
  // the text. Emphasis asterisks are removed, so "*waits*" reads "waits".
  EXPECT_EQ(claimSceneText(scene), "INT. PIER - NIGHT\n12: Ann waits.\n13: Bob runs.\n");
  tolq::Story empty;
  // A default story has no character or location list set; both headings are printed regardless.
  EXPECT_EQ(claimKnownEntities(empty),
            "Screenplay character names (hints, not scene presence):\nHeading location names (not prose mentions):\n");
  tolq::Story two;
  // The lists are unset in a new story, so each is assigned before its first element can be
  // reached.
  two.characters = std::vector<tolq::Character>(1);
  (*two.characters)[0].name = "ANN";
  two.locations = std::vector<tolq::Location>(1);
  (*two.locations)[0].name = "PIER";
  EXPECT_EQ(claimKnownEntities(two),
            "Screenplay character names (hints, not scene presence):\n- ANN\nHeading location names (not prose "
            "mentions):\n- PIER\n");
}

TEST(ClaimPrompt, ATemplateNamingAnotherVariableFails) {
  base::ScopedTempDir dir;
  // The whole prompt set is written first so that the registry can open; the one template under
  // test is then overwritten.
  ASSERT_FALSE(prompts::WriteTo(dir.path()));
  {
    // The inner scope closes the stream, which flushes the file before the registry opens it.
    std::ofstream out(dir.path() + "/templates/extract-scene-stage1-claims-v9.md", std::ios::trunc);
    out << "{{.SCENE_TEXT}} {{.OTHER}}";
  }
  base::Result<std::shared_ptr<FileSystemPromptRegistry>> reg = FileSystemPromptRegistry::Open(dir.path());
  // Opening succeeds in spite of the unknown variable; the failure belongs to rendering.
  ASSERT_TRUE(reg.ok());
  claimScene scene;
  base::Result<claimPrompt> p = renderClaimPrompt(base::Background(), **reg, tolq::Story{}, scene);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message().rfind("render scene story data: ", 0), 0u) << p.error().message();
}

TEST(SceneEvents, PlacementOrderAndFailures) {
  const std::string scene = "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  // The event bodies made below have no kind field, so the kinds expected further down come from
  // these id prefixes.
  const std::string a = "action_01ARZ3NDEKTSV4RRFFQ69G5FA1", b = "dialogue_01ARZ3NDEKTSV4RRFFQ69G5FA2",
                    t = "transition_01ARZ3NDEKTSV4RRFFQ69G5FA3";
  // Builds a composition with one segment for the scene that places the given events in order,
  // with commas between them but none before the first.
  auto composition = [&](const std::vector<std::string>& events) {
    std::string placed;
    for (const std::string& e : events)
      placed += (placed.empty() ? "" : ",") + std::string(R"({"id":")") + e + R"(","startMs":0,"durationMs":0})";
    return R"({"id":"composition_01ARZ3NDEKTSV4RRFFQ69G5FAV","storyId":"story_01ARZ3NDEKTSV4RRFFQ69G5FAV","name":"c","segments":[{"sceneId":")" +
           scene + R"(","events":[)" + placed + "]}]}";
  };
  // With lines false the body leaves out sourceLines, which is the case the first failure check
  // needs.
  auto event = [](const std::string& id, bool lines) {
    std::string body = R"({"id":")" + id + R"(","text":"x")";
    if (lines) body += R"(,"sourceLines":{"sourceHash":"sha256:00","firstLine":3,"lastLine":3})";
    return body + "}";
  };
  tolq::CommittedStoryData data;
  data.files["story/composition/a.json"] = composition({a, b});
  data.files["story/composition/sub/b.json"] = composition({t, a});
  data.files["story/composition/notes.txt"] = "not a composition";
  data.files["story/event/" + a + "/event.json"] = event(a, true);
  data.files["story/event/" + b + "/event.json"] = event(b, true);
  data.files["story/event/" + t + "/event.json"] = event(t, true);
  base::Result<std::vector<claimEvent>> got = sceneClaimEvents(data, scene);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].kind, "action_");
  EXPECT_EQ((*got)[1].kind, "dialogue_");
  EXPECT_EQ((*got)[2].kind, "transition_");
  // From here data is damaged step by step, and each check builds on the state the one before
  // left.
  data.files["story/event/" + b + "/event.json"] = event(b, false);
  EXPECT_EQ(sceneClaimEvents(data, scene).error().message(),
            "event " + b + " carries no source lines; regenerate the package");
  data.files.erase("story/event/" + b + "/event.json");
  EXPECT_EQ(sceneClaimEvents(data, scene).error().message(), "event " + b + " placed in scene " + scene + " is absent");
  // Event b is still absent at this point, yet the decode error is what comes back: the
  // compositions are all decoded before any event is looked up.
  data.files["story/composition/sub/b.json"] = "{";
  EXPECT_EQ(sceneClaimEvents(data, scene).error().message().rfind("decode story/composition/sub/b.json: ", 0), 0u);
}

TEST(ClaimIdentities, SameThingAndProposals) {
  claimIdentities ids;
  // The keys are lower case and without an article, the form in which names are looked up. Two
  // names with one id stand for one character.
  ids.characters = {{"ann", "character_1"}, {"annie", "character_1"}, {"bob", "character_2"}};
  ids.objects = {{"lamp", {"object_1", "object_2"}}};
  ids.places = {{"pier", "location_2"}};
  ids.heading_place = "location_1";
  EXPECT_TRUE(ids.sameThing("The Pier", "the pier"));
  // Different names, same character id; the pair above matches by name once case is set aside.
  EXPECT_TRUE(ids.sameThing("Ann", "Annie"));
  EXPECT_FALSE(ids.sameThing("Ann", "Bob"));
  std::vector<std::string> candidates;
  std::string proposed, display;
  ASSERT_FALSE(ids.objectProposal("the lamp", &candidates, &proposed));
  // With two known lamps both ids are offered and none is chosen, so nothing new is proposed.
  EXPECT_EQ(candidates, (std::vector<std::string>{"object_1", "object_2"}));
  EXPECT_EQ(proposed, "");
  // The output variables still hold the lamp's results, so this also checks that a call clears the
  // old candidates.
  ASSERT_FALSE(ids.objectProposal("a boat", &candidates, &proposed));
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(proposed.rfind("object_", 0), 0u);
  ASSERT_FALSE(ids.locationProposal("Pier", &candidates, &proposed, &display));
  // The heading place comes first, then the place known by that name.
  EXPECT_EQ(candidates, (std::vector<std::string>{"location_1", "location_2"}));
  ASSERT_FALSE(ids.locationProposal("the quay", &candidates, &proposed, &display));
  EXPECT_EQ(candidates, std::vector<std::string>{"location_1"});
  EXPECT_EQ(display, "the quay");
  // An id equal to the heading place is listed once, not twice.
  EXPECT_EQ(ids.locationCandidates({"location_1"}), std::vector<std::string>{"location_1"});
}

}  // namespace
}  // namespace tools::bot::stage1
