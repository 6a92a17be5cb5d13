// First import and re-import of real screenplays into fresh packages.
#include "zarnu-tools/code/src/parser/import.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/path_length_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/import_target.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/parser/claim.h"
#include "zarnu-tools/code/src/parser/consolidate.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

// RepoPath turns this repository path into one that can be opened. The tests below rest on the
// script's content: it has 26 scenes, and its first scene holds an action line with the words
// "hums in the gale.", which two tests look for and replace.
const char kSample[] = "samples/the-kestrel-frequency.fountain";

// The entries of a folder, or {"(absent)"}.
std::set<std::string> entriesOf(const std::string& dir) {
  // The marker keeps a folder that is gone apart from one that is there but empty, which gives the
  // empty set. Tests that expect a folder to be taken away compare with it.
  if (!std::filesystem::exists(dir)) return {"(absent)"};
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Each test gets a temporary folder of its own. Pkg() only names a path in it and makes nothing,
// so the first ImportStory on Pkg() in a test is a first import and a second one is a re-import.
// Scripts and extra packages go beside it in the same folder.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { tolq::InitLibrary(); }
  std::string Pkg() const { return dir_.path() + "/film.tolq"; }
  base::ScopedTempDir dir_;
};

// Checks one first import from three sides: the change it returns, the files on disk, and the read
// model built from them. The counts of the ledger, the index and the model have to agree with each
// other, not only with the expected 26 scenes.
TEST_F(ImportTest, FirstImportOfTheSample) {
  base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->change.seq, 1);
  EXPECT_EQ(r->change.kind, "import");
  EXPECT_EQ(r->change.actor, "zarnu-tools");

  // The package keeps the script byte for byte, so this compares whole contents and not parsed
  // text.
  EXPECT_EQ(*base::ReadFile(Pkg() + "/text.fountain"), ReadTestFile(RepoPath(kSample)));
  tolq::Ledger ledger = ReadTestDoc<tolq::Ledger>(Pkg() + "/story/ledger.json");
  ASSERT_EQ(ledger.changes.size(), 1u);
  tolq::StoryIndex index = ReadTestDoc<tolq::StoryIndex>(Pkg() + "/story/story.json");
  EXPECT_EQ(index.scenes.size(), 26u);
  std::map<std::string, int> types;
  // A type that no entity has reads as 0 from the map below, so a missing kind shows up as a wrong
  // count.
  for (const tolq::LedgerEntity& e : ledger.entities) types[e.type]++;
  EXPECT_EQ(types["scene"], 26);
  EXPECT_EQ(types["character"], static_cast<int>(index.characters.size()));
  EXPECT_EQ(types["location"], static_cast<int>(index.locations.size()));
  EXPECT_EQ(types["element"], static_cast<int>(index.events.size()));

  base::Result<tolq::Model> model = tolq::ReadModel(base::Background(), Pkg());
  ASSERT_TRUE(model.ok()) << model.error().message();
  EXPECT_EQ(model->scenes.size(), 26u);
  EXPECT_EQ(model->characters.size(), index.characters.size());
  // An incomplete read does not make ReadModel fail, so the list is gone through on its own. Each
  // entry becomes a separate failure with its reason, and the loop does not stop at the first. The
  // r here is the entry and hides the import's result.
  for (const tolq::IncompleteRead& r : model->incomplete) ADD_FAILURE() << r.id << ": " << r.reason;
}

// The identifiers of a package: its index lists and every event's id.
struct Ids {
  tolq::StoryIndex index;
  tolq::Ledger ledger;
};

// Parses both files anew at each call. A value taken before a re-import therefore still holds the
// old lists when the package has changed, which is what the before and after comparisons need.
Ids ReadIds(const std::string& pkg) {
  return {ReadTestDoc<tolq::StoryIndex>(pkg + "/story/story.json"),
          ReadTestDoc<tolq::Ledger>(pkg + "/story/ledger.json")};
}

// Binary mode writes the text as given, so line numbers and digests depend only on the string
// passed in. A second call with the same name replaces the file.
std::string WriteScript(const base::ScopedTempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The lists are compared as vectors, so a re-import that kept the identifiers but changed their
// order would fail as well.
TEST_F(ImportTest, UnchangedReimportKeepsEveryIdentifier) {
  ASSERT_TRUE(ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->change.seq, 2);
  // The re-import is recorded on top of the first change: its parent is change 1, not the start of
  // a new history.
  EXPECT_EQ(r->change.parent_seq, 1);
  Ids after = ReadIds(Pkg());
  EXPECT_EQ(after.index.scenes, before.index.scenes);
  EXPECT_EQ(after.index.events, before.index.events);
  EXPECT_EQ(after.index.characters, before.index.characters);
  EXPECT_EQ(after.index.locations, before.index.locations);
  EXPECT_EQ(after.index.story_id, before.index.story_id);
  // This has to stop the test when it fails, because the loop below uses one index for both lists.
  ASSERT_EQ(after.ledger.entities.size(), before.ledger.entities.size());
  for (size_t i = 0; i < before.ledger.entities.size(); ++i) {
    EXPECT_EQ(after.ledger.entities[i].id, before.ledger.entities[i].id);
    EXPECT_EQ(after.ledger.entities[i].source_key, before.ledger.entities[i].source_key);
    EXPECT_FALSE(after.ledger.entities[i].retired);
  }
}

// One word changed in one action line of the sample: every identifier and
// ledger entity stays in its order, only that line's event file changes,
// and only its scene and the scene's elements take new ledger keys.
TEST_F(ImportTest, OneWordChangedRewritesOnlyItsLine) {
  base::Result<std::string> script = base::ReadFile(RepoPath(kSample));
  ASSERT_TRUE(script.ok());
  ASSERT_TRUE(ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  // Collects the raw bytes of every event file by event id. Raw bytes, not parsed events, let the
  // test see any difference in a file, also in fields it does not name.
  auto eventFiles = [&](const tolq::StoryIndex& index) {
    std::map<std::string, std::string> out;
    for (const std::string& id : index.events) out[id] = *base::ReadFile(Pkg() + "/story/event/" + id + "/event.json");
    return out;
  };
  // Taken before the re-import, which writes over these files in place under the same identifiers.
  const std::map<std::string, std::string> files_before = eventFiles(before.index);
  // The digest an event carries is that of the whole script, so any one event of an import can
  // supply it. An event without source lines gives an empty string.
  auto digestOf = [&](const std::string& id) {
    tolq::Event ev = ReadTestDoc<tolq::Event>(Pkg() + "/story/event/" + id + "/event.json");
    return ev.source_lines ? ev.source_lines->source_hash : "";
  };
  const std::string old_digest = digestOf(before.index.events[0]);
  std::string edited = *script;
  const size_t at = edited.find("hums in the gale.");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of "hums in the gale.", so exactly that phrase goes. The new phrase is one
  // letter longer but still four words, so a line's duration, which is counted in words, stays the
  // same.
  edited.replace(at, 17, "hums in the storm.");
  base::Result<StoryImportResult> r =
      ImportStory(base::Background(), WriteScript(dir_, "edited.fountain", edited), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Ids after = ReadIds(Pkg());
  EXPECT_EQ(after.index.scenes, before.index.scenes);
  EXPECT_EQ(after.index.events, before.index.events);
  // Every event names the new script's digest; past that, only the edited
  // line's file differs.
  const std::string new_digest = digestOf(after.index.events[0]);
  // The loop below needs the two digests to differ: it searches again from the place it has just
  // replaced, so with equal digests it would find the same match without end.
  ASSERT_NE(old_digest, new_digest);
  std::vector<std::string> rewritten;
  for (const auto& [id, bytes] : eventFiles(after.index)) {
    EXPECT_EQ(digestOf(id), new_digest) << id;
    // Takes the old bytes and puts the new digest in place of the old one wherever it stands. If
    // the result equals the new file, the digest was all that changed; if not, the event counts as
    // rewritten.
    std::string was = files_before.at(id);
    for (size_t pos = was.find(old_digest); pos != std::string::npos; pos = was.find(old_digest, pos)) {
      was.replace(pos, old_digest.size(), new_digest);
    }
    if (was != bytes) rewritten.push_back(id);
  }
  ASSERT_EQ(rewritten.size(), 1u);
  tolq::Event ev = ReadTestDoc<tolq::Event>(Pkg() + "/story/event/" + rewritten[0] + "/event.json");
  EXPECT_NE(ev.text.find("hums in the storm."), std::string::npos);
  ASSERT_EQ(after.ledger.entities.size(), before.ledger.entities.size());
  std::vector<std::string> rekeyed;
  // Entities are compared by position, and the id check holds each pair together. An entity whose
  // key did not change is skipped; the others are gathered to be compared with the expected set.
  for (size_t i = 0; i < before.ledger.entities.size(); ++i) {
    const tolq::LedgerEntity& a = after.ledger.entities[i];
    EXPECT_EQ(a.id, before.ledger.entities[i].id);
    if (a.source_key == before.ledger.entities[i].source_key) continue;
    rekeyed.push_back(a.id);
    // After one re-import the history of keys holds exactly one entry, the key the entity had
    // before. The key it has now is not in that list.
    EXPECT_EQ(a.prior_source_keys, std::vector<std::string>{before.ledger.entities[i].source_key});
  }
  // The scene whose text changed and its elements, whose keys name the
  // scene's text.
  ASSERT_EQ(after.index.compositions.size(), 1u);
  tolq::Composition comp =
      ReadTestDoc<tolq::Composition>(Pkg() + "/story/composition/" + after.index.compositions[0] + ".json");
  ASSERT_FALSE(comp.segments.empty());
  // The edited line stands in the script's first scene, so the first segment is the one whose
  // members should have new keys.
  EXPECT_EQ(comp.segments[0].scene_id, before.index.scenes[0]);
  // The expected set is the scene itself and every event placed in it, since one changed line
  // changes the scene text that all their keys name.
  std::vector<std::string> want = {before.index.scenes[0]};
  for (const tolq::PlacedEvent& p : comp.segments[0].events) want.push_back(p.id);
  // Ties the two findings together: the event whose file changed must belong to the scene the
  // expected set was built from.
  EXPECT_THAT(want, ::testing::Contains(rewritten[0]));
  // The order is left out because one list follows the ledger and the other the composition.
  EXPECT_THAT(rekeyed, ::testing::UnorderedElementsAreArray(want));
}

// Every path the file seam makes: files opened to be made, temporary
// files, folders, and the new names of renames and links.
class MadePaths final : public base::ForwardingFileSystem {
 public:
  base::Result<base::File> Open(const std::string& path, int flags, mode_t mode) override {
    // Only an open that may make the file counts; plain reads would add paths the import did not
    // make. The path is noted before the call goes on, so an attempt that fails is counted too.
    if (flags & O_CREAT) made(path);
    return ForwardingFileSystem::Open(path, flags, mode);
  }
  base::Result<base::File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    // The name is not known until the file exists, so here the call comes first and the path is
    // noted only when it succeeds.
    base::Result<base::File> f = ForwardingFileSystem::CreateTemp(dir, prefix);
    if (f.ok()) made(f->path);
    return f;
  }
  base::Error Mkdir(const std::string& path, mode_t mode) override {
    made(path);
    return ForwardingFileSystem::Mkdir(path, mode);
  }
  base::Error Rename(const std::string& old_path, const std::string& new_path) override {
    made(new_path);
    return ForwardingFileSystem::Rename(old_path, new_path);
  }
  base::Error Link(const std::string& old_path, const std::string& new_path) override {
    made(new_path);
    return ForwardingFileSystem::Link(old_path, new_path);
  }
  base::Result<base::File> OpenAt(const base::File& dir, const std::string& name, int flags, mode_t mode) override {
    // The name is relative to an open folder. Joining it to that folder's path gives the same form
    // as the other calls, so that the test can compare prefixes.
    if (flags & O_CREAT) made(dir.path + "/" + name);
    return ForwardingFileSystem::OpenAt(dir, name, flags, mode);
  }

  // Returns a copy made under the lock, so the caller can go through it without holding the lock.
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  void made(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    paths_.push_back(path);
  }
  // Mutable because paths() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// No path a first import and a re-import make below the package is longer
// than the longest the import targets are checked for, and the snapshot
// the re-import stores as a delta record takes all of it.
TEST_F(ImportTest, NoPathAnImportMakesIsLongerThanTheTargetCheckAllowsFor) {
  base::Result<std::string> script = base::ReadFile(RepoPath(kSample));
  ASSERT_TRUE(script.ok());
  std::string edited = *script;
  const size_t at = edited.find("hums in the gale.");
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, 17, "hums in the storm.");
  const std::string edited_path = WriteScript(dir_, "edited.fountain", edited);
  MadePaths fs;
  {
    // Both imports run inside this scope, so one list gathers the paths of the first import and of
    // the re-import.
    base::ScopedFileSystemForTesting use(fs);
    ASSERT_TRUE(ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt).ok());
    base::Result<StoryImportResult> again = ImportStory(base::Background(), edited_path, Pkg(), std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error().message();
  }
  std::vector<std::string> below;
  for (const std::string& path : fs.paths()) {
    // Keeps only paths inside the package and cuts off its path and the slash. For /t/film.tolq,
    // the path /t/film.tolq/story/ledger.json becomes story/ledger.json. What a first import makes
    // in its staging folder beside the target does not match the prefix and is left out here.
    if (path.starts_with(Pkg() + "/")) below.push_back(path.substr(Pkg().size() + 1));
  }
  // Adds what stands in the finished package. Files that were made in the staging folder and came
  // into place with the rename of the whole folder were never made under their final names, so
  // only this walk finds them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(Pkg())) {
    below.push_back(e.path().string().substr(Pkg().size() + 1));
  }
  ASSERT_FALSE(below.empty());
  const std::string longest = tolq::LongestImportPath();
  size_t most = 0;
  for (const std::string& rel : below) {
    EXPECT_LE(rel.size(), longest.size()) << rel;
    most = std::max(most, rel.size());
  }
  // The bound has to be met exactly, not only kept. If it were larger than any path an import
  // makes, targets with enough room could be refused, so a change that makes the longest path
  // shorter must change LongestImportPath as well.
  EXPECT_EQ(most, longest.size());
}

// A first import goes beside its target only where its staging folder's
// paths fit: a target whose package just fits below it, but whose staging
// beside it would not, is imported in place.
TEST_F(ImportTest, ATargetWithoutRoomForItsStagingIsImportedInPlace) {
  // The part of the longest path below the parent folder: the package's name and the longest path
  // in it. If the limit is L and this part has n characters, the parent is built L - n characters
  // long, and the longest path of the package comes out at L.
  const std::string inner = "/c.tolq/" + tolq::LongestImportPath();
  const std::string parent =
      base::PathOfLength(dir_.path() + "/deep", base::LongestPathAt(dir_.path()) - inner.size(), "p");
  std::filesystem::create_directories(parent);
  const std::string pkg = parent + "/c.tolq";
  // Both checks answer with an error when the target does not fit. The first must give none and
  // the second must give one; otherwise the import below would not be the case this test is about.
  ASSERT_FALSE(tolq::CheckImportTarget(pkg));
  ASSERT_TRUE(tolq::CheckStagedImportTarget(pkg, tolq::StagedImport::kFirstImport));
  base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(kSample), pkg, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(tolq::ReadCommittedStoryData(base::Background(), pkg).ok());
  // The parent holds the package alone, so the import in place leaves no staging folder behind.
  EXPECT_EQ(entriesOf(parent), std::set<std::string>{"c.tolq"});
}

TEST_F(ImportTest, ScriptMovedDownFiveLinesKeepsItsIdentifiers) {
  const std::string two =
      "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n\n"
      "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n";
  ASSERT_TRUE(ImportStory(base::Background(), WriteScript(dir_, "a.fountain", two), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  // The five newlines move every line down without changing the text of any scene.
  base::Result<StoryImportResult> r =
      ImportStory(base::Background(), WriteScript(dir_, "b.fountain", "\n\n\n\n\n" + two), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Ids after = ReadIds(Pkg());
  EXPECT_EQ(after.index.scenes, before.index.scenes);
  EXPECT_EQ(after.index.events, before.index.events);
  tolq::Event ev = ReadTestDoc<tolq::Event>(Pkg() + "/story/event/" + after.index.events[0] + "/event.json");
  ASSERT_TRUE(ev.source_lines);
  EXPECT_EQ(ev.source_lines->first_line, 8);
}

// The first script gives four events in order: Anna's action, her line, the rain, and BOB's line.
// The second script ends after the kitchen, so events 2 and 3 go with the garden scene.
TEST_F(ImportTest, DeletedSceneIsRemovedAndRetired) {
  const std::string two =
      "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n\n"
      "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n";
  const std::string one = "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n";
  ASSERT_TRUE(ImportStory(base::Background(), WriteScript(dir_, "a.fountain", two), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  ASSERT_EQ(before.index.scenes.size(), 2u);
  // A file the package does not own, in the folder of an event that goes.
  const std::string kept_folder = Pkg() + "/story/event/" + before.index.events[3];
  std::ofstream(kept_folder + "/.DS_Store") << "finder";
  base::Result<StoryImportResult> r =
      ImportStory(base::Background(), WriteScript(dir_, "b.fountain", one), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Ids after = ReadIds(Pkg());
  ASSERT_EQ(after.index.scenes, std::vector<std::string>{before.index.scenes[0]});
  const std::string gone = before.index.scenes[1];
  EXPECT_FALSE(base::ReadFile(Pkg() + "/story/scene/" + gone + "/scene.json").ok());
  // The folders it emptied are gone; the one holding another file stays.
  EXPECT_EQ(entriesOf(Pkg() + "/story/scene/" + gone), std::set<std::string>{"(absent)"});
  EXPECT_EQ(entriesOf(Pkg() + "/story/event/" + before.index.events[2]), std::set<std::string>{"(absent)"});
  EXPECT_EQ(entriesOf(kept_folder), std::set<std::string>{".DS_Store"});
  std::map<std::string, bool> retired;
  // The lookups below use at(), which throws for an id the ledger no longer has. An entity that is
  // gone from the story must therefore stay in the ledger, marked as retired.
  for (const tolq::LedgerEntity& e : after.ledger.entities) retired[e.id] = e.retired;
  EXPECT_TRUE(retired.at(gone));
  EXPECT_FALSE(retired.at(before.index.scenes[0]));
  // The garden's two events are gone too; BOB stays as a character.
  ASSERT_EQ(after.index.events.size(), 2u);
  // Starts at 2 because events 0 and 1 belong to the kitchen scene, which stays.
  for (size_t i = 2; i < before.index.events.size(); ++i) {
    EXPECT_TRUE(retired.at(before.index.events[i]));
    EXPECT_FALSE(base::ReadFile(Pkg() + "/story/event/" + before.index.events[i] + "/event.json").ok());
  }
  EXPECT_EQ(after.index.characters, before.index.characters);
}

// Stores 64 bytes at take (a path in the package) as a person's edit.
::testing::AssertionResult AddTake(const std::string& pkg, const std::string& take) {
  // The change carries an actor other than the importer's, so the ledger shows it as a person's
  // work. The edit goes through EditStoryData and is committed as a change of its own; a file
  // merely copied into the folder would not be.
  tolq::LedgerChange edit;
  edit.id = *base::GenerateEntityID("change_");
  edit.at = "2026-01-02T03:04:05Z";
  edit.actor = "ana";
  base::Result<tolq::LedgerChange> took = tolq::EditStoryData(
      base::Background(), pkg, [&](tolq::StoryDataDraft* d) { return d->SetAsset(take, std::string(64, 'a')); }, edit);
  if (!took.ok()) return ::testing::AssertionFailure() << took.error().message();
  return ::testing::AssertionSuccess();
}

TEST_F(ImportTest, ReimportRefusesToDropALineThatHoldsATake) {
  const std::string two =
      "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\n"
      "EXT. GARDEN - DAY\n\nBOB\nIt is wet.\n";
  const std::string one = "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n";
  ASSERT_TRUE(ImportStory(base::Background(), WriteScript(dir_, "a.fountain", two), Pkg(), std::nullopt).ok());
  Ids ids = ReadIds(Pkg());
  // The last event is BOB's line in the garden, the scene the second script leaves out.
  const std::string take = "assets/events/" + ids.index.events.back() + "/take-1.wav";
  ASSERT_TRUE(AddTake(Pkg(), take));
  // Read after the take was added, so the comparison at the end shows that the refused re-import
  // wrote nothing to the ledger.
  const std::string ledger = *base::ReadFile(Pkg() + "/story/ledger.json");

  base::Result<StoryImportResult> r =
      ImportStory(base::Background(), WriteScript(dir_, "b.fountain", one), Pkg(), std::nullopt);
  ASSERT_FALSE(r.ok());
  // The line is named by its script line and heading in the script it was
  // imported from.
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("re-import would remove lines or scenes that still hold takes or other authored "
                                    "data; delete those first or keep them in the script: line 8 in scene "
                                    "\"EXT. GARDEN - DAY\" of the script imported before: "));
  // Callers can tell this refusal by its error value, without reading the message.
  EXPECT_TRUE(base::Is(r.error(), tolq::ErrRetiresAuthoredData()));
  EXPECT_EQ(*base::ReadFile(Pkg() + "/story/ledger.json"), ledger);
}

// A scene where ANNA says the same line twice, an action comes twice and BOB
// says ANNA's words once: a take on ANNA's second copy does not stop the
// unchanged script from re-importing, and every identifier stays, the take's
// event among them.
TEST_F(ImportTest, UnchangedReimportKeepsLinesSaidTwiceAndTheirTakes) {
  const std::string script = WriteScript(dir_, "twice.fountain",
                                         "INT. KITCHEN - NIGHT\n\nThe kettle sings.\n\nANNA\nHello?\n\n"
                                         "The kettle sings.\n\nBOB\nHello?\n\nANNA\nHello?\n\n"
                                         "EXT. GARDEN - DAY\n\nRain falls.\n");
  ASSERT_TRUE(ImportStory(base::Background(), script, Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  // In script order: 0 the kettle, 1 ANNA, 2 the kettle again, 3 BOB, 4 ANNA again, 5 the rain.
  // "Hello?" is the text of events 1, 3 and 4, so neither text alone nor text with speaker names
  // one event.
  ASSERT_EQ(before.index.events.size(), 6u);
  // Index 4 is ANNA's second copy. A match that confused it with event 1 would move the take to
  // another line or leave it without one.
  const tolq::Event second = ReadTestDoc<tolq::Event>(Pkg() + "/story/event/" + before.index.events[4] + "/event.json");
  ASSERT_EQ(second.text, "Hello?");
  const std::string take = "assets/events/" + second.id + "/take-1.wav";
  ASSERT_TRUE(AddTake(Pkg(), take));

  // The second round starts from a package that a re-import wrote, not a first import, so
  // identifiers that only drift after the first re-import are caught too.
  for (int round = 0; round < 2; ++round) {
    base::Result<StoryImportResult> r = ImportStory(base::Background(), script, Pkg(), std::nullopt);
    ASSERT_TRUE(r.ok()) << round << ": " << r.error().message();
    Ids after = ReadIds(Pkg());
    EXPECT_EQ(after.index.scenes, before.index.scenes) << round;
    EXPECT_EQ(after.index.events, before.index.events) << round;
    ASSERT_EQ(after.ledger.entities.size(), before.ledger.entities.size()) << round;
    for (size_t i = 0; i < before.ledger.entities.size(); ++i) {
      EXPECT_EQ(after.ledger.entities[i].id, before.ledger.entities[i].id) << round;
      EXPECT_FALSE(after.ledger.entities[i].retired) << round << ": " << after.ledger.entities[i].id;
    }
    EXPECT_EQ(*base::ReadFile(Pkg() + "/" + take), std::string(64, 'a')) << round;
  }
}

// Two long names three letters apart merge on their own; JOHNNY is mapped
// onto JOHN. The absorbed names' dialogue is the survivor's.
const char kMerges[] =
    "INT. BRIDGE - NIGHT\n\n"
    "BARTHOLOMEW-FITZWILLIAM MONTGOMERY-WHITFIELD ALEXANDRIANOPOLOUS\nSteady.\n\n"
    "BARTHOLOMEW-FITZWILLIAM MONTGOMERY-WHITFIELD ALEXENDRIANOPALOUZ\nHold.\n\n"
    "BARTHOLOMEW-FITZWILLIAM MONTGOMERY-WHITFIELD ALEXANDRIANOPOLOUS\nNow.\n\n"
    "JOHN\nAye.\n\nJOHNNY\nAye aye.\n\nJOHN\nDone.\n";

TEST_F(ImportTest, MergedNamesImportAndKeepTheirEventsOnReimport) {
  ParseOptions options = DefaultParseOptions();
  options.character_mapping = {{"JOHNNY", "JOHN"}};
  const std::string script = WriteScript(dir_, "m.fountain", kMerges);
  base::Result<StoryImportResult> r = ImportStory(base::Background(), script, Pkg(), options);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Ids first = ReadIds(Pkg());
  // Four names come in and two characters are left: one for the two long spellings, one for JOHN
  // and JOHNNY.
  ASSERT_EQ(first.index.characters.size(), 2u);
  std::set<std::string> speakers;
  for (const std::string& id : first.index.events) {
    tolq::Event ev = ReadTestDoc<tolq::Event>(Pkg() + "/story/event/" + id + "/event.json");
    speakers.insert(ev.character_id);
  }
  // The script has only dialogue, so every event has a speaker. Equal sets mean that no event
  // points to an absorbed name and that no character is left without a line.
  EXPECT_EQ(speakers, std::set<std::string>(first.index.characters.begin(), first.index.characters.end()));

  // The same options are passed again, since the mapping of JOHNNY is given with each call and the
  // names have to merge the same way for the events to match.
  ASSERT_TRUE(ImportStory(base::Background(), script, Pkg(), options).ok());
  EXPECT_EQ(ReadIds(Pkg()).index.events, first.index.events);
}

// Three scenes of 10, 0 and 5 words (the middle one only an empty centered
// line): 240 ms a word, running over the whole composition.
TEST_F(ImportTest, StartTimesRunAt240MsAWord) {
  const std::string script =
      "INT. ONE - DAY\n\none two three four five six seven eight nine ten\n\n"
      "INT. TWO - DAY\n\n>  <\n\n"
      "INT. THREE - DAY\n\none two three four five\n";
  ASSERT_TRUE(ImportStory(base::Background(), WriteScript(dir_, "t.fountain", script), Pkg(), std::nullopt).ok());
  Ids ids = ReadIds(Pkg());
  ASSERT_EQ(ids.index.compositions.size(), 1u);
  tolq::Composition c =
      ReadTestDoc<tolq::Composition>(Pkg() + "/story/composition/" + ids.index.compositions[0] + ".json");
  ASSERT_EQ(c.segments.size(), 3u);
  EXPECT_EQ(c.name, "Untitled");  // the parser's title of a script without a title page
  ASSERT_EQ(c.segments[0].events.size(), 1u);
  EXPECT_EQ(c.segments[0].events[0].start_ms, 0);
  // Ten words at 240 ms make 2400 ms.
  EXPECT_EQ(c.segments[0].events[0].duration_ms, 2400);
  // A scene without events still has its segment, so the segments go on matching the scenes one to
  // one.
  EXPECT_TRUE(c.segments[1].events.empty());
  ASSERT_EQ(c.segments[2].events.size(), 1u);
  // The clock does not start again with a scene: 2400 ms from the first, nothing from the second.
  // The five words then last 5 x 240 = 1200 ms.
  EXPECT_EQ(c.segments[2].events[0].start_ms, 2400);
  EXPECT_EQ(c.segments[2].events[0].duration_ms, 1200);
}

TEST_F(ImportTest, TheSampleRenderingsImport) {
  int n = 0;
  for (const char* script : {"samples/the-kestrel-frequency.fdx", "samples/the-kestrel-frequency.sbx"}) {
    // Each rendering gets a new package, so both are first imports and neither is matched against
    // the other.
    const std::string pkg = dir_.path() + "/rendering" + std::to_string(++n);
    base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(script), pkg, std::nullopt);
    EXPECT_TRUE(r.ok()) << script << ": " << r.error().message();
  }
}

TEST_F(ImportTest, PackagesThatCannotBeImportedInto) {
  // Story files without a ledger are refused before the script is read.
  ASSERT_EQ(::mkdir(Pkg().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Pkg() + "/story").c_str(), 0755), 0);
  std::ofstream(Pkg() + "/story/story.json") << "{}";
  // The script does not exist, which is what shows the order of the checks: had the script been
  // read first, the error would be about the script.
  base::Result<StoryImportResult> r = ImportStory(base::Background(), "/nonexistent.fountain", Pkg(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), Pkg() + ": story files with no v3 ledger: " + ErrPredatesV3Ledger().message());
  EXPECT_TRUE(base::Is(r.error(), ErrPredatesV3Ledger()));

  // A missing parent directory is an error of its own.
  r = ImportStory(base::Background(), RepoPath(kSample), dir_.path() + "/no/such/pkg", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("create package directory"));
}

// A first import that is refused or fails, into a folder it makes or into
// one that holds a file already, leaves behind only what was there.
TEST_F(ImportTest, FailedFirstImportLeavesNothingItMade) {
  const std::string sparse = dir_.path() + "/huge.fountain";
  {
    std::ofstream(sparse) << "INT. HALL - DAY\n";
    // The size is what matters: 100 MiB is well over the bound of 32 MiB, and the hole takes
    // almost no disk space.
    std::filesystem::resize_file(sparse, 100u << 20);  // 100 MiB, mostly a hole
  }
  // A named pipe that no one writes and a socket: refused from their type,
  // without waiting on them.
  const std::string fifo = dir_.path() + "/pipe.fountain";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string socket_path = dir_.path() + "/sock.fountain";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // A socket address holds its path in a short fixed array. The path must be strictly shorter than
  // the array because the copy below takes its closing zero byte too.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding is what makes the socket's file. The socket is kept open until all cases have run.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    const char* name;
    std::string script;
    // Changes the parse options of the case; null leaves the defaults.
    std::function<void(ParseOptions&)> options;
    // Sets up failures in the file seam; null lets every file operation through.
    std::function<void(base::FaultInjectingFileSystem&)> fault;
    std::string message;  // part of the error's text
    bool too_large;
  };
  // The cases stop an import at different stages: while the source is opened or read, in the
  // middle of the parse, and at the commit. /dev/zero has no useful size to look at beforehand, so
  // its bound has to hold while reading. The allocation case throws from inside a seam and expects
  // an error result, not an exception that leaves ImportStory.
  const Case cases[] = {
      {"a file over the bound", sparse, nullptr, nullptr, "huge.fountain is larger than 32 MiB", true},
      {"a source that never ends", "/dev/zero", nullptr, nullptr, "/dev/zero is larger than 32 MiB", true},
      {"a named pipe", fifo, nullptr, nullptr,
       "failed to read file: " + fifo + " is a named pipe, not a screenplay file", false},
      {"a socket", socket_path, nullptr, nullptr,
       "failed to read file: " + socket_path + " is a socket, not a screenplay file", false},
      {"an allocation that fails", RepoPath(kSample),
       [](ParseOptions& o) {
         o.consolidate_characters = [](ParsedScreenplay&, const std::vector<NamePair>&,
                                       double) -> base::Result<tolq::ConsolidationReport> { throw std::bad_alloc(); };
       },
       nullptr, "out of memory importing", false},
      {"a commit that fails", RepoPath(kSample), nullptr,
       [](base::FaultInjectingFileSystem& fs) { fs.FailFrom(base::FsOp::kRename, 1, EIO); },
       "commit first story import", false},
  };
  for (const Case& c : cases) {
    for (bool existing : {false, true}) {
      // The distance from the start of the array is the case's index, so the loop must take the
      // cases by reference. The names run from made0.tolq to kept5.tolq, and no run sees the
      // folder of another.
      const std::string pkg = dir_.path() + "/" + (existing ? "kept" : "made") + std::to_string(&c - cases) + ".tolq";
      std::set<std::string> before = {"(absent)"};
      if (existing) {
        ASSERT_EQ(::mkdir(pkg.c_str(), 0755), 0);
        std::ofstream(pkg + "/notes.txt") << "mine";
        before = {"notes.txt"};
      }
      ParseOptions options = DefaultParseOptions();
      if (c.options) c.options(options);
      base::FaultInjectingFileSystem fs;
      base::Result<StoryImportResult> r = base::Error::New("not run");
      {
        // The seam is in use only for the import itself, so the checks after this block read the
        // real folder.
        base::ScopedFileSystemForTesting use(fs);
        if (c.fault) c.fault(fs);
        r = ImportStory(base::Background(), c.script, pkg, options);
      }
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_THAT(r.error().message(), ::testing::HasSubstr(c.message)) << c.name;
      const common::ZarnuError* z = base::As<common::ZarnuError>(r.error());
      // Compares two truths, so it checks both ways: the two oversized sources and the failed
      // allocation must carry the resource code, and the pipe, the socket and the failed commit
      // must not.
      EXPECT_EQ(z != nullptr && z->code == common::kResourceError,
                c.too_large || c.message == "out of memory importing")
          << c.name << ": " << r.error().message();
      // Without a folder there before, the expected value is the absent marker, so a folder the
      // import made must be gone and not only emptied.
      EXPECT_EQ(entriesOf(pkg), before) << c.name << (existing ? " (folder there before)" : "");
    }
  }
  ::close(sock);
}

// Two imports into one folder at once take turns: the second waits for the
// first, then re-imports into the package the first committed, or imports
// for the first time when the first failed and took its folder away.
// Either way one whole package stands at the end, holding the change of
// every import that succeeded, and nothing else is left beside it.
TEST_F(ImportTest, TwoImportsIntoOneFolderTakeTurns) {
  for (bool first_fails : {false, true}) {
    const std::string parent = dir_.path() + (first_fails ? "/failed" : "/kept");
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    const std::string pkg = parent + "/film.tolq";
    // Each flag is set on one import's thread and read on another, hence atomic.
    std::atomic<bool> first_inside{false}, second_waiting{false};
    ParseOptions first = DefaultParseOptions();
    // Puts the real consolidation into the options. It has to come before the next line, which
    // saves that function so the wrapper can call it.
    FillConsolidationSeams(first);
    ConsolidateFunc consolidate = first.consolidate_characters;
    // The first import holds its claim until the second one waits for it.
    first.consolidate_characters = [&](ParsedScreenplay& sp, const std::vector<NamePair>& pairs,
                                       double threshold) -> base::Result<tolq::ConsolidationReport> {
      first_inside = true;
      // The wait has an end, so if the second import never reports waiting, the first goes on and
      // the test fails on second_waiting below without hanging.
      for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
           !second_waiting && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (first_fails) return base::Error::New("consolidation refused");
      // Calls the saved function. Going through first.consolidate_characters here would call this
      // wrapper again.
      return consolidate(sp, pairs, threshold);
    };
    ParseOptions second = DefaultParseOptions();
    second.log = [&](LogLevel, std::string_view message, const std::vector<LogField>&) {
      // The log message is the only sign that the second import has met the claim. If its wording
      // changes in the importer, it must change here too, or the first import waits out its whole
      // time and the test fails.
      if (message == "Waiting for another import into the package to finish") second_waiting = true;
    };
    base::Result<StoryImportResult> a = base::Error::New("not run"), b = base::Error::New("not run");
    std::thread ta([&] { a = ImportStory(base::Background(), RepoPath(kSample), pkg, first); });
    // The second import starts only when the first is inside its consolidation, which fixes who
    // comes first. Without this wait either thread could take the claim.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
         !first_inside && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread tb([&] { b = ImportStory(base::Background(), RepoPath(kSample), pkg, second); });
    // Both results are written by the threads and read only after these joins. The joins also keep
    // the flags and options alive for as long as the imports use them.
    ta.join();
    tb.join();
    EXPECT_TRUE(second_waiting) << first_fails;
    ASSERT_EQ(a.ok(), !first_fails) << (a.ok() ? "" : a.error().message());
    ASSERT_TRUE(b.ok()) << b.error().message();

    // The ledger must list the changes in the order of the turns: the first import's, if it
    // succeeded, then the second's. A lost change or a swapped order fails the comparison.
    std::vector<std::string> expected;
    if (a.ok()) expected.push_back(a->change.id);
    expected.push_back(b->change.id);
    std::vector<std::string> landed;
    for (const tolq::LedgerChange& c : ReadTestDoc<tolq::Ledger>(pkg + "/story/ledger.json").changes) {
      landed.push_back(c.id);
    }
    EXPECT_EQ(landed, expected);
    // After a failed first import the second finds no package and starts at 1; after a good one it
    // is a re-import and gets 2.
    EXPECT_EQ(b->change.seq, first_fails ? 1 : 2);
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg);
    EXPECT_TRUE(data.ok()) << data.error().message();
    EXPECT_EQ(entriesOf(parent), std::set<std::string>{"film.tolq"});
    // The claim must not outlast the imports, whether the holder before succeeded or failed.
    EXPECT_EQ(entriesOf(pkg).count(kImportClaimName), 0u);
  }
}

}  // namespace
}  // namespace tools::parser
