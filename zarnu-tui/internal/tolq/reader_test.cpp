/*
 * Checks the reader against real packages on disk, in two ways: results are compared with what the
 * library itself returns for the same path, or with numbers worked out by hand from small inputs.
 * Four packages are imported by the command-line tool once for the suite and are only read by the
 * tests; a test that needs special content has documents() write a package of its own, changed
 * before it reaches the disk. The ids of that package are then found in story_, which holds the
 * latest one only. Expected failure texts are put together from the library's own error at run
 * time, so the tests pin the reader's phrase and not the library's wording.
 */
#include "zarnu-tui/internal/tolq/reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/fountain_text.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/scene_reader.h"
#include "zarnu-tui/internal/domain/titles.h"

namespace tui::tolq {
namespace {

using readmodeltest::Encode;
using readmodeltest::ID;

// "word" n times: the body of a scene of n words.
std::string words(int n) {
  // The separator goes before every word but the first, so the text has no stray blank: 2 gives
  // "word word", 0 an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += i == 0 ? "word" : " word";
  return out;
}

// The screenplays the tests import with the built zarnu-tools.
const char kDialogue[] =
    "INT. KITCHEN - DAY\n\nJohn pours coffee.\n\nJOHN (V.O.)\nIt was early.\n\nMARY\nToo early.\n\n"
    "JOHN\nAlways.\n\nEXT. GARDEN - NIGHT\n\nRain.\n\nJOHN\nHello?\n";
// Three scenes with none, one and three action paragraphs. The last has 2 + 2 + 1 = 5 words, from
// which its expected duration follows.
const char kLines[] =
    "INT. EMPTY ROOM - DAY\n\nEXT. ROOF - DAY\n\nRain falls.\n\nINT. HALL - NIGHT\n\nDoors slam.\n\n"
    "Lights flicker.\n\nSilence.\n";

// The lengths are chosen at 250 words to the page: 100 words are 0.4 pages, 275 are 1.1 and 250
// are 1.0. LAB sums to 1.5 and DOCK to 1.4, one on each side of the rounding step. Rounding each
// scene before adding would give LAB 0 + 1 = 1, and rounding up would give DOCK 2, so either
// mistake shows.
std::string pagesScreenplay() {
  return "INT. LAB - DAY\n\n" + words(100) + ".\n\nINT. LAB - NIGHT\n\n" + words(275) + ".\n\nEXT. DOCK - DAY\n\n" +
         words(100) + ".\n\nEXT. DOCK - NIGHT\n\n" + words(250) + ".\n";
}

// Packages made once for the whole suite: four imported by the tool, and
// the read model's document fixture written plainly.
class ReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::tolq::InitLibrary();
    // Has to exist before the imports, which write both screenplays and packages into it.
    dir_ = new base::ScopedTempDir();
    sample_ = importScreenplay("sample", std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain");
    dialogue_ = importScreenplay("dialogue", writeScreenplay("dialogue", kDialogue));
    pages_ = importScreenplay("pages", writeScreenplay("pages", pagesScreenplay()));
    lines_ = importScreenplay("lines", writeScreenplay("lines", kLines));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string writeScreenplay(const std::string& name, const std::string& text) {
    std::string path = dir_->path() + "/" + name + ".fountain";
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before the tool is started on it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::string importScreenplay(const std::string& name, const std::string& screenplay) {
    std::string pkg = dir_->path() + "/" + name + ".tolq";
    base::ChildSpec spec;
    spec.argv = {ZARNU_TOOLS_BINARY, "parser", "parse", "--output", pkg, screenplay};
    spec.env = std::vector<std::string>{"HOME=" + dir_->path(), "PATH=/usr/bin:/bin"};
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    // EXPECT and not ASSERT, since an ASSERT can only be used in a function that returns void.
    // After a failed import the path is returned all the same, and the tests that use it fail in
    // turn.
    EXPECT_FALSE(err) << name << ": " << err.message() << "\n" << run.err_tail;
    return pkg;
  }

  // The document fixture with change applied, written into a fresh folder.
  std::string documents(const std::function<void(readmodeltest::Story&)>& change = nullptr) {
    // The change works on the story in memory, before any file is written, so it can replace, add
    // to or re-encode documents without touching the disk.
    readmodeltest::Story s = readmodeltest::MakeStory();
    if (change) change(s);
    // The counter is static because the folder is shared by the suite while each test gets a new
    // fixture object; a member would start again at 0 and two tests would write to the same root.
    std::string root = dir_->path() + "/docs" + std::to_string(++packages_);
    readmodeltest::WriteFiles(root, s.files);
    // Kept after the change, so added entries are included. A second call in the same test
    // overwrites it: ids of the earlier package have to be used before then.
    story_ = s;
    return root;
  }

  // Reads a document back from the story's encoded files, so that a test can alter one field and
  // keep the rest. A path the story lacks makes at() throw, which fails the test at that spot.
  template <class T>
  static T decode(const readmodeltest::Story& s, const std::string& path) {
    T doc;
    EXPECT_FALSE(jsonx::Unmarshal(s.files.at(path), &doc)) << path;
    return doc;
  }

  // Suite-wide state: set once in SetUpTestSuite and shared by the tests, which must not write
  // into the imported packages. The non-static members below are made anew for each test.
  static base::ScopedTempDir* dir_;
  static std::string sample_, dialogue_, pages_, lines_;
  static int packages_;
  Reader reader_;
  base::Context ctx_ = base::Background();
  readmodeltest::Story story_;
};

base::ScopedTempDir* ReaderTest::dir_ = nullptr;
std::string ReaderTest::sample_, ReaderTest::dialogue_, ReaderTest::pages_, ReaderTest::lines_;
int ReaderTest::packages_ = 0;

TEST_F(ReaderTest, SampleRowsFollowTheModel) {
  base::Result<::tolq::Model> model = ::tolq::ReadModel(ctx_, sample_);
  ASSERT_TRUE(model.ok()) << model.error().message();
  base::Result<domain::ProjectSummary> summary = reader_.QueryProjectSummary(ctx_, sample_);
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  EXPECT_EQ(summary->scenes, static_cast<int64_t>(model->scenes.size()));
  EXPECT_EQ(summary->characters, static_cast<int64_t>(model->characters.size()));
  EXPECT_EQ(summary->locations, static_cast<int64_t>(model->locations.size()));
  EXPECT_EQ(summary->compositions, 1);
  // Guards against a sample that was imported as next to nothing, for which the equalities above
  // would hold just as well.
  EXPECT_GT(summary->scenes, 3);

  base::Result<std::vector<domain::SceneSummary>> scenes = reader_.QueryScenes(ctx_, sample_);
  ASSERT_TRUE(scenes.ok());
  // Fatal on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(scenes->size(), model->scenes.size());
  for (size_t i = 0; i < scenes->size(); ++i) {
    const ::tolq::ModelScene& m = model->scenes[i];
    const domain::SceneSummary& row = (*scenes)[i];
    EXPECT_EQ(row.id, m.id);
    // The index counts from 0, in the order of the model's scenes.
    EXPECT_EQ(row.index, static_cast<int64_t>(i));
    EXPECT_EQ(row.slugline, m.slugline);
    EXPECT_EQ(row.word_count, m.word_count);
    EXPECT_EQ(row.duration, domain::FormatSceneDuration(m.duration_ms));
    // The names of the scene's characters, not their ids.
    EXPECT_EQ(row.characters.size(), m.characters.size());
    for (const std::string& name : row.characters) EXPECT_FALSE(name.starts_with("character_")) << name;
  }
  base::Result<domain::SceneSummary> second = reader_.QuerySceneByID(ctx_, sample_, model->scenes[1].id);
  ASSERT_TRUE(second.ok());
  // The row keeps its place in the story: the second scene has index 1, though it is the only row
  // returned.
  EXPECT_EQ(second->index, 1);

  base::Result<std::string> text = reader_.QuerySceneText(ctx_, sample_, model->scenes[0].id);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // rfind with position 0 can match at the very start only, so this tests a prefix: slugline,
  // blank line, then the rest.
  EXPECT_EQ(text->rfind(model->scenes[0].slugline + "\n\n", 0), 0u) << *text;
  // Byte for byte the file that was imported, which also shows that the import leaves the text
  // alone.
  EXPECT_EQ(*reader_.QueryFountain(ctx_, sample_),
            *base::ReadFile(std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"));
  EXPECT_EQ(*reader_.QueryStateDigest(ctx_, sample_), *::tolq::StateDigest(sample_));

  base::Result<domain::PackageStatus> status = reader_.QueryPackageStatus(ctx_, sample_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->stage, "parsed");
  // The import records no stage, so "parsed" here was inferred from the package's content.
  EXPECT_FALSE(status->stage_recorded);
  EXPECT_TRUE(status->has_parsed_content);
  EXPECT_TRUE(status->entities_addressable);
}

TEST_F(ReaderTest, DialogueSharesAndNames) {
  base::Result<std::vector<domain::CharacterSummary>> rows = reader_.QueryCharacters(ctx_, dialogue_);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "JOHN");
  // Four cues in all, three of them John's, the voice-over cue included: 3 / 4 × 100 = 75, which
  // leaves Mary 1 / 4 × 100 = 25.
  EXPECT_EQ((*rows)[0].dialogue_lines, 3);
  EXPECT_DOUBLE_EQ((*rows)[0].percentage, 75);
  EXPECT_EQ((*rows)[1].name, "MARY");
  EXPECT_DOUBLE_EQ((*rows)[1].percentage, 25);

  // Asked as the cue reads, with its voice-over mark; John speaks in both scenes.
  base::Result<std::vector<domain::SceneSummary>> johns =
      reader_.QueryScenesByCharacter(ctx_, dialogue_, "JOHN (V.O.)");
  ASSERT_TRUE(johns.ok()) << johns.error().message();
  ASSERT_EQ(johns->size(), 2u);
  EXPECT_EQ((*johns)[0].slugline, "INT. KITCHEN - DAY");
  EXPECT_EQ((*johns)[1].slugline, "EXT. GARDEN - NIGHT");
  // Blanks around the name and its case make no difference to the match.
  base::Result<std::vector<domain::SceneSummary>> marys = reader_.QueryScenesByCharacter(ctx_, dialogue_, " mary ");
  ASSERT_TRUE(marys.ok());
  // Mary has a single cue, in the kitchen; John's two scenes must not leak into her list.
  ASSERT_EQ(marys->size(), 1u);
  // An unknown name, blanks alone and a bare voice-over mark all give an empty list, neither an
  // error nor every scene.
  for (const char* nobody : {"NOBODY", "   ", "(V.O.)"}) {
    base::Result<std::vector<domain::SceneSummary>> none = reader_.QueryScenesByCharacter(ctx_, dialogue_, nobody);
    ASSERT_TRUE(none.ok()) << nobody;
    EXPECT_TRUE(none->empty()) << nobody;
  }
  base::Result<std::vector<domain::SceneSummary>> garden = reader_.QueryScenesByLocation(ctx_, dialogue_, "garden");
  ASSERT_TRUE(garden.ok());
  ASSERT_EQ(garden->size(), 1u);
  // Filtering does not renumber: the only row still carries index 1, its place in the story.
  EXPECT_EQ((*garden)[0].index, 1);
}

TEST_F(ReaderTest, PagesAndLines) {
  base::Result<std::vector<domain::LocationSummary>> locations = reader_.QueryLocations(ctx_, pages_);
  ASSERT_TRUE(locations.ok()) << locations.error().message();
  ASSERT_EQ(locations->size(), 2u);
  std::map<std::string, domain::LocationSummary> by_name;
  // Looked up by name, so the test does not depend on the order of the index. A location that is
  // missing from the rows shows up as a default row and fails on its count.
  for (const domain::LocationSummary& l : *locations) by_name[l.name] = l;
  EXPECT_EQ(by_name["LAB"].scene_count, 2);
  EXPECT_EQ(by_name["LAB"].page_count, 2) << "0.4 + 1.1 pages";
  EXPECT_EQ(by_name["DOCK"].scene_count, 2);
  EXPECT_EQ(by_name["DOCK"].page_count, 1) << "0.4 + 1.0 pages";

  base::Result<std::vector<domain::SceneSummary>> scenes = reader_.QueryScenes(ctx_, lines_);
  ASSERT_TRUE(scenes.ok()) << scenes.error().message();
  ASSERT_EQ(scenes->size(), 3u);
  // The slugline is no part of the count, so a scene with nothing below it has 0 lines and an
  // empty duration.
  EXPECT_EQ((*scenes)[0].line_count, 0);
  EXPECT_EQ((*scenes)[0].duration, "");
  // A single paragraph holds no line feed: 0 + 1 = 1. Three paragraphs give two line feeds, hence
  // 3 for the next scene.
  EXPECT_EQ((*scenes)[1].line_count, 1);
  EXPECT_EQ((*scenes)[2].line_count, 3);
  EXPECT_EQ((*scenes)[2].word_count, 5);
  // 5 × 240 = 1200 ms, shown as whole seconds.
  EXPECT_EQ((*scenes)[2].duration, "1s");  // 5 words at 240 ms

  // A text ending in a line feed counts the empty line after it.
  std::string root = documents([&](readmodeltest::Story& s) {
    ::tolq::Event e = decode<::tolq::Event>(s, readmodeltest::EventPath(s.action2));
    // Two line feeds, so 2 + 1 = 3, although only two of the lines hold text.
    e.text = "a\nb\n";
    s.files[readmodeltest::EventPath(s.action2)] = Encode(e);
  });
  base::Result<domain::SceneSummary> scene2 = reader_.QuerySceneByID(ctx_, root, story_.scene2);
  ASSERT_TRUE(scene2.ok()) << scene2.error().message();
  EXPECT_EQ(scene2->line_count, 3);
}

TEST_F(ReaderTest, NamesThatAnswerForSeveral) {
  std::string wren = ID("character_", 3);
  std::string root = documents([&](readmodeltest::Story& s) {
    // Owen also goes by "Mara"; the cabin also by "the pier".
    ::tolq::CharacterProfile owen = decode<::tolq::CharacterProfile>(s, readmodeltest::CharacterProfilePath(s.owen));
    // "Mara" is now the name of one character and an alias of another, so a lookup by name finds
    // two.
    owen.authored_aliases = {"Mara"};
    s.files[readmodeltest::CharacterProfilePath(s.owen)] = Encode(owen);
    ::tolq::LocationProfile cabin = decode<::tolq::LocationProfile>(s, readmodeltest::LocationProfilePath(s.cabin));
    cabin.authored_aliases = {"The Pier"};
    s.files[readmodeltest::LocationProfilePath(s.cabin)] = Encode(cabin);
    // Wren is seen in the first scene and never speaks.
    ::tolq::CharacterProfile w;
    w.id = wren;
    w.name = "Wren";
    // A scene is listed as an appearance, but no dialogue event names Wren. That is enough for a
    // scene count of 1 and not for a match as a speaker.
    w.appearances = {::tolq::SceneAppearance{s.scene1, "observed"}};
    s.files[readmodeltest::CharacterProfilePath(wren)] = Encode(w);
    // The profile alone is not enough for a row; the index has to list the id as well, and being
    // appended last puts Wren third.
    s.index.characters.push_back(wren);
    // Needed after a change to s.index, which is held apart from s.files. Changes that only
    // replace entries of s.files, as in the other tests, do without it.
    s.Store();
  });
  base::Result<std::vector<domain::SceneSummary>> both = reader_.QueryScenesByCharacter(ctx_, root, "MARA");
  ASSERT_FALSE(both.ok());
  // The message quotes the name as it was asked, not as it was normalised or stored, and lists the
  // ids in index order.
  EXPECT_EQ(both.error().message(),
            base::Sprintf("\"MARA\" names 2 characters (%s, %s); ask by id", story_.mara, story_.owen));
  base::Result<std::vector<domain::SceneSummary>> piers = reader_.QueryScenesByLocation(ctx_, root, "the pier");
  ASSERT_FALSE(piers.ok());
  EXPECT_EQ(piers.error().message(),
            base::Sprintf("\"the pier\" names 2 locations (%s, %s); ask by id", story_.dock, story_.cabin));

  base::Result<std::vector<domain::CharacterSummary>> rows = reader_.QueryCharacters(ctx_, root);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].name, "Wren");
  EXPECT_EQ((*rows)[2].scene_count, 1);
  EXPECT_DOUBLE_EQ((*rows)[2].percentage, 0);
  base::Result<std::vector<domain::SceneSummary>> silent = reader_.QueryScenesByCharacter(ctx_, root, "wren");
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent->empty()) << "presence without a line is no speaking scene";

  // Nobody speaks: every share is 0.
  std::string mute = documents([&](readmodeltest::Story& s) {
    for (const std::string& id : {s.dialogue1, s.dialogue2, s.dialogue3}) {
      ::tolq::Event e = decode<::tolq::Event>(s, readmodeltest::EventPath(id));
      // The events stay dialogue but have no speaker, so the total that the shares are divided by
      // is 0. An unguarded 0 / 0 would give NaN, which equals no number and would fail the check
      // below.
      e.character_id.clear();
      s.files[readmodeltest::EventPath(id)] = Encode(e);
    }
  });
  rows = reader_.QueryCharacters(ctx_, mute);
  ASSERT_TRUE(rows.ok());
  for (const domain::CharacterSummary& row : *rows) EXPECT_DOUBLE_EQ(row.percentage, 0) << row.name;
}

TEST_F(ReaderTest, AnalysisIndexAndStatus) {
  // An imported package has no analyses, and that gives three empty sets, not an error.
  base::Result<domain::AnalysisIndex> none = reader_.QueryAnalysisIndex(ctx_, dialogue_);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->scene_ids.empty() && none->character_ids.empty() && none->location_ids.empty());

  std::string root = documents();
  // One different id for each kind, so an id that lands in the wrong set is noticed.
  for (const auto& [kind, id] : {std::pair<std::string, std::string>{"scene", story_.scene2},
                                 {"character", story_.owen},
                                 {"location", story_.dock}}) {
    std::string folder = root + "/analysis/" + kind + "/" + id;
    ASSERT_FALSE(base::MkdirAll(folder, 0755)) << folder;
    // An empty JSON object will do: the id is listed without the analysis having any fields.
    std::ofstream(folder + "/" + kind + ".json") << "{}\n";
  }
  base::Result<domain::AnalysisIndex> index = reader_.QueryAnalysisIndex(ctx_, root);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(index->scene_ids, std::set<std::string>{story_.scene2});
  EXPECT_EQ(index->character_ids, std::set<std::string>{story_.owen});
  EXPECT_EQ(index->location_ids, std::set<std::string>{story_.dock});

  // No story index: nothing is addressable, and that is no failure.
  base::ScopedTempDir empty;
  base::Result<domain::PackageStatus> bare = reader_.QueryPackageStatus(ctx_, empty.path());
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(bare->stage, "");
  // One check for three flags: a folder with no documents has neither a stage nor content nor
  // entities.
  EXPECT_FALSE(bare->has_parsed_content || bare->entities_addressable || bare->stage_recorded);
  // A recorded stage is reported as recorded; only "parsed" and later count as parsed content.
  for (const auto& [stage, parsed] : {std::pair<std::string, bool>{"imported", false},
                                      {"parsed", true},
                                      {"indexed", true},
                                      {"enriched", true},
                                      {"Parsed", false}}) {
    // Opening the stream truncates the file, so each stage replaces the one before in the same
    // folder.
    std::ofstream(empty.path() + "/package-stage.json")
        << "{\"packageStage\":\"" << stage << "\",\"recordedAt\":\"2026-01-01T00:00:00Z\"}";
    base::Result<domain::PackageStatus> recorded = reader_.QueryPackageStatus(ctx_, empty.path());
    ASSERT_TRUE(recorded.ok()) << stage << ": " << recorded.error().message();
    EXPECT_EQ(recorded->stage, stage);
    EXPECT_TRUE(recorded->stage_recorded);
    // "Parsed" with a capital is handed back as written but does not count as parsed, so stages
    // compare by exact case.
    EXPECT_EQ(recorded->has_parsed_content, parsed) << stage;
  }
}

TEST(IsSceneIDTest, Table) {
  const std::string valid = "scene_01MAXJ4KQ0GY2VRQMCJFFDMXNA";
  // The rejected ids differ from the valid form in one respect each: a last letter outside the
  // alphabet (I, L, O, and u to show that lower case is held to the same rule), one character too
  // few, a capital in the prefix, or another entity's prefix. The accepted ones cover blanks at
  // both ends and lower-case letters.
  const std::pair<std::string, bool> cases[] = {
      {valid, true},
      {"  " + valid + "\t", true},
      {"scene_01maxj4kq0gy2vrqmcjffdmxna", true},
      {"scene_01MAXJ4KQ0GY2VRQMCJFFDMXNI", false},
      {"scene_01MAXJ4KQ0GY2VRQMCJFFDMXNL", false},
      {"scene_01MAXJ4KQ0GY2VRQMCJFFDMXNO", false},
      {"scene_01MAXJ4KQ0GY2VRQMCJFFDMXNu", false},
      {"scene_01MAXJ4KQ0GY2VRQMCJFFDMXN", false},
      {"Scene_01MAXJ4KQ0GY2VRQMCJFFDMXNA", false},
      {"character_01MAXJ4KQ0GY2VRQMCJFFDM", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(IsSceneID(id), want) << id;
}

TEST_F(ReaderTest, GraphRecordsAndTheirCurrency) {
  std::string root = documents();
  // Taken before any graph record is written. The first run is still current when the query works
  // out the digest anew, so records under graph/ do not enter into it.
  std::string digest = *::tolq::StateDigest(root);
  auto writeDoc = [&](const std::string& rel, const std::string& text) {
    std::string path = root + "/" + rel;
    // An ASSERT in a lambda leaves the lambda only; the test itself goes on.
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(path), 0755));
    std::ofstream(path, std::ios::binary) << text;
  };
  // Writes a run record and returns its id. The declared count goes into the manifest whatever is
  // written afterwards, which lets a run promise more than it delivers. n must be a single digit,
  // since it is put after a 0 to make the day: 1 gives 2026-12-01.
  auto run = [&](uint64_t n, const std::string& state, int64_t declared) {
    ::tolq::GraphRun r;
    r.schema_version = "1.0.0";
    r.id = ID("run_", n);
    r.at = "2026-12-0" + std::to_string(n) + "T10:00:00Z";
    r.producer = "zarnu-tools graph";
    r.producer_version = "0.1." + std::to_string(n);
    r.input.state_digest = state;
    r.manifest.observations = declared;
    writeDoc("graph/run/" + r.id + ".json", Encode(r));
    return r.id;
  };
  auto observe = [&](const std::string& run_id, const std::string& type, uint64_t a) {
    ::tolq::GraphObservation o;
    o.schema_version = "1.0.0";
    o.type = type;
    o.origin = "deterministic";
    o.run = run_id;
    o.a = ID("character_", a);
    o.b = story_.scene1;
    o.evidence = std::vector<std::string>{story_.scene1};
    // Run, both ends and type together make the path, so two observations of one run that agree in
    // all of these would overwrite each other.
    writeDoc("graph/observation/" + run_id + "/" + o.a + "__" + o.b + "." + type + ".json", Encode(o));
  };
  // Meets both conditions for being current: the state digest is the package's, and the two
  // observations declared are both there.
  std::string whole = run(1, digest, 2);
  observe(whole, "co_appearance", 1);
  observe(whole, "placement", 2);
  std::string short_one = run(2, digest, 3);  // declares three, wrote one
  observe(short_one, "co_appearance", 1);
  // Complete, with one observation declared and one written, but made for another story state. The
  // run before it has the right state and is incomplete, so each fails for a single reason.
  std::string stale = run(3, "sha256:" + std::string(64, '0'), 1);
  observe(stale, "co_appearance", 2);
  ::tolq::GraphAssertion claim;
  claim.schema_version = "2.0.0";
  claim.id = ID("edge_", 1);
  claim.type = "ner_relation";
  claim.origin = "authored";
  // An authored assertion, tied to no run here. Currency comes from runs, so it is counted below
  // as having none defined, rather than as current or outdated.
  claim.authored_action_seq = 4;
  claim.from = story_.mara;
  claim.to = story_.owen;
  claim.evidence = std::vector<std::string>{story_.scene1};
  claim.body = jsonx::RawValue{R"({"label":"argues"})"};
  writeDoc("graph/assertion/" + claim.id + ".json", Encode(claim));

  base::Result<domain::GraphRecords> records = reader_.QueryGraphRecords(ctx_, root);
  ASSERT_TRUE(records.ok()) << records.error().message();
  ASSERT_EQ(records->runs.size(), 3u);
  EXPECT_EQ(records->runs[0].id, whole);
  EXPECT_TRUE(records->runs[0].current);
  EXPECT_EQ(records->runs[0].observations, 2);
  EXPECT_EQ(records->runs[0].at, "2026-12-01T10:00:00Z");
  EXPECT_EQ(records->runs[0].producer, "zarnu-tools graph");
  EXPECT_EQ(records->runs[0].producer_version, "0.1.1");
  EXPECT_FALSE(records->runs[1].current);
  EXPECT_EQ(records->runs[1].observations, 3) << "the declared count, not the files";
  EXPECT_FALSE(records->runs[2].current);
  // Only the first run contributes. The co-appearances of the other two are left out, or that
  // count would be 3.
  EXPECT_EQ(records->current_by_type, (std::map<std::string, int64_t>{{"co_appearance", 1}, {"placement", 1}}));
  // This total counts the records present, 2 + 1 + 1 = 4; adding up the declared counts would give
  // 2 + 3 + 1 = 6.
  EXPECT_EQ(records->observations, 4);
  EXPECT_EQ(records->current_observations, 2);
  EXPECT_EQ(records->undefined_currency_assertions, 1);

  // A package without graph records is an ordinary case: empty lists and no error.
  base::Result<domain::GraphRecords> empty = reader_.QueryGraphRecords(ctx_, dialogue_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->runs.empty() && empty->current_by_type.empty());
}

// Each query's failure reads its phrase, then the library's own error.
TEST_F(ReaderTest, FailuresWrapTheLibrarysError) {
  base::ScopedTempDir bare;
  const std::string none = bare.path();
  // All seven queries below begin with the model read, so they share one text. The lookups by "x"
  // fail there too, before any search for it.
  const std::string model_err = "read package model: " + ::tolq::ReadModel(ctx_, none).error().message();
  // Takes a result of any value type. A query that wrongly succeeds yields "<ok>", which shows up
  // as a plain mismatch instead of a read of an error that is not there.
  auto failure = [](const auto& result) { return result.ok() ? std::string("<ok>") : result.error().message(); };
  EXPECT_EQ(failure(reader_.QueryProjectSummary(ctx_, none)), model_err);
  EXPECT_EQ(failure(reader_.QueryScenes(ctx_, none)), model_err);
  EXPECT_EQ(failure(reader_.QuerySceneByID(ctx_, none, "x")), model_err);
  EXPECT_EQ(failure(reader_.QueryScenesByCharacter(ctx_, none, "x")), model_err);
  EXPECT_EQ(failure(reader_.QueryScenesByLocation(ctx_, none, "x")), model_err);
  EXPECT_EQ(failure(reader_.QueryCharacters(ctx_, none)), model_err);
  EXPECT_EQ(failure(reader_.QueryLocations(ctx_, none)), model_err);
  EXPECT_EQ(failure(reader_.QuerySceneText(ctx_, none, "x")),
            "open scene reader: " + ::tolq::NewSceneReader(ctx_, none).error().message());
  EXPECT_EQ(failure(reader_.QueryFountain(ctx_, none)),
            "read authored screenplay: " + ::tolq::ReadFountain(ctx_, none).error().message());

  // Ids compare exactly: the same id in lower case is another scene.
  std::string lower = reader_.QueryScenes(ctx_, dialogue_)->at(0).id;
  // IsSceneID accepts either case, but a lookup does not fold it, so a well-formed id can still
  // miss.
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(failure(reader_.QuerySceneByID(ctx_, dialogue_, lower)),
            base::Sprintf("scene %q is not in %s", lower, dialogue_));
  std::string root = documents();
  // Well formed but absent from the story, so the scene reader opens and only the reading of the
  // scene fails; the phrase tells the two steps apart.
  std::string ghost = ID("scene_", 99);
  EXPECT_EQ(
      failure(reader_.QuerySceneText(ctx_, root, ghost)),
      "read scene " + ghost + ": " + ::tolq::NewSceneReader(ctx_, root)->SceneText(ctx_, ghost).error().message());

  // A story folder that is a file fails the digest.
  base::ScopedTempDir flat;
  std::ofstream(flat.path() + "/story") << "not a folder";
  EXPECT_EQ(failure(reader_.QueryStateDigest(ctx_, flat.path())),
            "read package state digest: " + ::tolq::StateDigest(flat.path()).error().message());
  // The graph query needs the digest to judge currency, so it fails with the digest's phrase and
  // not with its own.
  EXPECT_EQ(failure(reader_.QueryGraphRecords(ctx_, flat.path())),
            "read package state digest: " + ::tolq::StateDigest(flat.path()).error().message());
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  // The package is a good one, so the cancellation alone is at work. Its error comes back bare,
  // without the phrase, and callers can recognise it.
  EXPECT_EQ(failure(reader_.QueryStateDigest(cancelled, root)), base::ErrCanceled().message());

  // The analysis kinds are listed in order; the first that fails names its kind.
  for (const char* kind : {"scene", "character", "location"}) {
    // A new package for each kind, so that exactly one listing fails; in a shared one the first
    // bad kind would hide the later ones.
    std::string pkg = documents();
    ASSERT_FALSE(base::MkdirAll(pkg + "/analysis", 0755));
    std::ofstream(pkg + "/analysis/" + kind) << "a file where a folder belongs";
    base::Result<std::vector<std::string>> listed =
        std::string(kind) == "scene"       ? ::tolq::List<::tolq::SceneAnalysis>(ctx_, pkg)
        : std::string(kind) == "character" ? ::tolq::List<::tolq::CharacterAnalysis>(ctx_, pkg)
                                           : ::tolq::List<::tolq::LocationAnalysis>(ctx_, pkg);
    // Makes sure that the library does fail here before its error is read for the expected text.
    ASSERT_FALSE(listed.ok()) << kind;
    EXPECT_EQ(failure(reader_.QueryAnalysisIndex(ctx_, pkg)),
              base::Sprintf("list %s analysis: %s", kind, listed.error().message()));
  }

  // The folder still has no documents, which by itself is no error for the status query, so the
  // unreadable stage file is the only cause left.
  std::ofstream(none + "/package-stage.json") << "{not json";
  EXPECT_EQ(failure(reader_.QueryPackageStatus(ctx_, none)),
            "read package stage: " + ::tolq::StageForPackage(ctx_, none).error().message());
  // A model that fails for another reason than a missing document is an error.
  std::string two = documents([](readmodeltest::Story& s) {
    // The model allows one composition. The documents are present this time, so the failure is
    // passed on instead of being reported as a package with nothing addressable.
    s.index.compositions.push_back(ID("composition_", 2));
    s.Store();
  });
  EXPECT_EQ(failure(reader_.QueryPackageStatus(ctx_, two)),
            "read package model: " + ::tolq::ReadModel(ctx_, two).error().message());

  std::string broken = documents();
  ASSERT_FALSE(base::MkdirAll(broken + "/graph/run", 0755));
  // The story itself is intact and its digest can be computed, so the error must come from the
  // graph read.
  std::ofstream(broken + "/graph/run/" + ID("run_", 1) + ".json") << "{not json";
  EXPECT_EQ(failure(reader_.QueryGraphRecords(ctx_, broken)),
            "read graph records: " + ::tolq::ReadGraph(ctx_, broken).error().message());
}

}  // namespace
}  // namespace tui::tolq
