// The check of a history/ folder against what the library writes there:
// what the writers themselves make passes, and a name of any other form, in
// any store and at any depth, makes the folder not the library's alone.
#include "tolqprotocol/history/history_layout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "base/context.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/history/object_write.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

// What a path below history/ is made as.
enum class Made { kFile, kFolder, kLink };

// Parent folders are made first, so one path is enough to build a whole tree:
// "blobs/sha256/notes.txt" also creates blobs and sha256 as real folders, and only the last
// component takes the form that made asks for.
void make(const std::string& path, Made made) {
  fs::create_directories(fs::path(path).parent_path());
  switch (made) {
    case Made::kFile:
      // One byte is enough even under a digest's name, because the folder check goes by names and
      // file types and never opens a file to hash it.
      std::ofstream(path) << "x";
      break;
    case Made::kFolder:
      fs::create_directories(path);
      break;
    case Made::kLink:
      // The target does not have to exist: the check has to judge the link itself, whatever it
      // points to.
      fs::create_symlink("elsewhere", path);
      break;
  }
}

// Builds a history/ folder with the real writers instead of hand-made names, so a change to a
// writer's naming that the layout rules do not follow makes this test fail.
TEST(HistoryLayoutTest, WhatTheWritersMakeIsTheLibrarys) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  {
    // The lock is held in a scope of its own and released before the writes. Its file is still
    // expected in the listing below, so a lock nobody holds must not make the folder look foreign.
    base::Result<std::unique_ptr<StoryLock>> lock =
        AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
  }
  // A base::Error converts to true when it carries an error, so ASSERT_FALSE here and below means
  // that the step succeeded.
  ASSERT_FALSE(raisePackageFormat(root));
  ASSERT_FALSE(writeHistoryObject(root, HistoryObjectKind::kBlob, base::DigestText("blob"), "blob", nullptr));
  ASSERT_FALSE(writeHistoryObject(root, HistoryObjectKind::kSnapshot, base::DigestText("{}"), "{}", nullptr));
  const std::string record = "{\"delta\":1}";
  // A delta record's path has two digests: the folder is the target's, the file name is that of
  // the record's own bytes. The path is therefore computed from the same record string that is
  // written.
  ASSERT_FALSE(writeImmutableSnapshotFile(
      root, root + "/" + snapshotDeltaRecordPath(base::DigestText("target"), record), record, nullptr));
  // What a writer killed before its link leaves in history/transactions,
  // and what one of an earlier release left beside its target.
  for (const std::string folder : {"/history/transactions", "/history/blobs/sha256"}) {
    // The temporary files are closed but left in place, so the check has to accept them in both
    // folders, at two different depths.
    base::Result<base::File> temp = base::Fs().CreateTemp(root + folder, kSnapshotTempPrefix);
    ASSERT_TRUE(temp.ok()) << temp.error().message();
    ASSERT_FALSE(base::Fs().Close(*temp));
  }

  HistoryFolderCheck seen = CheckHistoryFolder(root);
  EXPECT_TRUE(seen.only_library);
  // A set makes the comparison independent of listing order. Only history/'s own entries are in
  // names, so the temporary files and digest files deeper down do not appear, and packs and
  // preimages are absent because no step above writes one.
  std::set<std::string> names(seen.names.begin(), seen.names.end());
  EXPECT_EQ(names, (std::set<std::string>{"blobs", "format.json", "snapshot-deltas", "snapshots",
                                          "story-transaction.lock", "transactions"}));
}

// Each case puts a single path into an otherwise empty history/, so the verdict can only come from
// that path. Most names appear in a right and a wrong form: the bare digest passes as a file in
// blobs/sha256 but fails there with ".json" added, as a folder, or as a link.
TEST(HistoryLayoutTest, EveryNameInEveryStoreHasTheFormTheLibraryWrites) {
  const std::string hex = base::Sha256Hex("one"), other = base::Sha256Hex("two");
  // The digest in capitals has the right length and spells the same number, yet must be refused:
  // the library's names are lowercase, and a second spelling would let two names stand for one
  // digest.
  std::string upper = hex;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A well-formed identifier is the prefix and 26 characters; "change_short" in the table keeps
  // the prefix and fails on the rest.
  const std::string change = "change_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  const struct {
    std::string path;  // below history/
    Made made;
    // The value only_library must have once this path is the sole content of history/.
    bool library;
  } cases[] = {
      // The top.
      {"format.json", Made::kFile, true},
      {"story-transaction.lock", Made::kFile, true},
      {"story-rewind.json", Made::kFile, true},
      {"story-rewind.json", Made::kFolder, false},
      {".tolq-tmp-3", Made::kFile, true},
      {"notes.txt", Made::kFile, false},
      {"rev", Made::kFolder, false},
      {"format.json", Made::kFolder, false},
      {"blobs", Made::kLink, false},
      {".tolq-tmp-notes", Made::kFile, false},
      {".tolq-snapshot-3", Made::kFile, false},
      // Blobs: a bare digest.
      {"blobs/sha256/" + hex, Made::kFile, true},
      {"blobs/sha256/.tolq-snapshot-4294967295", Made::kFile, true},
      {"blobs/sha256/notes.txt", Made::kFile, false},
      {"blobs/sha256/" + hex + ".json", Made::kFile, false},
      {"blobs/sha256/" + upper, Made::kFile, false},
      {"blobs/sha256/" + hex.substr(1), Made::kFile, false},
      {"blobs/sha256/" + hex, Made::kFolder, false},
      {"blobs/sha256/" + hex, Made::kLink, false},
      {"blobs/sha256/.tolq-snapshot-notes", Made::kFile, false},
      {"blobs/sha256/.tolq-tmp-12", Made::kFile, false},
      {"blobs/notes.txt", Made::kFile, false},
      {"blobs/sha1", Made::kFolder, false},
      {"blobs/sha256", Made::kFile, false},
      // Snapshots: the digest and ".json".
      {"snapshots/sha256/" + hex + ".json", Made::kFile, true},
      {"snapshots/sha256/.tolq-snapshot-7", Made::kFile, true},
      {"snapshots/sha256/" + hex, Made::kFile, false},
      {"snapshots/sha256/" + hex + ".json.bak", Made::kFile, false},
      {"snapshots/sha256/notes.txt", Made::kFile, false},
      // Deltas: the target's digest as a folder, the record's digest and
      // ".json" in it.
      {"snapshot-deltas/sha256/" + hex + "/" + other + ".json", Made::kFile, true},
      {"snapshot-deltas/sha256/" + hex + "/.tolq-snapshot-7", Made::kFile, true},
      {"snapshot-deltas/sha256/" + hex, Made::kFolder, true},
      {"snapshot-deltas/sha256/notes.txt", Made::kFile, false},
      {"snapshot-deltas/sha256/drafts", Made::kFolder, false},
      {"snapshot-deltas/sha256/" + hex, Made::kFile, false},
      {"snapshot-deltas/sha256/" + hex + "/notes.txt", Made::kFile, false},
      {"snapshot-deltas/sha256/" + hex + "/" + other, Made::kFile, false},
      {"snapshot-deltas/sha256/" + hex + "/" + other + ".json", Made::kFolder, false},
      {"snapshot-deltas/sha256/.tolq-snapshot-7", Made::kFile, false},
      // Packs: the digest and ".pack" or ".json".
      {"packs/sha256/" + hex + ".pack", Made::kFile, true},
      {"packs/sha256/" + hex + ".json", Made::kFile, true},
      {"packs/sha256/" + hex, Made::kFile, false},
      {"packs/sha256/" + hex + ".idx", Made::kFile, false},
      {"packs/sha256/notes.pack", Made::kFile, false},
      // Preimages: the digest and ".json".
      {"preimages/sha256/" + hex + ".json", Made::kFile, true},
      {"preimages/sha256/notes.json", Made::kFile, false},
      // Intents: a change identifier and ".json", beside the writer's
      // temporary files.
      {"transactions/" + change + ".json", Made::kFile, true},
      {"transactions/.tolq-story-txn-42", Made::kFile, true},
      {"transactions/notes.txt", Made::kFile, false},
      {"transactions/change_short.json", Made::kFile, false},
      {"transactions/" + change + ".json", Made::kFolder, false},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps an entry refused in one case from deciding the next.
    base::ScopedTempDir dir;
    make(dir.path() + "/history/" + c.path, c.made);
    EXPECT_EQ(CheckHistoryFolder(dir.path()).only_library, c.library) << c.path;
  }
}

TEST(HistoryLayoutTest, AHistoryThatIsNoFolderIsNotTheLibrarys) {
  base::ScopedTempDir dir;
  EXPECT_FALSE(CheckHistoryFolder(dir.path()).only_library);  // absent
  // The link's target holds nothing but an allowed name, so it would pass if the link were
  // followed. The false result can then come only from history being a link.
  make(dir.path() + "/elsewhere/format.json", Made::kFile);
  fs::create_symlink(dir.path() + "/elsewhere", dir.path() + "/history");
  EXPECT_FALSE(CheckHistoryFolder(dir.path()).only_library);
}

// The digest each writer names its file by is what the file's name gives;
// a file the library names otherwise, or a name of another form, gives
// none.
TEST(HistoryLayoutTest, AFileNamedByItsBytesGivesTheirDigest) {
  const std::string blob = base::DigestText("blob"), snapshot = base::DigestText("{}");
  const std::string record = "{\"delta\":1}";
  const std::string delta = snapshotDeltaRecordPath(base::DigestText("target"), record);
  const std::string hex = base::Sha256Hex("blob");
  // Paths are package-relative here, unlike the table above, and an empty digest means that the
  // name says nothing about the file's bytes. The delta folder without a record and the record
  // below "short" cover the two ways a delta path can fail before its file name is looked at.
  const struct {
    std::string path;
    std::string digest;
  } cases[] = {
      {historyObjectPath(HistoryObjectKind::kBlob, blob), blob},
      {historyObjectPath(HistoryObjectKind::kSnapshot, snapshot), snapshot},
      {delta, base::DigestText(record)},
      {"history/format.json", ""},
      {"history/packs/sha256/" + hex + ".pack", ""},
      {"history/preimages/sha256/" + hex + ".json", ""},
      {"history/blobs/sha256/" + hex + ".json", ""},
      {"history/snapshots/sha256/" + hex, ""},
      {"history/blobs/sha256/" + std::string(kSnapshotTempPrefix) + "1234", ""},
      {"history/snapshot-deltas/sha256/" + hex, ""},
      {"history/snapshot-deltas/sha256/short/" + hex + ".json", ""},
      {"elsewhere/blobs/sha256/" + hex, ""},
  };
  // No file is created for these cases, since the digest is derived from the path's text alone.
  for (const auto& c : cases) EXPECT_EQ(HistoryFileNameDigest(c.path), c.digest) << c.path;
}

}  // namespace
}  // namespace tolq
