// Served files against a committed snapshot: conflicts, sync-conflict
// copies and the check that nothing is served yet.
#include "tolqprotocol/history/served_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fault_fs_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

using historytest::FixtureFiles;
using historytest::PutFile;

// Has no trailing slash, so the tests that build paths in this directory add "/" themselves.
constexpr const char* kSceneDir = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV";

// A package whose served files equal its captured snapshot.
class ServedCheckTest : public ::testing::Test {
 protected:
  // The same map is written to disk and passed to the capture, so the served bytes and the
  // manifest agree before a test changes anything. A failed capture stops here with ref_ still
  // unset, and the fatal failure keeps the test body from running.
  void SetUp() override {
    for (const auto& [path, bytes] : FixtureFiles()) PutFile(root_, path, bytes);
    base::Result<CapturedSnapshot> c =
        captureStorySnapshotFromBase(base::Background(), root_, nullptr, {}, {}, FixtureFiles(), {}, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().message();
    ref_ = c->ref;
  }

  // The conflict the check reports, or null (with a test failure) when the
  // check gives something else.
  std::optional<StoryDataConflict> Conflict() {
    // The session is null, so these checks record no observations.
    base::Error err = checkStoryDataAgainstSnapshotLocked(base::Background(), root_, nullptr, ref_.path, ref_.digest);
    const StoryDataConflict* c = base::As<StoryDataConflict>(err);
    if (c == nullptr) {
      ADD_FAILURE() << "no conflict: " << err.message();
      return std::nullopt;
    }
    // Checked on each call, so every test that goes through this helper also proves that the error
    // matches the sentinel and carries exactly the conflict's text as its message.
    EXPECT_TRUE(base::Is(err, ErrStoryDataDiffers()));
    EXPECT_EQ(err.message(), c->Text());
    // Returned by value because c points into err, which is destroyed when the helper returns.
    return *c;
  }

  // Must stay declared before root_, whose initialiser calls dir_.path(); members are initialised
  // in declaration order.
  base::ScopedTempDir dir_;
  const std::string root_ = dir_.path();
  LedgerSnapshotReference ref_;
};

TEST_F(ServedCheckTest, EqualFilesPassAndKeptBytesComeBack) {
  // A base::Error tests true when it holds an error, so EXPECT_FALSE here means that the served
  // files matched.
  EXPECT_FALSE(checkStoryDataAgainstSnapshotLocked(base::Background(), root_, nullptr, ref_.path, ref_.digest));
  // This file is not in the manifest, yet the comparison below must still succeed: Finder clutter
  // is not a difference.
  PutFile(root_, "story/.DS_Store", "clutter");
  auto lock = AcquireStoryLock(base::Background(), root_, StoryLockMode::kShared);
  ASSERT_TRUE(lock.ok());
  // Refers to the held lock, so it is declared after lock and destroyed before it.
  StoryReadSession session(**lock);
  auto manifest = readStorySnapshotManifestLocked(base::Background(), root_, &session, ref_.path, ref_.digest);
  ASSERT_TRUE(manifest.ok());
  auto kept = readStoryDataAgainstManifestLocked(base::Background(), root_, &session, **manifest, keepDraftPath);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  std::map<std::string, std::string> want = FixtureFiles();
  // The portrait is the one fixture file keepDraftPath turns down, being under "assets/" without a
  // ".json" ending. It is still compared with the manifest; only its bytes are left out of the
  // map.
  want.erase("assets/characters/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/portrait.png");
  EXPECT_EQ(*kept, want);
}

TEST_F(ServedCheckTest, DifferencesAreNamedInByteOrder) {
  const std::string notes = std::string(kSceneDir) + "/notes.txt";
  PutFile(root_, notes, "extra");
  std::optional<StoryDataConflict> c = Conflict();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->paths, std::vector<std::string>{notes});
  EXPECT_TRUE(c->copies.empty());
  EXPECT_EQ(c->Text(), "tolq: story data differs from committed snapshot at " + notes);

  // Now one difference of each kind stands at once: info.json missing, notes.txt extra,
  // story/story.json with other bytes. Byte order puts "info.json" first, then "story/scene/..."
  // before "story/story.json", because 'c' sorts before 't'.
  std::filesystem::remove(root_ + "/info.json");
  PutFile(root_, "story/story.json", "changed");
  c = Conflict();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->paths, (std::vector<std::string>{"info.json", notes, "story/story.json"}));
  EXPECT_EQ(c->Text(),
            "tolq: story data differs from committed snapshot at info.json, " + notes + ", story/story.json");
  // The JSON has no member for copies when there are none; only "paths" is written.
  EXPECT_EQ(*jsonx::Marshal(*c), R"({"paths":["info.json",")" + notes + R"(","story/story.json"]})");
}

TEST_F(ServedCheckTest, SyncConflictCopies) {
  // The name is that of the fixture's scene.json with a space and a number before the extension,
  // which makes it a copy and not just an extra file like notes.txt.
  const std::string copy = std::string(kSceneDir) + "/scene 2.json";
  PutFile(root_, copy, "other device");
  std::optional<StoryDataConflict> c = Conflict();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->copies.size(), 1u);
  EXPECT_EQ(c->copies[0], (SyncConflictCopy{copy, std::string(kSceneDir) + "/scene.json"}));
  // With a copy present the text speaks of the copy and its original and drops the general
  // "differs from" wording.
  EXPECT_EQ(c->Text(), "tolq: a sync conflict copy sits beside a story file: " + copy +
                           " is another device's copy of " + kSceneDir + "/scene.json");
  // The error matches both sentinels, so a caller that only asks whether story data differs still
  // catches a copy. The copy sentinel comes first among the two causes.
  base::Error err = c->ToError();
  EXPECT_TRUE(base::Is(err, ErrSyncConflictCopy()));
  EXPECT_TRUE(base::Is(err, ErrStoryDataDiffers()));
  EXPECT_EQ(err.causes().size(), 2u);
  EXPECT_TRUE(err.causes()[0].SameAs(ErrSyncConflictCopy()));
}

TEST(SyncConflictTest, RecognisesCopiesBesideExistingFiles) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  PutFile(root, "story/scene/s/scene.json", "{}");
  PutFile(root, "graph/notes", "x");
  // This file and text.fountain exist so that "layouts/a 2.json" and "text 2.fountain" below are
  // turned down because of where they lie, not for want of an original.
  PutFile(root, "layouts/a.json", "{}");
  PutFile(root, "text.fountain", "x");
  std::filesystem::create_directories(root + "/story/scene/s/dir.json");
  struct Case {
    const char* path;
    const char* original;  // null: not a copy
  };
  // Taking the suffix off must leave the name of an existing regular file: "scene 12.json" loses "
  // 12" and gives scene.json, which is there. "scene2.json" has no space before the digit, and
  // "(copy)" is not among the accepted markers, so neither is a copy.
  const Case cases[] = {
      {"story/scene/s/scene (conflicted copy 2).json", "story/scene/s/scene.json"},
      {"story/scene/s/scene (Anna's conflicted copy 2024-01-02).json", "story/scene/s/scene.json"},
      {"story/scene/s/scene (Case Conflict).json", "story/scene/s/scene.json"},
      {"story/scene/s/scene (Selective Sync Conflict).json", "story/scene/s/scene.json"},
      {"story/scene/s/scene 2.json", "story/scene/s/scene.json"},
      {"story/scene/s/scene 12.json", "story/scene/s/scene.json"},
      {"graph/notes 3", "graph/notes"},
      {"story/scene/s/scene (copy).json", nullptr},
      {"story/scene/s/scene2.json", nullptr},
      {"story/scene/s/other 2.json", nullptr},  // no original
      {"story/scene/s/dir 2.json", nullptr},    // the original is a directory
      {"story/scene/s/ 2.json", nullptr},       // the stem is only a space and digits
      {"layouts/a 2.json", nullptr},
      {"text 2.fountain", nullptr},
      {"story/scene/s/scene.json", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> o = syncConflictOriginal(root, c.path);
    if (c.original == nullptr) {
      EXPECT_FALSE(o.has_value()) << c.path;
    } else {
      // The fallback turns a missing result into a readable mismatch instead of reading an empty
      // optional.
      EXPECT_EQ(o.value_or("<none>"), c.original) << c.path;
    }
  }
  // The copies are worked out from the given paths and the files under root. All three paths stay
  // listed, but only "graph/notes 3" has an original beside it.
  StoryDataConflict three = newStoryDataConflict(root, {"graph/notes 3", "story/a.json", "story/b.json"});
  EXPECT_EQ(three.paths.size(), 3u);
  EXPECT_EQ(three.copies, (std::vector<SyncConflictCopy>{{"graph/notes 3", "graph/notes"}}));
}

TEST_F(ServedCheckTest, LinksAndUnreadableFiles) {
  std::filesystem::create_directories(root_ + "/graph");
  // The link leads to a good regular file inside the package, so it is reported for being a link
  // and not for what it points to.
  ASSERT_EQ(::symlink((root_ + "/info.json").c_str(), (root_ + "/graph/link.json").c_str()), 0);
  std::optional<StoryDataConflict> c = Conflict();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->paths, std::vector<std::string>{"graph/link.json"});
  // With the link gone the served tree matches again, which leaves the refused open as the only
  // thing the next check can report.
  std::filesystem::remove(root_ + "/graph/link.json");

  // An unreadable file: the open is refused through the file seam, which
  // stops root too.
  base::FaultInjectingFileSystem fs;
  fs.FailOnPath(base::FsOp::kOpenAt, root_ + "/story/story.json", EACCES);
  base::Error err;
  {
    // The replaced file system lasts only for this block; err is declared outside so that it can
    // be examined afterwards.
    base::ScopedFileSystemForTesting use(fs);
    err = checkStoryDataAgainstSnapshotLocked(base::Background(), root_, nullptr, ref_.path, ref_.digest);
  }
  EXPECT_EQ(base::As<StoryDataConflict>(err), nullptr);
  EXPECT_TRUE(base::Is(err, base::ErrPermission())) << err.message();
}

// Files are read while the listing goes on; a listing that then fails
// leaves nothing recorded in the session and nothing counted, as if no
// file had been read, and one that succeeds records and counts every file.
TEST_F(ServedCheckTest, ReadsOfAFailedListingLeaveNoTrace) {
  auto lock = AcquireStoryLock(base::Background(), root_, StoryLockMode::kShared);
  ASSERT_TRUE(lock.ok());
  // Read without a session and before any cost record is installed, so the manifest's own read
  // cannot show up in the observations or counts checked below.
  auto manifest = readStorySnapshotManifestLocked(base::Background(), root_, nullptr, ref_.path, ref_.digest);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  std::filesystem::create_directories(root_ + "/assets/zz");
  // A FIFO is neither a file nor a directory, so the listing fails on it. A plain blocking open
  // for reading would hang here, since nothing ever writes to the pipe.
  ASSERT_EQ(::mkfifo((root_ + "/assets/zz/pipe").c_str(), 0600), 0);
  // How far the workers get before the listing fails can vary from run to run, so the check is
  // repeated, each time with a fresh session and cost record.
  for (int round = 0; round < 5; ++round) {
    StoryReadSession session(**lock);
    StoryCostRecord cost;
    InstallStoryCostRecord(&cost);
    auto files = readStoryDataAgainstManifestLocked(base::Background(), root_, &session, **manifest, keepDraftPath);
    // Uninstalled before the assertions: a failing ASSERT returns at once and would otherwise
    // leave a pointer to the destroyed cost record installed.
    InstallStoryCostRecord(nullptr);
    ASSERT_FALSE(files.ok());
    const StoryDataConflict* c = base::As<StoryDataConflict>(files.error());
    ASSERT_NE(c, nullptr) << files.error().message();
    EXPECT_EQ(c->paths, std::vector<std::string>{"assets/zz/pipe"});
    EXPECT_TRUE(session.observations().observedSnapshot().empty());
    EXPECT_EQ(cost.Count(StoryCost::kStoryRead), 0);
    EXPECT_EQ(cost.Count(StoryCost::kServedFileHash), 0);
  }
  std::filesystem::remove(root_ + "/assets/zz/pipe");
  StoryReadSession session(**lock);
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  auto files = readStoryDataAgainstManifestLocked(base::Background(), root_, &session, **manifest, keepDraftPath);
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(files.ok()) << files.error().message();
  std::map<std::string, ServedObservation> seen = session.observations().observedSnapshot();
  std::vector<std::string> seen_paths;
  for (const auto& [path, observation] : seen) {
    seen_paths.push_back(path);
    // at() throws for a path outside the fixtures, so an unexpected observation fails the test
    // too.
    EXPECT_EQ(observation.digest, snapshotDigest(FixtureFiles().at(path))) << path;
  }
  std::vector<std::string> want;
  for (const auto& [path, bytes] : FixtureFiles()) want.push_back(path);
  EXPECT_EQ(seen_paths, want);
  // The read count covers every file, kept or hashed, and the hash count only the file that was
  // streamed. The portrait therefore counts once in each.
  EXPECT_EQ(cost.Count(StoryCost::kStoryRead), static_cast<int64_t>(want.size()));
  EXPECT_EQ(cost.Count(StoryCost::kServedFileHash), 1);  // the portrait, the only asset

  // A session that keeps no observations gets the same files and counts,
  // and records nothing.
  StoryReadSession unobserved(**lock, StoryReadSession::Observations::kNotKept);
  EXPECT_EQ(unobserved.observationsToRecord(), nullptr);
  StoryCostRecord unobserved_cost;
  InstallStoryCostRecord(&unobserved_cost);
  auto same = readStoryDataAgainstManifestLocked(base::Background(), root_, &unobserved, **manifest, keepDraftPath);
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(*same, *files);
  EXPECT_TRUE(unobserved.observations().observedSnapshot().empty());
  EXPECT_EQ(unobserved_cost.Count(StoryCost::kStoryRead), static_cast<int64_t>(want.size()));
  EXPECT_EQ(unobserved_cost.Count(StoryCost::kServedFileHash), 1);
}

// Reads that fail for other reasons than a difference: the one reported is
// the first in path order, however the workers met them.
TEST_F(ServedCheckTest, TheFirstReadFailureInPathOrderIsReported) {
  const std::string story = root_ + "/story/story.json";
  const std::string info = root_ + "/info.json";
  // In the first pass only story/story.json fails, in its read. In the second info.json fails as
  // well, in its open, and must win because it sorts first.
  for (const bool info_too : {false, true}) {
    // Built anew for each pass, so the faults of one do not carry over into the next.
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(base::FsOp::kRead, story, EIO);
    if (info_too) fs.FailOnPath(base::FsOp::kOpenAt, info, EACCES);
    const std::string want = info_too
                                 ? "tolq: read package file info.json: open " + info + ": permission denied"
                                 : "tolq: read package file story/story.json: read " + story + ": input/output error";
    // Repeated because the order in which the workers meet the two failures can change between
    // runs; the message must not.
    for (int round = 0; round < 5; ++round) {
      base::Error err;
      {
        base::ScopedFileSystemForTesting use(fs);
        err = checkStoryDataAgainstSnapshotLocked(base::Background(), root_, nullptr, ref_.path, ref_.digest);
      }
      EXPECT_EQ(err.message(), want);
    }
  }
}

TEST(CheckEmptyStoryDataTest, NothingServed) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // None of these four counts as served story data: two clutter files, a media.json at the root
  // and a directory with nothing in it.
  PutFile(root, "story/.DS_Store", "x");
  PutFile(root, "assets/scenes/._x", "x");
  PutFile(root, "media.json", "{}");
  std::filesystem::create_directories(root + "/graph/empty");
  EXPECT_FALSE(checkEmptyStoryDataLocked(base::Background(), root));

  PutFile(root, "info.json", "{}");
  // A directory standing where a file belongs is not the same as an absent path, so text.fountain
  // is named along with info.json.
  std::filesystem::create_directories(root + "/text.fountain");
  base::Error err = checkEmptyStoryDataLocked(base::Background(), root);
  const StoryDataConflict* c = base::As<StoryDataConflict>(err);
  ASSERT_NE(c, nullptr) << err.message();
  EXPECT_EQ(c->paths, (std::vector<std::string>{"info.json", "text.fountain"}));
  EXPECT_TRUE(c->copies.empty());

  // Both are removed so that the link made next is the only path left to name.
  std::filesystem::remove(root + "/info.json");
  std::filesystem::remove(root + "/text.fountain");
  // The target does not exist, so a check that followed links would find nothing here. The path is
  // named only if the link itself is looked at.
  ASSERT_EQ(::symlink("/nowhere", (root + "/story/link").c_str()), 0);
  // Assigning err replaces the error the old c pointed into, so c is taken again from the new one
  // in the same statement; err has to outlive the uses of c below.
  c = base::As<StoryDataConflict>(err = checkEmptyStoryDataLocked(base::Background(), root));
  ASSERT_NE(c, nullptr) << err.message();
  EXPECT_EQ(c->paths, std::vector<std::string>{"story/link"});
}

}  // namespace
}  // namespace tolq
