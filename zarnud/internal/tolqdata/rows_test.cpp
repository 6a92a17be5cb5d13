/*
 * Builds small story packages on disk, damages or extends some of them, and checks the rows that
 * Scenes, Characters, Locations and Objects return. A StoryPackage runs its callback on the story
 * before the files go out, so the callback shapes the documents, while writeFile changes a
 * finished package. With Form::kWritten a StoryPackage is plain files; the others are committed,
 * and their tests check imported() before they read rows.
 */
#include "zarnud/internal/tolqdata/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

namespace fs = std::filesystem;
using readmodeltest::ID;
using readmodeltest::Story;
using testing::ElementsAre;
using testing::IsEmpty;
using tolqdatatest::EditDocument;
using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

// StoryPackage binds the types again in its constructor, so the binding must bear being repeated
// within one process.
class RowsTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }
};

// Replaces the whole file, creating missing directories first because std::ofstream makes none.
// The stream is a temporary, so it is closed before the function returns and the next row call
// reads the full bytes.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The test story's ledger rewritten to claim an older schema.
void ageLedger(const std::string& root) {
  const std::string path = root + "/story/ledger.json";
  std::string ledger = base::ReadFile(path).value();
  const size_t at = ledger.find("tolq.ledger.v3");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "tolq.ledger.v3", and the new tag is as long, so the bytes around it stay
  // as they were. Only the first match is changed.
  ledger.replace(at, 14, "tolq.ledger.v2");
  writeFile(path, ledger);
}

// n fixes both the id and the path, so a number used twice replaces the earlier reference. The
// story brings its own low numbers, such as the ref_ 1 that a later test truncates.
void addReference(Story& s, uint64_t n, const std::string& scene, const std::string& event, const std::string& to) {
  const std::string id = ID("ref_", n);
  s.files[readmodeltest::ReferencePath(id)] = readmodeltest::ReferenceJSON(id, scene, event, to);
}

// Presence and mentions: Mara speaks in scene 1 and appears twice in scene
// 2; Owen is only referred to in scene 2 (twice) and Mara once, where she
// appears; the cabin is mentioned in the dock's scene 1, and so is the dock
// itself; the lantern appears twice in scene 2 and is mentioned in scene 1.
TEST_F(RowsTest, ScenesListWhoIsPresentMentionedOrReferredTo) {
  StoryPackage pkg([](Story& s) {
    // Mara also speaks in scene 1, so this appearance must not put her in that row's non_speaking
    // list.
    EditDocument<tolq::CharacterProfile>(s, readmodeltest::CharacterProfilePath(s.mara), [&](auto& p) {
      p.appearances.push_back(tolq::SceneAppearance{s.scene1, "observed"});
    });
    EditDocument<tolq::ObjectProfile>(s, readmodeltest::ObjectProfilePath(s.lantern), [&](auto& p) {
      p.appearances = {tolq::SceneAppearance{s.scene2, "described"}, tolq::SceneAppearance{s.scene2, "observed"}};
    });
    // Owen neither speaks nor appears in scene 2, so he counts as mentioned there. Mara's
    // reference next to his must be dropped, because she is present in that scene.
    addReference(s, 3, s.scene2, s.action2, s.owen);
    addReference(s, 4, s.scene2, s.action2, s.mara);
    addReference(s, 5, s.scene1, s.action1, s.dock);
    addReference(s, 6, s.scene1, s.action1, s.cabin);
    addReference(s, 7, s.scene1, s.action1, s.lantern);
  });
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const Story& s = pkg.story();
  base::Result<std::vector<Scene>> rows = Scenes(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  const Scene& one = (*rows)[0];
  const Scene& two = (*rows)[1];
  EXPECT_EQ(one.id, s.scene1);
  EXPECT_THAT(one.characters, ElementsAre(s.mara, s.owen));
  EXPECT_THAT(one.non_speaking, IsEmpty());
  EXPECT_THAT(one.mentioned, IsEmpty());
  EXPECT_THAT(one.objects, IsEmpty());
  EXPECT_THAT(one.mentioned_objects, ElementsAre(s.lantern));
  EXPECT_THAT(one.mentioned_locations, ElementsAre(s.cabin));
  EXPECT_EQ(two.id, s.scene2);
  // Mara's two appearances in scene 2 give one entry here, while the lantern's two stay two
  // entries in objects below.
  EXPECT_THAT(two.non_speaking, ElementsAre(s.mara));
  EXPECT_THAT(two.mentioned, ElementsAre(s.owen));
  EXPECT_THAT(two.objects, ElementsAre(s.lantern, s.lantern));
  EXPECT_THAT(two.mentioned_objects, IsEmpty());
  EXPECT_THAT(two.mentioned_locations, IsEmpty());
}

// line_count counts the lines of the text joined from the scene's events: no events give 0, a
// trailing newline opens one more line ("Never.\n" is 2), and two events are two lines.
TEST_F(RowsTest, LineCountsFollowTheSceneText) {
  struct Case {
    std::vector<std::string> texts;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{{}, 0}, {{"Never."}, 1}, {{"Never.\n"}, 2}, {{"One.", "Two."}, 2}}) {
    StoryPackage pkg(
        [&](Story& s) {
          // Two ids are on hand, so a case may hold at most two texts; a third would index past
          // the end.
          const std::vector<std::string> ids = {s.dialogue1, s.dialogue2};
          std::vector<tolq::PlacedEvent> placed;
          for (size_t i = 0; i < c.texts.size(); ++i) {
            EditDocument<tolq::Event>(s, readmodeltest::EventPath(ids[i]),
                                      [&](tolq::Event& e) { e.text = c.texts[i]; });
            tolq::PlacedEvent p;
            p.id = ids[i];
            p.start_ms = static_cast<int64_t>(i) * 1000;
            p.duration_ms = 1000;
            placed.push_back(p);
          }
          s.composition.segments[2].events = placed;
        },
        Form::kWritten);
    base::Result<std::vector<Scene>> rows = Scenes(kCtx, pkg.root());
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ((*rows)[0].line_count, c.want) << testing::PrintToString(c.texts);
  }
}

TEST_F(RowsTest, ScenesCountTakesAndReadTheAnalysisTitle) {
  StoryPackage pkg({}, Form::kWritten);
  const Story& s = pkg.story();
  const std::string root = pkg.root();
  // The take files hold only "{}", so nothing in their content is needed for the counts.
  // selection.json lies in the same directory and must not be counted, which leaves scene 1 with
  // one scene take.
  writeFile(root + "/story/scene/" + s.scene1 + "/audio/" + ID("scene_take_", 1) + ".json", "{}");
  writeFile(root + "/story/scene/" + s.scene1 + "/audio/selection.json", "{}");
  writeFile(root + "/story/event/" + s.dialogue1 + "/audio/" + ID("take_", 1) + ".json", "{}");
  writeFile(root + "/story/event/" + s.dialogue1 + "/audio/" + ID("take_", 2) + ".json", "{}");
  // A take of an event that is not dialogue still counts toward scene 2's line_take_count.
  writeFile(root + "/story/event/" + s.action2 + "/audio/" + ID("take_", 3) + ".json", "{}");
  writeFile(root + "/analysis/scene/" + s.scene1 + "/scene.json", R"({"title":"Arrival","mood":"cold"})");
  // Valid JSON whose title is a number gives an empty title and no error; the unfinished "{"
  // written further down fails the whole call.
  writeFile(root + "/analysis/scene/" + s.scene2 + "/scene.json", R"({"title":3})");

  base::Result<std::vector<Scene>> rows = Scenes(kCtx, root);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ((*rows)[0].scene_take_count, 1);
  EXPECT_EQ((*rows)[0].line_take_count, 2);
  EXPECT_EQ((*rows)[0].analysis_title, "Arrival");
  EXPECT_EQ((*rows)[1].scene_take_count, 0);
  EXPECT_EQ((*rows)[1].line_take_count, 1);
  EXPECT_EQ((*rows)[1].analysis_title, "") << "a title that is no text";

  writeFile(root + "/analysis/scene/" + s.scene2 + "/scene.json", "{");
  rows = Scenes(kCtx, root);
  ASSERT_FALSE(rows.ok());
  EXPECT_THAT(rows.error().message(), testing::StartsWith("read scene analysis " + s.scene2 + ": "));
}

TEST_F(RowsTest, ATruncatedReferenceFailsTheScenesAndWritesNothing) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const std::string ref = ID("ref_", 1);
  const std::string path = pkg.root() + "/" + readmodeltest::ReferencePath(ref);
  std::string bytes = base::ReadFile(path).value();
  writeFile(path, bytes.substr(0, bytes.size() / 2));
  // Taken after the damage and before the call, so the last two checks show that Scenes neither
  // repairs the reference nor touches the ledger.
  const std::string ledger = base::ReadFile(pkg.root() + "/story/ledger.json").value();
  base::Result<std::vector<Scene>> rows = Scenes(kCtx, pkg.root());
  ASSERT_FALSE(rows.ok());
  EXPECT_THAT(rows.error().message(), testing::StartsWith("read reference " + ref + ": "));
  EXPECT_EQ(base::ReadFile(path).value(), bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(base::ReadFile(pkg.root() + "/story/ledger.json").value(), ledger);
}

TEST_F(RowsTest, CharacterOriginsIntroducedNamesAndShares) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const Story& s = pkg.story();
  base::Result<std::vector<Character>> rows = Characters(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].origin, "parsed");
  EXPECT_EQ((*rows)[1].origin, "parsed") << "parsed outranks Owen's authored name";
  // The whole object is compared as text, so key names, key order and empty lists are pinned as
  // well. The percentage pins the arithmetic too: 1.0 / 3 * 100 prints as 33.33333333333333, while
  // 100.0 / 3 would print as 33.333333333333336.
  EXPECT_EQ(jsonx::Marshal((*rows)[1]).value(),
            R"({"id":")" + s.owen +
                R"(","name":"Owen Hale","scriptName":"OWEN","aliases":["OWEN","The Ferryman"],)"
                R"("authoredAliases":[],"introducedAliases":[],"dialogue_lines":1,"words":1,)"
                R"("scene_count":1,"firstScene":")" +
                s.scene1 + R"(","scenes":[")" + s.scene1 + R"("],"appearances":[],"mentionedSceneIds":[")" + s.scene2 +
                R"("],"percentage":33.33333333333333,"origin":"parsed"})");

  // Only introduced names: no origin, the names sorted; no dialogue at all:
  // every share 0.
  StoryPackage introduced(
      [](Story& s) {
        tolq::CharacterRegistry reg;
        // By key, "a widow" comes before "b mara lane"; by name, "Mara Lane" comes before "Widow".
        // The expected list follows the names, so it shows that the sort is not the registry's key
        // order.
        reg.names["a widow"] = {s.mara, "Widow", "introduced"};
        reg.names["b mara lane"] = {s.mara, "Mara Lane", "introduced"};
        reg.names["owen"] = {s.owen, "OWEN", "described"};
        s.files["story/character/registry.json"] = readmodeltest::Encode(reg);
        // Without a character_id no line belongs to anyone, so there is no dialogue to take a
        // share of. The rows must then carry 0, since a NaN from 0 / 0 would fail the EXPECT_EQ
        // below.
        for (const std::string& id : {s.dialogue1, s.dialogue2, s.dialogue3}) {
          EditDocument<tolq::Event>(s, readmodeltest::EventPath(id), [](tolq::Event& e) { e.character_id.clear(); });
        }
      },
      Form::kWritten);
  rows = Characters(kCtx, introduced.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ((*rows)[0].origin, "");
  EXPECT_THAT((*rows)[0].introduced_aliases, ElementsAre("Mara Lane", "Widow"));
  EXPECT_EQ((*rows)[1].origin, "") << "described ranks with nothing";
  for (const Character& c : *rows) EXPECT_EQ(c.percentage, 0) << c.id;
}

// An unreadable registry is logged and blanks the origins, but the call still succeeds, unlike a
// broken reference or scene analysis, which fails Scenes.
TEST_F(RowsTest, UnreadableRegistriesOnlyCostTheOrigins) {
  StoryPackage pkg({}, Form::kWritten);
  for (const char* kind : {"character", "location", "object"}) {
    writeFile(pkg.root() + "/story/" + kind + "/registry.json", "{");
  }
  std::vector<std::string> lines;
  // The hook holds a reference to the local lines vector. It is taken off again before the first
  // ASSERT, because a fatal assertion returns from the test and would leave the hook pointing at a
  // dead vector.
  SetLog([&](const std::string& line) { lines.push_back(line); });
  base::Result<std::vector<Character>> characters = Characters(kCtx, pkg.root());
  base::Result<std::vector<Location>> locations = Locations(kCtx, pkg.root());
  base::Result<std::vector<Object>> objects = Objects(kCtx, pkg.root());
  SetLog({});
  ASSERT_TRUE(characters.ok()) << characters.error().message();
  ASSERT_TRUE(locations.ok()) << locations.error().message();
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  for (const Character& c : *characters) EXPECT_EQ(c.origin, "");
  for (const Location& l : *locations) EXPECT_EQ(l.origin, "");
  for (const Object& o : *objects) EXPECT_EQ(o.origin, "");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], testing::StartsWith("dashboard: character registry in " + pkg.root() +
                                            " could not be read, so no row carries an origin or introduced name: "));
  EXPECT_THAT(lines[1], testing::StartsWith("dashboard: location registry in " + pkg.root() +
                                            " could not be read, so no row carries an origin: "));
  EXPECT_THAT(lines[2], testing::StartsWith("dashboard: object registry in " + pkg.root() +
                                            " could not be read, so no row carries an origin: "));
}

// A page is 250 words here: 12 / 250 = 0.048 and 4 / 250 = 0.016.
TEST_F(RowsTest, LocationPagesSumTheirScenes) {
  StoryPackage pkg({}, Form::kWritten);
  const Story& s = pkg.story();
  base::Result<std::vector<Location>> rows = Locations(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // Scene 1 holds 12 words (0.048 pages), scene 2 holds 4 (0.016).
  EXPECT_EQ(jsonx::Marshal((*rows)[0]).value(),
            R"({"id":")" + s.dock +
                R"(","name":"DOCK","scriptName":"DOCK","aliases":["DOCK","the pier"],)"
                R"("kind":"EXT.","scene_count":1,"sceneIds":[")" +
                s.scene1 + R"("],"mentionedSceneIds":[],"firstScene":")" + s.scene1 +
                R"(","page_count":0.048,"origin":"parsed"})");
  EXPECT_EQ((*rows)[1].page_count, 0.016);
}

TEST_F(RowsTest, ObjectFirstScenesAndKinds) {
  StoryPackage pkg({}, Form::kWritten);
  const Story& s = pkg.story();
  base::Result<std::vector<Object>> rows = Objects(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].first_scene, s.scene1) << "the earliest model scene, not the first appearance";
  EXPECT_EQ((*rows)[0].identity_kind, "individual");
  EXPECT_EQ((*rows)[0].origin, "observed");
  EXPECT_EQ(jsonx::Marshal((*rows)[0]).value().find("memberOf"), std::string::npos);

  // The only appearance names a scene that is not among the story's two, so no model scene matches
  // and first_scene stays empty.
  StoryPackage elsewhere(
      [](Story& s) {
        EditDocument<tolq::ObjectProfile>(s, readmodeltest::ObjectProfilePath(s.lantern), [&](auto& p) {
          p.appearances = {tolq::SceneAppearance{ID("scene_", 9), "observed"}};
        });
      },
      Form::kWritten);
  rows = Objects(kCtx, elsewhere.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ((*rows)[0].first_scene, "");
}

// Records one object as a member of a group through a decision, then checks both sides: the group
// lists its member and the member names its group. With only the ledger's schema tag set back to
// v2, Objects still succeeds but both lists are empty.
TEST_F(RowsTest, ObjectMembershipsNeedAV3Ledger) {
  decisiontest::Package pkg;
  tolq::ObjectAppearanceAdjudication member = pkg.Object(pkg.cellar.id, "bound", "member", "", "person", 10);
  member.proposal.group_object_id = pkg.doors;
  member.assertion_id = tolq::storetest::TestID("edge_", 9);
  base::Result<tolq::LedgerChange> c = tolq::AdjudicateObjectAppearance(kCtx, pkg.root(), member);
  ASSERT_TRUE(c.ok()) << c.error().message();

  // Reports a missing id with ADD_FAILURE, since a fatal ASSERT cannot be used in a lambda that
  // returns a value. The empty Object lets the test go on, already marked as failed.
  auto byID = [](const std::vector<Object>& rows, const std::string& id) {
    for (const Object& o : rows) {
      if (o.id == id) return o;
    }
    ADD_FAILURE() << "no row " << id;
    return Object{};
  };
  base::Result<std::vector<Object>> rows = Objects(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_THAT(byID(*rows, pkg.doors).members, ElementsAre(pkg.new_object));
  EXPECT_EQ(byID(*rows, pkg.doors).identity_kind, "group");
  EXPECT_THAT(byID(*rows, pkg.new_object).member_of, ElementsAre(pkg.doors));

  ageLedger(pkg.root());
  rows = Objects(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_THAT(byID(*rows, pkg.doors).members, IsEmpty());
  EXPECT_THAT(byID(*rows, pkg.new_object).member_of, IsEmpty());
}

}  // namespace
}  // namespace zarnud::tolqdata
