// Relation rosters, relation answers, endpoint resolution, name repair and
// observed interactions.
#include "zarnu-tools/code/src/bot/relations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/namerepair.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot {
namespace {

// The first scene is set in a place named like one of its characters, to exercise a key claimed
// twice. The second scene has no characters at all.
TEST(RelationsTest, RosterOfAnImportedScene) {
  base::ScopedTempDir dir;
  std::string root = ImportFixture(dir.path(),
                                   "Title: T\n\nINT. ANNA - NIGHT\n\nBEN waits.\n\nANNA\nHi.\n\nBEN\nHi.\n\n"
                                   "EXT. LOT - DAY\n\nEmpty.\n");
  std::vector<std::string> ids = SceneIDs(root);
  base::Result<RelationRoster> roster = BuildRelationRoster(root, ids[0]);
  ASSERT_TRUE(roster.ok()) << roster.error().message();
  // There is no object in the scene, so that group and its heading are missing. ANNA stands under
  // both headings, since the shared key affects lookup and not the listing, and LOT is left out as
  // it belongs to the other scene.
  EXPECT_EQ(roster->prompt_text, "Characters:\n- ANNA\n- BEN\n\nLocation:\n- ANNA");
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  // The expected id is found in the model by display name, because the test does not fix the ids
  // given at import.
  std::string anna;
  for (const auto& c : model->characters) {
    if (c.name == "ANNA") anna = c.id;
  }
  EXPECT_EQ(roster->IDFor("anna "), std::optional<std::string>(anna));  // the character keeps the shared key
  EXPECT_FALSE(roster->IDFor("nobody").has_value());

  base::Result<RelationRoster> lot = BuildRelationRoster(root, ids[1]);
  ASSERT_TRUE(lot.ok());
  EXPECT_EQ(lot->prompt_text, "Location:\n- LOT");
  // The package is readable here and only the scene is unknown, so the full message can be
  // compared.
  base::Result<RelationRoster> missing = BuildRelationRoster(root, "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "BuildRelationRoster: scene scene_01ARZ3NDEKTSV4RRFFQ69G5FAV is not in package " + root);
  base::Result<RelationRoster> unreadable = BuildRelationRoster(dir.path() + "/nothing", ids[0]);
  ASSERT_FALSE(unreadable.ok());
  // What follows the prefix comes from the reading error, so only the start of the message is
  // checked.
  EXPECT_EQ(unreadable.error().message().rfind("BuildRelationRoster: ", 0), 0u);
}

// Each row gives either a relation count for an accepted answer or the start of the expected
// message.
TEST(RelationsTest, DecodeTable) {
  struct Case {
    std::string answer;
    std::string error;  // empty: decodes
    size_t count = 0;
  };
  // The accepted rows show that an empty list is valid, that an unknown member is ignored and that
  // a statement of blanks passes. In the refused rows several members can be missing at once: the
  // row with two relations lacks both to and statement in the second, and the message names index
  // 1 and to, the first gap in checking order.
  std::vector<Case> cases = {
      {R"({"relations":[]})", "", 0},
      {R"({"relations":[{"from":"A","to":"B","relation":"son of","statement":"  "}],"extra":1})", "", 1},
      {"{}", "relation extraction response has no relations field (scene-relations-schema.json requires it)"},
      {R"({"relations":null})",
       "relation extraction response has no relations field (scene-relations-schema.json requires it)"},
      {R"({"relations":[{"relation":"x","statement":"y"}]})", "relation 0 has an empty from endpoint"},
      {R"({"relations":[{"from":"A","to":"B","relation":"r","statement":"s"},{"from":"A","relation":"r"}]})",
       "relation 1 has an empty to endpoint"},
      {R"({"relations":[{"from":"A","to":"B","statement":"s"}]})", "relation 0 has an empty relation label"},
      {R"({"relations":[{"from":"A","to":"B","relation":"r"}]})", "relation 0 has an empty grounding statement"},
      {"[", "relation extraction response did not decode against scene-relations-schema.json: "},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<LLMSceneRelation>> r = DecodeSceneRelationExtraction(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.answer << ": " << r.error().message();
      EXPECT_EQ(r->size(), c.count);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.answer;
    EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
    // A prefix is compared because the decode failure carries the text of its cause after the
    // colon.
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
  }
  // The entity decoder has no error result, so both empty text and broken JSON must show up as
  // empty lists.
  EXPECT_TRUE(decodeSceneEntities("").entities.empty());
  EXPECT_TRUE(decodeSceneEntities("{bad").relations.empty());
  // The unknown member x must not make the decode fail; if it did, the object list would be empty
  // and there would be no first element to read.
  EXPECT_EQ(decodeSceneEntities(R"({"entities":[{"name":"A","x":1}],"objects":[{"name":"gun"}]})").objects[0].name,
            "gun");
}

TEST(RelationsTest, EndpointOutcomes) {
  base::ScopedTempDir dir;
  std::string root = ImportFixture(dir.path(), "Title: T\n\nINT. ROOM - DAY\n\nANNA\nHi.\n\nBEN\nHo.\n");
  base::Result<RelationRoster> roster = BuildRelationRoster(root, SceneIDs(root)[0]);
  ASSERT_TRUE(roster.ok());
  // The relations are, in order, both ends known, neither known, from unknown, to unknown, and one
  // entity under two spellings. The values in each row fill from, to, relation and statement.
  std::vector<ObservedRelationOutcome> out = ResolveRelationEndpoints(*roster, {{"ANNA", "ben", "sister of", "s"},
                                                                                {"Zed", "Yan", "r", "s"},
                                                                                {"Zed", "BEN", "r", "s"},
                                                                                {"ANNA", "Yan", "r", "s"},
                                                                                {"ANNA", "Anna", "r", "s"}});
  // A wrong size has to end the test here, because the checks below index up to 4.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(out[0].resolved);
  EXPECT_NE(out[0].from_id, out[0].to_id);
  EXPECT_EQ(out[1].reason, "neither endpoint \"Zed\" nor \"Yan\" is in the scene's known-entity roster");
  EXPECT_EQ(out[2].reason, "endpoint \"Zed\" is not in the scene's known-entity roster");
  // BEN is on the roster, yet the id stays empty because the other end failed.
  EXPECT_EQ(out[2].to_id, "");
  EXPECT_EQ(out[3].reason, "endpoint \"Yan\" is not in the scene's known-entity roster");
  // The expected id comes from the first outcome, whose from end was also ANNA.
  EXPECT_EQ(out[4].reason, "both endpoints (\"ANNA\", \"Anna\") resolve to the same entity " + out[0].from_id +
                               " \u2014 a self-relation");
}

// A file that cannot be opened gives an empty string and no failure, so a missing document shows
// up in the searches made on the text.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the repair on no analyses, on three documents, again on its own output, and finally on a
// document it cannot write back. The order matters, since later steps use the files left by
// earlier ones.
TEST(NameRepairTest, ReResolvesStoredAnalysesAndIsStable) {
  base::ScopedTempDir dir;
  std::string root = ImportFixture(dir.path(), "Title: T\n\nINT. ROOM - DAY\n\nANNA\nHi.\n\nBEN\nHo.\n");
  base::Result<ResolveReport> empty = ReResolveNames(base::Background(), root);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*jsonx::Marshal(*empty), R"({"artifacts":0,"resolved":0,"unresolved":0,"ambiguous":0})");

  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  std::string anna, ben;
  // The conditional picks the variable to assign, which works because the script has just two
  // speaking characters.
  for (const auto& c : model->characters) (c.name == "ANNA" ? anna : ben) = c.id;
  std::string scene = SceneIDs(root)[0];
  const std::string prov = R"("_provenance":{"input":{"context_sha256":"sha256:c"},"fingerprint":"sha256:f"})";
  // The annie entry carries an outdated id that the repair has to replace, Ghost matches nobody,
  // and custom is there to prove that members unknown to the repair survive.
  WriteRawAnalysis(
      root, "character", ben,
      R"({"name":"BEN","custom":{"k":[1,2]},"relationships":[{"character_name":"annie","character_id":"character_old","relationship_type":"sister"},{"character_name":"Ghost","relationship_type":"x"}],)" +
          prov + "}");
  // The extraction answer is a JSON text stored inside a string member, hence the escaped quotes.
  // One of its entities has an empty name.
  WriteRawAnalysis(root, "scene", scene,
                   R"({"scene_id":")" + scene +
                       R"(","entity_extraction_response":"{\"entities\":[{\"name\":\"ANNA\"},{\"name\":\"\"}]}",)" +
                       prov + "}");
  // Anna has since gained the alias Annie.
  std::string doc = tolq::CharacterProfilePath(root, anna);
  std::string text = readFile(doc);
  // Inserting before the last closing brace adds a member to the outermost object; the leading
  // comma relies on that object already having one.
  text.insert(text.rfind('}'), ",\n  \"authoredAliases\": [\"Annie\"]\n");
  // The temporary stream is closed at the end of this statement, so the new text is on disk before
  // the repair reads it.
  std::ofstream(doc) << text;

  // A scene document without an entity-extraction answer counts one artifact and no names.
  WriteRawAnalysis(root, "scene", "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV", R"({"title":"x",)" + prov + "}");

  base::Result<ResolveReport> r = ReResolveNames(base::Background(), root);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The three artifacts are the character document and two scene documents. Annie and the scene's
  // ANNA make two resolved, Ghost is the one unresolved, and the entity with the empty name is not
  // counted.
  EXPECT_EQ(*jsonx::Marshal(*r), R"({"artifacts":3,"resolved":2,"unresolved":1,"ambiguous":0})");
  std::string written = readFile(tolq::AnalysisDocumentPath(root, "character", ben));
  EXPECT_NE(written.find("\"character_id\": \"" + anna + "\""), std::string::npos) << written;
  // The stored fingerprint must come through the rewrite unchanged.
  EXPECT_NE(written.find("\"fingerprint\": \"sha256:f\""), std::string::npos);
  EXPECT_NE(written.find("\"custom\""), std::string::npos);
  std::string scene_doc = readFile(tolq::AnalysisDocumentPath(root, "scene", scene));
  // The id is searched with escaped quotes because it was added to the answer inside the string
  // member.
  EXPECT_NE(scene_doc.find("\\\"id\\\":\\\"" + anna + "\\\""), std::string::npos) << scene_doc;

  base::Result<ResolveReport> again = ReResolveNames(base::Background(), root);
  ASSERT_TRUE(again.ok());
  // The second run must reproduce both documents byte for byte, so repeating a repair does not
  // alter the files.
  EXPECT_EQ(readFile(tolq::AnalysisDocumentPath(root, "character", ben)), written);
  EXPECT_EQ(readFile(tolq::AnalysisDocumentPath(root, "scene", scene)), scene_doc);

  // A document without "_provenance" stops the repair at its write.
  WriteRawAnalysis(root, "character", anna, R"({"name":"ANNA"})");
  base::Result<ResolveReport> stopped = ReResolveNames(base::Background(), root);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message().rfind("reResolveKind character " + anna + ": WriteAnalysisResult character ", 0),
            0u)
      << stopped.error().message();
}

// Five reported interactions give five results but two edges: two results lack an endpoint, and
// Anna to Ben is reported twice.
TEST(InteractionsTest, BindsEndpointsAndLinksEachPairOnce) {
  ShufflingStorage storage;
  PutNode(storage, "character_a", "Character", "s", R"({"name":"Anna"})");
  PutNode(storage, "character_b", "Character", "s", R"({"name":"Ben"})");
  SceneAnalysis a;
  a.scene_id = "scene_1";
  a.llm_response = R"({"character_interactions":[
    {"from":"ANNA","to":"the waiter","interaction_type":"support","emotional_valence":"warm","significance":"low","description":"d"},
    {"from":"","to":"Ben","interaction_type":"","emotional_valence":"","significance":"","description":""},
    {"from":"Anna","to":"Ben","interaction_type":"support","emotional_valence":"","significance":"high","description":""},
    {"from":" anna ","to":"BEN","interaction_type":"","emotional_valence":"","significance":"","description":""},
    {"from":"Ben","to":"Anna","interaction_type":"","emotional_valence":"","significance":"","description":""}]})";
  // The analysis is passed by pointer, and the null case is checked at the end of this test.
  base::Result<std::vector<SceneRelationship>> rels = PersistObservedInteractions(base::Background(), storage, "s", &a);
  ASSERT_TRUE(rels.ok()) << rels.error().message();
  ASSERT_EQ(rels->size(), 5u);
  // An unbound result still keeps the id of the end that was found, together with the reason for
  // the other end.
  EXPECT_EQ(
      *jsonx::Marshal((*rels)[0]),
      R"({"from_character_id":"character_a","from_name":"ANNA","to_name":"the waiter","interaction_type":"support","valence":"warm","significance":"low","binding":"unbound","reason":"to \"the waiter\": no character by this name"})");
  EXPECT_EQ((*rels)[1].reason, "from \"\": no name reported");
  // Spaces and case in " anna " and "BEN" do not prevent the match, so this result is bound
  // although it repeats the pair before it.
  EXPECT_EQ((*rels)[3].binding, "bound");
  graph::storage::EdgeFilter f;
  f.type = "ANALYSIS_INFERRED";
  std::vector<graph::storage::Edge> edges = storage.ListEdges(base::Background(), f)->edges;
  // Direction counts: Anna to Ben and Ben to Anna are separate edges.
  ASSERT_EQ(edges.size(), 2u);
  for (const auto& e : edges) {
    // The edge is picked by its source id, so the check does not depend on the order of the
    // listing.
    if (e.from_id == "character_a") {
      // The first report of the pair supplies the metadata; the repeat had an empty type and
      // significance. The empty valence of that first report is not written.
      EXPECT_EQ(e.metadata.text, R"({"scene_id":"scene_1","interaction_type":"support","significance":"high"})");
    }
    EXPECT_EQ(e.story_id, "s");
  }
  // The next scene of the run finds the existing edges.
  ASSERT_TRUE(PersistObservedInteractions(base::Background(), storage, "s", &a).ok());
  EXPECT_EQ(storage.ListEdges(base::Background(), f)->edges.size(), 2u);

  // Without character nodes no name can be matched, yet the call succeeds and reports the results
  // as unbound.
  ShufflingStorage bare;
  base::Result<std::vector<SceneRelationship>> unbound = PersistObservedInteractions(base::Background(), bare, "s", &a);
  ASSERT_TRUE(unbound.ok());
  for (const SceneRelationship& r : *unbound) EXPECT_EQ(r.binding, "unbound");
  // A null analysis is accepted and gives an empty list.
  EXPECT_TRUE(PersistObservedInteractions(base::Background(), bare, "s", nullptr)->empty());
}

}  // namespace
}  // namespace tools::bot
