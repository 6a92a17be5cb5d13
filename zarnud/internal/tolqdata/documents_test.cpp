/*
 * Runs the calls of documents.h against package folders on disk and checks their results, their
 * error texts and what reached the ledger. The two tests of reading info write a story's files
 * straight into a temporary folder; the others start from a StoryPackage, whose imported() error
 * has to be empty before the package is used. The import leaves one ledger change, so the tests
 * number their own from 2 and compare ledgerChanges before and after to tell a landed edit from a
 * refused one. Several tests also alter files with writeFile, past the lock and the ledger, to set
 * up damaged or outdated packages.
 */
#include "zarnud/internal/tolqdata/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/fileio.h"
#include "base/held_lock_testing.h"
#include "base/process_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

namespace fs = std::filesystem;
using readmodeltest::Encode;
using readmodeltest::ID;
using tolqdatatest::Change;
using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

// Sets the two voice fields and leaves the rest at their defaults; the listing test relies on
// this, since a casting made here is encoded without "confidence" and "manualOverride".
tolq::CharacterCasting casting(std::string id, std::string name) {
  tolq::CharacterCasting c;
  c.voice_profile_id = std::move(id);
  c.voice_profile_name = std::move(name);
  return c;
}

// Captures the handlers' log lines for a test.
class CapturedLog : public tolqdatatest::CapturedLog {
 public:
  // Hands SetLog to the shared capture, whose lines member then holds what was logged. Declare one
  // before the first call whose lines count.
  CapturedLog() : tolqdatatest::CapturedLog(SetLog) {}
};

// Every test binds the library's document types first.
class DocumentsTest : public testing::Test {
 protected:
  // gtest calls this before each test body, so when several tests run in one process BindTypes is
  // repeated and has to bear it.
  void SetUp() override { tolqdatatest::BindTypes(); }
};

// Replaces the file whole, creating its folders first. Binary mode keeps the bytes as given, and
// the temporary stream closes at the end of the statement, so a later read finds them all. No lock
// is taken and no change recorded.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the test story's info document another title and id.
void setInfo(readmodeltest::Story& s, const std::string& title, const std::string& id) {
  // Edits the story in memory only, so it has to run before WriteFiles, or inside the callback
  // given to StoryPackage.
  tolqdatatest::EditDocument<tolq::Info>(s, "info.json", [&](tolq::Info& info) {
    info.title = title;
    info.id = id;
  });
}

// A ledger that cannot be loaded marks the test as failed and counts as 0; EXPECT is used because
// ASSERT cannot return from a function with a result.
size_t ledgerChanges(const std::string& root) {
  base::Result<tolq::Handle<tolq::Ledger>> l = tolq::Load<tolq::Ledger>(kCtx, root, "");
  EXPECT_TRUE(l.ok()) << l.error().message();
  return l.ok() ? l->Value()->changes.size() : 0;
}

TEST_F(DocumentsTest, InfoBlankTitleFallsBackToTheFolderName) {
  struct Case {
    std::string folder;
    std::string want;
  };
  // "My Play.tolq" loses its ending; ".tolq" has nothing left and becomes "Untitled"; "Draft.TOLQ"
  // stays whole because the ending is matched with its case; "plain" has no ending to lose.
  for (const Case& c : std::vector<Case>{
           {"My Play.tolq", "My Play"}, {".tolq", "Untitled"}, {"Draft.TOLQ", "Draft.TOLQ"}, {"plain", "plain"}}) {
    base::ScopedTempDir dir;
    readmodeltest::Story s = readmodeltest::MakeStory();
    // Spaces and tabs alone count as blank. The id stays the story's own, because an empty one
    // would fail the read before the title matters.
    setInfo(s, " \t ", s.story);
    const std::string root = dir.path() + "/" + c.folder;
    readmodeltest::WriteFiles(root, s.files);
    base::Result<tolq::Info> info = Info(kCtx, root);
    ASSERT_TRUE(info.ok()) << c.folder << ": " << info.error().message();
    EXPECT_EQ(info->title, c.want) << c.folder;
    EXPECT_EQ(base::ReadFile(root + "/info.json").value(), s.files["info.json"]) << "the file keeps its title";
  }
  // Roots that the loop does not cover: "." names no folder, and a trailing slash does not make
  // the last element empty, so "/p/Night.tolq/" still gives "Night".
  EXPECT_EQ(fallbackTitle("."), "Untitled");
  EXPECT_EQ(fallbackTitle("/p/Night.tolq/"), "Night");
}

TEST_F(DocumentsTest, InfoAnEmptyIDReadsAsNotFound) {
  base::ScopedTempDir dir;
  readmodeltest::Story s = readmodeltest::MakeStory();
  setInfo(s, "Night Ferry", "");
  readmodeltest::WriteFiles(dir.path(), s.files);
  base::Result<tolq::Info> info = Info(kCtx, dir.path());
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(base::Is(info.error(), tolq::ErrNotFound()));
  EXPECT_EQ(info.error().message(), "read info: no id: tolq: document not found");

  // A folder that does not exist also answers to ErrNotFound, so only the message tells it from an
  // empty id: here there is no "no id" after "read info: ".
  base::Result<tolq::Info> missing = Info(kCtx, dir.path() + "/nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), tolq::ErrNotFound()));
  EXPECT_THAT(missing.error().message(), testing::StartsWith("read info: tolq: info at "));
}

TEST_F(DocumentsTest, UpdateInfoKeepsUnknownKeysAndStampsTheTime) {
  StoryPackage pkg([](readmodeltest::Story& s) {
    // "b" stands before "a" on purpose: a rewrite that sorted the members of unknown values would
    // show in the comparison below.
    tolqdatatest::EditDocument<tolq::Info>(
        s, "info.json", [](tolq::Info& info) { info.extra["studioNotes"] = jsonx::RawValue{R"({"b":1,"a":[true]})"}; });
  });
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  base::Result<tolq::Info> after = UpdateInfo(
      kCtx, pkg.root(), [](tolq::Info* i) { i->narrator_voice_profile_id = "voice_n"; }, Change(2));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->narrator_voice_profile_id, "voice_n");
  // The stamp comes from the clock, so the test checks only that it moved from the old value and
  // is still in UTC form.
  EXPECT_NE(after->updated_at, "2026-01-01T00:00:00Z");
  EXPECT_TRUE(after->updated_at.ends_with("Z"));

  // The result above came from the update itself; reading again shows that the same values reached
  // the disk.
  base::Result<tolq::Info> read = Info(kCtx, pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->narrator_voice_profile_id, "voice_n");
  ASSERT_EQ(read->extra.count("studioNotes"), 1u);
  std::string kept = read->extra.at("studioNotes").text;
  // The writer may lay the value out with other spacing, so blanks and line breaks are dropped and
  // only content and order are compared.
  std::erase_if(kept, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_EQ(kept, R"({"b":1,"a":[true]})") << "the value and its member order stay";
}

TEST_F(DocumentsTest, UpdateInfoTwoWritersAtOnceBothLand) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  // Each thread writes its own error, and both are read only after the joins, so they need no
  // lock.
  base::Error first, second;
  auto update = [&](const InfoMutation& mutate, uint64_t n, base::Error* err) {
    base::Result<tolq::Info> r = UpdateInfo(kCtx, pkg.root(), mutate, Change(n));
    if (!r.ok()) *err = r.error();
  };
  std::thread a(
      update, [](tolq::Info* i) { i->title = "Night Train"; }, 2, &first);
  std::thread b(
      update, [](tolq::Info* i) { i->narrator_voice_profile_id = "voice_n"; }, 3, &second);
  a.join();
  b.join();
  ASSERT_FALSE(first) << first.message();
  ASSERT_FALSE(second) << second.message();
  base::Result<tolq::Info> read = Info(kCtx, pkg.root());
  ASSERT_TRUE(read.ok());
  // Each writer sets a different field. Had one committed a draft read before the other's commit,
  // one of these two values would be lost.
  EXPECT_EQ(read->title, "Night Train");
  EXPECT_EQ(read->narrator_voice_profile_id, "voice_n");
  // The import's change plus one for each writer: 1 + 2 = 3.
  EXPECT_EQ(ledgerChanges(pkg.root()), 3u);
}

TEST_F(DocumentsTest, UpdateInfoAnInfoWithoutIDIsRefusedAsNotFound) {
  // The import accepts an info document without an id; the refusal comes from the update.
  StoryPackage pkg([](readmodeltest::Story& s) { setInfo(s, "Night Ferry", ""); });
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  base::Result<tolq::Info> after = UpdateInfo(
      kCtx, pkg.root(), [](tolq::Info*) {}, Change(2));
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(base::Is(after.error(), tolq::ErrNotFound()));
  EXPECT_EQ(after.error().message(), "update info: info has no id: tolq: document not found");
}

TEST_F(DocumentsTest, CastingWritesListsAndRemoves) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const std::string mara = pkg.story().mara, owen = pkg.story().owen;
  tolq::CharacterCasting c = casting("voice_b", "Bright");
  c.confidence = 0.5;
  c.manual_override = true;
  ASSERT_FALSE(WriteCasting(kCtx, pkg.root(), owen, c, Change(2)));
  ASSERT_FALSE(WriteCasting(kCtx, pkg.root(), mara, casting("voice_a", "Warm Alto"), Change(3)));

  base::Result<std::vector<Casting>> rows = Castings(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // Owen was written first but Mara is listed first: rows follow the character ids, not the order
  // of writing.
  EXPECT_EQ(jsonx::Marshal(*rows).value(),
            R"([{"characterId":")" + mara + R"(","voiceProfileId":"voice_a","voiceProfileName":"Warm Alto"},)" +
                R"({"characterId":")" + owen +
                R"(","voiceProfileId":"voice_b","voiceProfileName":"Bright","confidence":0.5,"manualOverride":true}])");

  ASSERT_FALSE(RemoveCasting(kCtx, pkg.root(), owen, Change(4)));
  // Taken after the removal that succeeds, so the comparison below measures the second removal
  // alone.
  const size_t changes = ledgerChanges(pkg.root());
  base::Error absent = RemoveCasting(kCtx, pkg.root(), owen, Change(5));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(base::Is(absent, tolq::ErrNotFound()));
  EXPECT_THAT(absent.message(), testing::StartsWith("remove casting " + owen + ": "));
  EXPECT_EQ(ledgerChanges(pkg.root()), changes) << "a failed removal commits nothing";
  rows = Castings(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);

  // One casting that cannot be read fails the whole list.
  writeFile(pkg.root() + "/assets/characters/" + owen + "/casting.json", "{");
  // The broken bytes were never committed, so this also shows that the list is read from the
  // package folder and not from the committed head. Mara's casting is still whole, yet no row is
  // returned.
  rows = Castings(kCtx, pkg.root());
  ASSERT_FALSE(rows.ok());
  EXPECT_THAT(rows.error().message(), testing::StartsWith("read casting " + owen + ": "));
}

TEST_F(DocumentsTest, WriteGateAnOlderLedgerIsRefusedBeforeAnyEdit) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const std::string ledger_path = pkg.root() + "/story/ledger.json";
  std::string ledger = base::ReadFile(ledger_path).value();
  const size_t at = ledger.find("tolq.ledger.v3");
  // Has to stop the test here: replace would throw if given npos as its position.
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of both names, so the rest of the ledger keeps its bytes and only the version
  // differs.
  ledger.replace(at, 14, "tolq.ledger.v2");
  writeFile(ledger_path, ledger);

  const std::string owen = pkg.story().owen;
  base::Error err = WriteCasting(kCtx, pkg.root(), owen, casting("voice_a", "A"), Change(2));
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrLedgerNotV3()));
  EXPECT_EQ(err.message(),
            "write casting " + owen + ": package story ledger is not v3; regenerate it (found \"tolq.ledger.v2\")");

  // A folder with no ledger at all fails differently from one with an old ledger: as not found,
  // while reading it.
  base::ScopedTempDir bare;
  base::Error none = WriteCasting(kCtx, bare.path(), owen, casting("voice_a", "A"), Change(2));
  EXPECT_TRUE(base::Is(none, tolq::ErrNotFound()));
  EXPECT_THAT(none.message(), testing::StartsWith("write casting " + owen + ": read story ledger: "));
}

// Another process holds the story lock exclusively, as an undo or a
// restore does while Git rewrites story/ledger.json, and the ledger is
// away meanwhile. An edit that comes then waits for the lock and answers
// from the ledger as the writer leaves it, never from the gap.
TEST_F(DocumentsTest, AnEditReadsTheLedgerOnlyOnceItHoldsTheStoryLock) {
  const struct {
    const char* name;
    std::string from, to;  // the writer's change of the ledger's bytes
    std::string refusal;   // "" when the edit lands
  } cases[] = {
      {"put back as it was", "", "", ""},
      {"put back older", "tolq.ledger.v3", "tolq.ledger.v2",
       "update info: package story ledger is not v3; regenerate it (found \"tolq.ledger.v2\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoryPackage pkg;
    ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
    const std::string ledger_path = pkg.root() + "/story/ledger.json";
    const size_t changes = ledgerChanges(pkg.root());
    // The final bytes are prepared before the file is removed; an empty from leaves them
    // unchanged, which is the case where the edit lands.
    std::string ledger = base::ReadFile(ledger_path).value();
    if (!c.from.empty()) ledger.replace(ledger.find(c.from), c.from.size(), c.to);

    const std::string lock_file = tolq::StoryLockPath(pkg.root());
    base::HeldLock writer(lock_file, base::ScaledBound(std::chrono::seconds(60)));
    ASSERT_TRUE(writer.held());
    // Removed only once the lock is held, so the gap exists solely while an edit ought to be
    // waiting.
    fs::remove(ledger_path);
    // The count covers this process alone and may already include open descriptors, so the wait
    // below looks for a rise above it, not for a fixed number.
    const int open_before = base::DescriptorsOpenOn(getpid(), lock_file);
    // launch::async is needed: a deferred call would not start until get(), so it would never open
    // the lock file while the writer holds it.
    std::future<base::Result<tolq::Info>> edit = std::async(std::launch::async, [&] {
      return UpdateInfo(
          kCtx, pkg.root(), [](tolq::Info* info) { info->title = "After the Writer"; }, Change(2));
    });
    // The edit opens the lock file once it waits for the lock.
    const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
    // Ends when the edit opens the lock file, when it finishes early, or when the time is up. The
    // 5 ms wait_for is also the pause between two looks.
    while (base::DescriptorsOpenOn(getpid(), lock_file) <= open_before && std::chrono::steady_clock::now() < until &&
           edit.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // A wait of zero only asks. An edit that is ready now did not wait for the lock, whether it
    // landed or failed.
    if (edit.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      base::Result<tolq::Info> early = edit.get();
      FAIL() << "answered while the writer held the lock: "
             << (early.ok() ? "the edit landed" : early.error().message());
    }
    // The ledger goes back before the lock is released; the other way round, the waiting edit
    // could still meet the gap.
    writeFile(ledger_path, ledger);
    writer.Release();

    base::Result<tolq::Info> info = edit.get();
    if (c.refusal.empty()) {
      ASSERT_TRUE(info.ok()) << info.error().message();
      EXPECT_EQ(info->title, "After the Writer");
      // One change more, although the edit had to wait: waiting records nothing of its own.
      EXPECT_EQ(ledgerChanges(pkg.root()), changes + 1);
    } else {
      ASSERT_FALSE(info.ok());
      EXPECT_TRUE(base::Is(info.error(), ErrLedgerNotV3()));
      EXPECT_EQ(info.error().message(), c.refusal);
    }
  }
}

TEST_F(DocumentsTest, WriteAppearanceImagesLandUnderTheCharacterWithTheirLastName) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const std::string mara = pkg.story().mara;
  const std::string png = mediatest::PNG(4, 3);
  tolq::CharacterAppearance look;
  look.physical_description = "tall";
  look.reference_images = {"b.png"};
  look.primary_image = "b.png";
  // The image is added as "a/b.png" while the appearance names it "b.png", the last element under
  // which it is stored.
  ASSERT_FALSE(WriteAppearance(kCtx, pkg.root(), mara, look, {{"a/b.png", png}}, {}, Change(2)));
  // Looks at the committed data, not at the folder, so the image and the appearance must both be
  // part of the commit.
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(kCtx, pkg.root());
  ASSERT_TRUE(data.ok()) << data.error().message();
  const std::string folder = "assets/characters/" + mara + "/";
  ASSERT_EQ(data->files.count(folder + "b.png"), 1u);
  EXPECT_EQ(data->files.at(folder + "b.png"), png);
  EXPECT_EQ(data->files.count(folder + "a/b.png"), 0u);
  EXPECT_NE(data->files.at(folder + "appearance.json").find("\"tall\""), std::string::npos);

  // Removing by a name with folders takes the same file out.
  look.reference_images.clear();
  // The appearance stops naming the image in the same change that takes the file out.
  look.primary_image.clear();
  ASSERT_FALSE(WriteAppearance(kCtx, pkg.root(), mara, look, {}, {"x/y/b.png"}, Change(3)));
  data = tolq::ReadCommittedStoryData(kCtx, pkg.root());
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->files.count(folder + "b.png"), 0u);

  // An appearance that fails its own check is refused before any edit.
  const size_t changes = ledgerChanges(pkg.root());
  // Names a primary image while the reference images are empty and none is added.
  look.primary_image = "missing.png";
  base::Error bad = WriteAppearance(kCtx, pkg.root(), mara, look, {}, {}, Change(4));
  EXPECT_TRUE(base::Is(bad, tolq::ErrNotConform()));
  EXPECT_THAT(bad.message(), testing::StartsWith("write appearance " + mara + ": "));
  EXPECT_EQ(ledgerChanges(pkg.root()), changes);
}

TEST_F(DocumentsTest, StatisticsPagesRoundUpAndCompositionsCountUnreadableOnes) {
  // 300 words in the first scene and 125 in the second: 1.2 and 0.5 pages.
  auto words = [](int n) {
    // Builds n words parted by single spaces; the first gets no space before it.
    std::string t;
    for (int i = 0; i < n; ++i) t += i == 0 ? "w" : " w";
    return t;
  };
  StoryPackage pkg([&](readmodeltest::Story& s) {
    auto setText = [&](const std::string& id, const std::string& text) {
      tolqdatatest::EditDocument<tolq::Event>(s, readmodeltest::EventPath(id), [&](tolq::Event& e) { e.text = text; });
    };
    // 297 words here and one in each of the three dialogues make the first scene's 300. The pages
    // are summed before rounding: 1.2 + 0.5 = 1.7 gives 2, where rounding each scene would give 2
    // + 1 = 3.
    setText(s.action1, words(297));
    for (const std::string& id : {s.dialogue1, s.dialogue2, s.dialogue3}) setText(id, "w");
    setText(s.action2, words(125));
  });
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();

  CapturedLog log;
  const std::string broken = ID("composition_", 7);
  // JSON cut off after its first key, placed beside the story's own composition: Statistics counts
  // both, Compositions lists one.
  writeFile(pkg.root() + "/story/composition/" + broken + ".json", "{\"id\":");
  base::Result<Summary> s = Statistics(kCtx, pkg.root());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(jsonx::Marshal(*s).value(),
            R"({"title":"Night Ferry","scenes":2,"characters":2,"locations":2,"pages":2,"words":425,)"
            R"("dialogue_lines":3,"compositions":2})");

  base::Result<std::vector<Composition>> rows = Compositions(kCtx, pkg.root());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(jsonx::Marshal(*rows).value(), R"([{"id":")" + pkg.story().comp + R"(","segment_count":4}])");
  // The log was open during both calls, so a single line shows that Statistics counts the broken
  // document without logging it.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], testing::StartsWith("dashboard: composition " + broken + " in " + pkg.root() +
                                                " could not be read and is omitted: "));

  // A folder without compositions is no error, and its list is encoded as "[]", not as null.
  base::ScopedTempDir empty;
  rows = Compositions(kCtx, empty.path());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(jsonx::Marshal(*rows).value(), "[]");
}

TEST_F(DocumentsTest, SceneTextRendersAndTellsMissingFromMalformed) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const readmodeltest::Story& s = pkg.story();
  base::Result<std::string> text = SceneText(kCtx, pkg.root(), s.scene1);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The double space, the tab and the no-break space come through as they are, and the speaker's
  // name is repeated for each dialogue, even twice in a row.
  EXPECT_EQ(*text,
            "EXT. DOCK - NIGHT\n\nFog rolls  over the\tpier.\n\nMARA\nIt's late.\n\nMARA\n(quietly)\n"
            "Too late for\u00a0you.\n\nOWEN\nNever.");

  base::Result<std::string> missing = SceneText(kCtx, pkg.root(), ID("scene_", 9));
  ASSERT_FALSE(missing.ok());
  // SameAs, where other checks use Is, because the error has to come back bare, without the
  // "render scene" prefix.
  EXPECT_TRUE(missing.error().SameAs(ErrSceneNotFound()));

  // An id of the wrong form is told apart from a missing scene: it is wrapped and answers to
  // ErrInvalidEntityID.
  base::Result<std::string> malformed = SceneText(kCtx, pkg.root(), "scene_x");
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(base::Is(malformed.error(), tolq::ErrInvalidEntityID()));
  EXPECT_THAT(malformed.error().message(), testing::StartsWith("render scene scene_x: "));

  // Without a package the call fails before any scene is looked up, hence the other prefix.
  base::ScopedTempDir bare;
  base::Result<std::string> no_reader = SceneText(kCtx, bare.path(), s.scene1);
  ASSERT_FALSE(no_reader.ok());
  EXPECT_THAT(no_reader.error().message(), testing::StartsWith("scene reader: "));
}

TEST_F(DocumentsTest, SceneEventsTheModelScenesEventsInOrder) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const readmodeltest::Story& s = pkg.story();
  base::Result<std::vector<SceneEvent>> events = SceneEvents(kCtx, pkg.root(), s.scene1);
  ASSERT_TRUE(events.ok()) << events.error().message();
  std::vector<std::string> ids;
  for (const SceneEvent& e : *events) ids.push_back(e.id);
  EXPECT_THAT(ids, testing::ElementsAre(s.action1, s.dialogue1, s.dialogue2, s.dialogue3));
  // The no-break space stands in an ordinary literal between raw ones, since a raw string would
  // keep the escape as plain characters.
  EXPECT_EQ(jsonx::Marshal((*events)[2]).value(),
            R"({"id":")" + s.dialogue2 +
                R"(","kind":"dialogue","text":"Too late for)"
                "\u00a0"
                R"(you.","characterId":")" +
                s.mara + R"(","parenthetical":"quietly","simultaneous":true,"sourceLines":{"sourceHash":"sha256:)" +
                std::string(64, 'b') + R"(","firstLine":6,"lastLine":6,"cueLine":4,"parentheticalLines":[5]}})");

  // Unlike SceneText, a malformed id is not told apart here: both ids are simply absent from the
  // model and give the same error.
  for (const std::string& id : {ID("scene_", 9), std::string("nonsense")}) {
    base::Result<std::vector<SceneEvent>> none = SceneEvents(kCtx, pkg.root(), id);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(base::Is(none.error(), ErrSceneNotFound()));
    EXPECT_EQ(none.error().message(), "scene " + id + ": no scene with that id in this package");
  }
}

}  // namespace
}  // namespace zarnud::tolqdata
