// The choice of earlier scenes on a constructed snapshot, their notes and
// records, and the block read from a package.
#include "zarnu-tools/code/src/bot/analyzers/earlierscenes.h"

#include <gtest/gtest.h>

namespace tools::bot::analyzers {
namespace {

// Five scenes s0 to s4: ANNA present at 0, 3 and 4, BOB named at 1 and present
// at 3, the place KITCHEN present at 0, 2 and 3, the place YARD only named at
// 3, and CY, who is in no scene at 3.
stage1::SceneStage1Snapshot snapshot() {
  auto model = std::make_shared<tolq::Model>();
  for (int i = 0; i < 5; ++i) {
    tolq::ModelScene s;
    s.id = "s" + std::to_string(i);
    // Index and position agree, which matters because the selection looks up a scene's id by its
    // position in the list.
    s.index = i;
    model->scenes.push_back(s);
  }
  tolq::ModelCharacter anna;
  anna.id = "c_anna";
  anna.name = "ANNA";
  anna.scene_ids = {"s0", "s3", "s4"};
  tolq::ModelCharacter bob;
  bob.id = "c_bob";
  bob.name = "BOB";
  bob.scene_ids = {"s3"};
  bob.mentioned_scene_ids = {"s1"};
  tolq::ModelCharacter cy;
  // CY's scene 1 lies before scene 3, so only his absence from scene 3 keeps him out of that
  // scene's notes.
  cy.id = "c_cy";
  cy.name = "CY";
  cy.scene_ids = {"s1"};
  model->characters = {anna, bob, cy};
  tolq::ModelLocation kitchen;
  kitchen.id = "l_kitchen";
  kitchen.name = "KITCHEN";
  kitchen.scene_ids = {"s0", "s2", "s3"};
  tolq::ModelLocation yard;
  yard.id = "l_yard";
  yard.name = "YARD";
  // YARD has an earlier scene it could point to. If being named at scene 3 were enough for a
  // place, scene 1 would be noted for it too.
  yard.scene_ids = {"s1"};
  yard.mentioned_scene_ids = {"s3"};
  model->locations = {kitchen, yard};
  stage1::SceneStage1Snapshot snap;
  snap.model = model;
  snap.extraction = std::make_shared<tolq::Extraction>();
  return snap;
}

// The note is appended after a space even when it is empty, so a scene chosen without a reason
// shows as "0 s0 " with a trailing space.
std::vector<std::string> shown(const std::vector<SelectedScene>& scenes) {
  std::vector<std::string> out;
  for (const SelectedScene& s : scenes) out.push_back(std::to_string(s.index) + " " + s.id + " " + Note(s));
  return out;
}

TEST(EarlierScenes, SelectionAndNotes) {
  const stage1::SceneStage1Snapshot snap = snapshot();
  // ANNA was last at 0, since 3 is the scene itself and 4 comes later. BOB's mention at 1 is
  // enough for a character. KITCHEN has 0 and 2 and takes the later, which is also the
  // predecessor, so that scene carries both reasons in one note.
  EXPECT_EQ(shown(SelectEarlierScenes(snap, 3)), (std::vector<std::string>{
                                                     "0 s0 last seen: ANNA",
                                                     "1 s1 last seen: BOB",
                                                     "2 s2 the scene before this one; last seen: KITCHEN",
                                                 }));
  EXPECT_TRUE(SelectEarlierScenes(snap, 0).empty());
  // Scene 1: the scene before, KITCHEN is not there, CY has no earlier scene.
  EXPECT_EQ(shown(SelectEarlierScenes(snap, 1)), (std::vector<std::string>{"0 s0 the scene before this one"}));
  // Only ANNA is in scene 4, and her last scene is the predecessor itself. Scenes 0 to 2 are there
  // because the closing view leaves out nothing, so their notes are empty.
  EXPECT_EQ(shown(EveryEarlierScene(snap, 4)), (std::vector<std::string>{
                                                   "0 s0 ",
                                                   "1 s1 ",
                                                   "2 s2 ",
                                                   "3 s3 the scene before this one; last seen: ANNA",
                                               }));
  // A negative index gives an empty list, as index 0 does for the plain selection above.
  EXPECT_TRUE(EveryEarlierScene(snap, -1).empty());
  EXPECT_EQ(Note(SelectedScene{}), "");
}

TEST(EarlierScenes, RecordTable) {
  const std::string full =
      R"({"title":"The fight","summary":"Anna shoves Bob.","narrative":{"story_role":"escalation",)"
      R"("emotional_tone":"tense","plot_beats":["Anna enters","She shoves Bob"],"themes":["trust","anger"]},)"
      R"("speaking_characters":[{"name":"ANNA","goal":"To leave town","emotional_state":"restless"}],)"
      R"("character_interactions":[{"from":"ANNA","to":"BOB","interaction_type":"confrontation",)"
      R"("description":"she shoves him"}],"arc_moments":[{"character":"ANNA","arc_type":"decision",)"
      R"("description":"she decides","emotional_shift":"doubt to resolve"}],"_provenance":{"fingerprint":"f"}})";
  // Every optional part has content here, so the expected text fixes the order of the lines. The
  // goal's "To" is lowered, and "_provenance" leaves no trace in the record.
  base::Result<std::string> r =
      RenderSceneRecord(2, full, "the scene before this one", {"KITCHEN"}, {"ANNA", "BOB"}, {"CY"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "Scene 2: The fight (the scene before this one)\n"
            "At KITCHEN. Present: ANNA, BOB. Named: CY.\n"
            "Role: escalation. Tone: tense.\n"
            "Anna shoves Bob.\n"
            "What happened:\n"
            "1. Anna enters\n"
            "2. She shoves Bob\n"
            "Who spoke: ANNA wanted to leave town; restless.\n"
            "Between characters: ANNA to BOB, confrontation: she shoves him\n"
            "Changes: ANNA, decision: she decides (doubt to resolve)\n"
            "Themes: trust, anger\n");
  // With an empty note the title has no brackets, and the cast line, summary, beats and themes are
  // missing altogether. The role and tone line remains with nothing filled in.
  EXPECT_EQ(*RenderSceneRecord(1, R"({"title":"Quiet"})", "", {}, {}, {}), "Scene 1: Quiet\nRole: . Tone: .\n");
  // An empty document is still readable: absent members count as empty, so the heading ends in a
  // space and the cast, which comes from the arguments, is shown as usual.
  EXPECT_EQ(*RenderSceneRecord(3, "{}", "", {}, {"ANNA"}, {}), "Scene 3: \nPresent: ANNA.\nRole: . Tone: .\n");
  // A member of the wrong type, here a number as title, fails the whole record, unlike an absent
  // one.
  base::Result<std::string> bad = RenderSceneRecord(5, R"({"title":3})", "", {}, {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("scene 5's analysis does not read as a scene analysis: ", 0), 0u);
}

TEST(EarlierScenes, NoStageOneDataIsARefusal) {
  // The refusal comes before any scene is selected or read, so the root that does not exist plays
  // no part in the error.
  base::Result<priorScenes> p = buildPriorScenes(base::Background(), "/nonexistent", nullptr, 2, false);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(),
            "a later scene reads its earlier scenes from the package's Stage 1 story data, and there is none");
}

}  // namespace
}  // namespace tools::bot::analyzers
