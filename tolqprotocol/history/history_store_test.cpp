// The history object store: loose objects, Git LFS pointers, packs, the
// loose listing and the compaction trigger.
#include "tolqprotocol/history/history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

using historytest::FilesUnder;
using historytest::PutFile;

// The line is 42 characters long, and the length cases below build on that: 42 bytes is exactly
// this line, and 41 bytes cuts off its last character.
constexpr std::string_view kLFSLine = "version https://git-lfs.github.com/spec/v1";

// Gives the bare 64 hex digits used in file names, whereas base::DigestText gives the same hash
// with the "sha256:" prefix that digests carry in indexes and calls.
std::string Hex(std::string_view bytes) { return base::Sha256Hex(bytes); }

// Writes a pack holding the given objects; returns its hex name.
std::string PutPack(const std::string& root, std::vector<std::string> objects) {
  // The index must list its objects by strictly ascending digest, and the data file follows the
  // same order, so the sort comes before any offset is assigned. Callers may pass objects in any
  // order but not twice, since a repeated digest makes the index invalid.
  std::sort(objects.begin(), objects.end(),
            [](const std::string& a, const std::string& b) { return base::DigestText(a) < base::DigestText(b); });
  HistoryPackIndex index;
  index.schema_version = std::string(kHistoryPackIndexSchema);
  std::string data;
  for (const std::string& o : objects) {
    // The offset is the length of the data gathered so far, so it must be read before the append
    // below. For two objects of 5 bytes each, the entries get offsets 0 and 5, and the data file
    // ends at 10 bytes.
    index.objects.push_back({base::DigestText(o), static_cast<int64_t>(data.size()), static_cast<int64_t>(o.size())});
    data += o;
  }
  // The pack is named by the hash of its finished data, so this has to wait until the loop has
  // appended every object. The same hex names both files and goes into the index, which is refused
  // when its pack field differs from its file name.
  const std::string hex = Hex(data);
  index.pack = "sha256:" + hex;
  PutFile(root, "history/packs/sha256/" + hex + ".pack", data);
  PutFile(root, "history/packs/sha256/" + hex + ".json", *jsonx::Marshal(index));
  return hex;
}

// Pins the on-disk layout: both kinds use the bare hex without the "sha256:" prefix, and just the
// snapshot name ends in ".json". A change here would leave the objects of existing packages
// unreachable.
TEST(HistoryStoreTest, ObjectPaths) {
  const std::string d = base::DigestText("x");
  EXPECT_EQ(historyObjectPath(HistoryObjectKind::kBlob, d), "history/blobs/sha256/" + Hex("x"));
  EXPECT_EQ(historyObjectPath(HistoryObjectKind::kSnapshot, d), "history/snapshots/sha256/" + Hex("x") + ".json");
  // The numeric values are pinned as well, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(HistoryObjectKind::kBlob), 0);
  EXPECT_EQ(static_cast<int>(HistoryObjectKind::kSnapshot), 1);
}

TEST(HistoryStoreTest, WritesReadsSizesAndHashesLooseBlobs) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  const std::string bytes = "scene bytes";
  const std::string d = base::DigestText(bytes);
  ASSERT_FALSE(writeHistoryObject(root, HistoryObjectKind::kBlob, d, bytes, nullptr));
  // Writing the same bytes under the same digest a second time succeeds, so a caller may repeat a
  // write without first checking that the object exists.
  ASSERT_FALSE(writeHistoryObject(root, HistoryObjectKind::kBlob, d, bytes, nullptr));
  // An existing object is not overwritten: different bytes for the same name are an error, and the
  // read below still returns the first bytes.
  EXPECT_EQ(writeHistoryObject(root, HistoryObjectKind::kBlob, d, "other", nullptr).message(),
            "tolq: document does not conform: immutable snapshot file already has different bytes");
  EXPECT_EQ(*readHistoryObject(root, HistoryObjectKind::kBlob, d), bytes);
  EXPECT_EQ(*historyObjectSize(root, HistoryObjectKind::kBlob, d), 11);
  SnapshotReader reader(root);
  base::Result<HistoryObjectHash> h = hashHistoryObject(reader, HistoryObjectKind::kBlob, d);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->digest, d);
  EXPECT_EQ(h->size, 11);
  // Hashes the file itself instead of going through the store, which shows that a loose blob holds
  // its exact bytes with no header or trailer.
  EXPECT_EQ(historytest::Sha256sum(root + "/" + historyObjectPath(HistoryObjectKind::kBlob, d)), Hex(bytes));

  // A loose blob whose bytes do not hash to its name is returned as it is;
  // hashing gives its real digest, which the caller rejects.
  const std::string wrong = base::DigestText("wanted");
  PutFile(root, historyObjectPath(HistoryObjectKind::kBlob, wrong), "damaged");
  EXPECT_EQ(*readHistoryObject(root, HistoryObjectKind::kBlob, wrong), "damaged");
  // The digest mismatch on a file this small makes hashHistoryObject read it again to look for a
  // Git LFS pointer. "damaged" is not one, so the real digest comes back instead of an error.
  EXPECT_EQ(hashHistoryObject(reader, HistoryObjectKind::kBlob, wrong)->digest, base::DigestText("damaged"));

  // With neither a loose file nor a packs directory, the pack lookup yields none without an error,
  // and each of the three calls then reports the loose path's own error. That is why one expected
  // text serves for all of them.
  const std::string absent = base::DigestText("absent");
  const std::string want =
      "tolq: document does not conform: missing package file " + historyObjectPath(HistoryObjectKind::kBlob, absent);
  EXPECT_EQ(readHistoryObject(root, HistoryObjectKind::kBlob, absent).error().message(), want);
  EXPECT_EQ(historyObjectSize(root, HistoryObjectKind::kBlob, absent).error().message(), want);
  EXPECT_EQ(hashHistoryObject(reader, HistoryObjectKind::kBlob, absent).error().message(), want);
}

TEST(HistoryStoreTest, GitLFSPointers) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // The resize both pads and cuts. The version line and "\noid sha256:" take 54 bytes, so size 130
  // adds 76 letters, while size 42 leaves the version line alone.
  auto pointer = [](size_t size) {
    std::string s(kLFSLine);
    s += "\noid sha256:";
    s.resize(size, 'a');
    return s;
  };
  struct Case {
    size_t size;
    bool is_pointer;
  };
  // The sizes sit on both sides of each limit: 42 and 1,024 bytes are still pointers, 41 and 1,025
  // are not. 130 is a value well inside the range.
  for (const Case c : {Case{130, true}, Case{42, true}, Case{1024, true}, Case{41, false}, Case{1025, false}}) {
    const std::string bytes = c.size == 41 ? std::string(kLFSLine.substr(0, 41)) : pointer(c.size);
    EXPECT_EQ(isGitLFSPointer(bytes), c.is_pointer) << c.size;
    // The blob is named by the digest of other content, so the stored bytes do not hash to their
    // name. Without that mismatch a pointer text would count as real content, as the last check of
    // this test shows.
    const std::string d = base::DigestText("real content " + std::to_string(c.size));
    const std::string rel = historyObjectPath(HistoryObjectKind::kBlob, d);
    PutFile(root, rel, bytes);
    base::Result<std::string> read = readHistoryObject(root, HistoryObjectKind::kBlob, d);
    SnapshotReader reader(root);
    base::Result<HistoryObjectHash> hashed = hashHistoryObject(reader, HistoryObjectKind::kBlob, d);
    if (c.is_pointer) {
      const std::string want = "tolq: history object was fetched without its Git LFS bytes; run git lfs pull: " + rel;
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), want);
      EXPECT_TRUE(base::Is(read.error(), ErrLFSPointer()));
      ASSERT_FALSE(hashed.ok());
      EXPECT_EQ(hashed.error().message(), want);
    } else {
      // Bytes just outside the limits are handed back as ordinary content although they do not
      // match the digest. Rejecting them is left to the caller, who can see the mismatch in the
      // hash below.
      EXPECT_EQ(*read, bytes) << c.size;
      EXPECT_EQ(hashed->digest, base::DigestText(bytes));
    }
  }
  // A blob whose real content is a pointer text, stored under its own
  // digest, is content.
  const std::string text = pointer(130);
  // Here the name is the digest of the pointer text itself, so the digest comparison in
  // readHistoryObject succeeds and the text is returned, not reported as unfetched.
  PutFile(root, historyObjectPath(HistoryObjectKind::kBlob, base::DigestText(text)), text);
  EXPECT_EQ(*readHistoryObject(root, HistoryObjectKind::kBlob, base::DigestText(text)), text);
}

TEST(HistoryPacksTest, PackedObjectsAreReadSizedAndHashed) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // This lookup also runs before any pack exists, so the reads below would fail if its empty list
  // were kept and reused after the packs are written.
  EXPECT_TRUE((*loadHistoryPacks(root))->empty());  // no packs directory: nothing, no error
  // The empty object and the one of 65,536 bytes are the smallest and largest sizes an index entry
  // may have. An empty object shares its offset with the entry after it, if there is one.
  const std::vector<std::string> objects = {"alpha", "", "gamma gamma", std::string(65536, 'z')};
  PutPack(root, objects);
  // "alpha" is now in two packs, which is allowed: the lookup takes the first pack in list order
  // that holds the digest.
  PutPack(root, {"alpha", "delta"});
  SnapshotReader reader(root);
  for (const std::string& o : objects) {
    const std::string d = base::DigestText(o);
    EXPECT_EQ(*readHistoryObject(root, HistoryObjectKind::kBlob, d), o);
    EXPECT_EQ(*historyObjectSize(root, HistoryObjectKind::kBlob, d), static_cast<int64_t>(o.size()));
    base::Result<HistoryObjectHash> h = hashHistoryObject(reader, HistoryObjectKind::kBlob, d);
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->digest, d);
    // Writing a packed object again writes nothing.
    ASSERT_FALSE(writeHistoryObject(root, HistoryObjectKind::kBlob, d, o, nullptr));
  }
  // The blobs directory was never created, so the writes above stored no loose copy and the reads
  // did not unpack anything.
  EXPECT_FALSE(std::filesystem::exists(root + "/history/blobs"));
  EXPECT_EQ((*loadHistoryPacks(root))->size(), 2u);
  // A digest that no pack holds is a successful result with an empty optional. Errors are kept for
  // packs that cannot be listed or read.
  auto none = findPackedHistoryObject(root, base::DigestText("nowhere"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(HistoryPacksTest, IndexValidation) {
  auto index = [] {
    HistoryPackIndex i;
    i.schema_version = std::string(kHistoryPackIndexSchema);
    i.pack = base::DigestText("p");
    i.objects = {{base::DigestText("b"), 0, 10}, {base::DigestText("a"), 10, 0}};
    // The order of the digests is not that of the texts "a" and "b", so the entries are sorted and
    // their offsets then set again: 0 for the first and the first one's size for the second.
    std::sort(i.objects.begin(), i.objects.end(),
              [](const HistoryPackObject& x, const HistoryPackObject& y) { return x.digest < y.digest; });
    i.objects[0].offset = 0;
    i.objects[1].offset = i.objects[0].size;
    return i;
  };
  ASSERT_FALSE(index().Validate()) << index().Validate().message();
  struct Case {
    const char* name;
    std::function<void(HistoryPackIndex&)> change;
    bool whole;  // "invalid history pack index" rather than an entry
  };
  // Each case breaks one rule of an otherwise valid index. The entry cases are built so that the
  // fault shows at the second entry, which the expected message names. In "order" the swapped
  // first digest is acceptable by itself, and the second fails for being lower than it. 65,537 is
  // one byte past the largest size.
  const Case cases[] = {
      {"schema", [](HistoryPackIndex& i) { i.schema_version = "tolq.history-pack-index.v2"; }, true},
      {"pack digest", [](HistoryPackIndex& i) { i.pack = "sha256:ABC"; }, true},
      {"no objects", [](HistoryPackIndex& i) { i.objects.clear(); }, true},
      {"too large", [](HistoryPackIndex& i) { i.objects[1].size = 65537; }, false},
      {"negative", [](HistoryPackIndex& i) { i.objects[1].size = -1; }, false},
      {"gap", [](HistoryPackIndex& i) { i.objects[1].offset += 1; }, false},
      {"repeated", [](HistoryPackIndex& i) { i.objects[1].digest = i.objects[0].digest; }, false},
      {"order", [](HistoryPackIndex& i) { std::swap(i.objects[0].digest, i.objects[1].digest); }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a newly built index, so one change cannot carry over into the next
    // case.
    HistoryPackIndex i = index();
    c.change(i);
    base::Error err = i.Validate();
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(base::Is(err, ErrNotConform()));
    if (c.whole) {
      EXPECT_EQ(err.message(), "tolq: document does not conform: invalid history pack index") << c.name;
    } else {
      EXPECT_EQ(err.message(), "tolq: document does not conform: invalid or unordered history pack object \"" +
                                   i.objects[1].digest + "\"")
          << c.name;
    }
  }
}

// A bad pack index makes every lookup that reaches the packs fail; dot
// files and lone data files are ignored.
TEST(HistoryPacksTest, StrayFilesInThePacksDirectory) {
  const std::string object = "packed";
  const std::string d = base::DigestText(object);
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // empty: the lookup succeeds
  };
  // This index is valid in itself and fails only because its pack field does not match the file
  // name "notes". It has no data file, which does not matter, as the names are compared while the
  // index is being read.
  HistoryPackIndex other;
  other.schema_version = std::string(kHistoryPackIndexSchema);
  other.pack = base::DigestText("another");
  other.objects = {{base::DigestText("q"), 0, 1}};
  // "notes.json" sorts after any hex name, so the good pack comes first in the list. The lookup
  // fails all the same, because one bad index fails the load of the whole list.
  const Case cases[] = {
      {"notes.json", "not json", "tolq: document does not conform: decode history pack index notes: "},
      {"notes.json", R"({"schemaVersion":"x","pack":"","objects":[]})",
       "tolq: document does not conform: invalid history pack index"},
      {"notes.json", *jsonx::Marshal(other),
       "tolq: document does not conform: history pack index notes names another pack"},
      {".tmp.json", "not json", ""},
      {"x.pack", "data", ""},
  };
  for (const Case& c : cases) {
    base::ScopedTempDir dir;
    PutPack(dir.path(), {object});
    PutFile(dir.path(), std::string("history/packs/sha256/") + c.name, c.bytes);
    base::Result<std::string> r = readHistoryObject(dir.path(), HistoryObjectKind::kBlob, d);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // Just the start of the message is compared, since a decode failure goes on with the JSON
      // decoder's own text.
      EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want);
      // A digest that is in no pack gives an error here too, not "none": with an unreadable index
      // the store cannot tell that the object is absent.
      EXPECT_FALSE(findPackedHistoryObject(dir.path(), base::DigestText("anything")).ok());
    }
  }
}

TEST(HistoryPacksTest, DamagedDataFiles) {
  const std::string object = "packed bytes";
  const std::string d = base::DigestText(object);
  // In order: one byte too long, one byte too short, the right 12 bytes in length with a changed
  // last letter, and a Git LFS pointer in place of the data.
  for (const std::string& data : {object + "x", object.substr(1), std::string("packed bytez"),
                                  std::string(kLFSLine) + "\noid sha256:ff\nsize 12\n"}) {
    base::ScopedTempDir dir;
    const std::string hex = PutPack(dir.path(), {object});
    PutFile(dir.path(), "history/packs/sha256/" + hex + ".pack", data);
    base::Result<std::string> r = readHistoryObject(dir.path(), HistoryObjectKind::kBlob, d);
    ASSERT_FALSE(r.ok());
    std::string want;
    // The size of the whole data file is compared with the index total before an object is read,
    // so a changed byte is found by the object's digest only when the length still fits. With a
    // wrong length, a pointer text is reported as unfetched and anything else as the wrong size.
    if (data.size() == object.size()) {
      want = "tolq: document does not conform: packed history object " + d + " is corrupt";
    } else if (isGitLFSPointer(data)) {
      want = "tolq: history object was fetched without its Git LFS bytes; run git lfs pull: history/packs/sha256/" +
             hex + ".pack";
    } else {
      want = "tolq: document does not conform: history pack " + hex + " has the wrong size";
    }
    EXPECT_EQ(r.error().message(), want);
  }
  // A data file that is a symbolic link is refused like any other path.
  base::ScopedTempDir dir;
  const std::string hex = PutPack(dir.path(), {object});
  const std::string pack = dir.path() + "/history/packs/sha256/" + hex + ".pack";
  // The data is moved, not altered, so the link leads to correct bytes of the correct size. The
  // refusal therefore rests on the kind of path alone.
  std::filesystem::rename(pack, dir.path() + "/elsewhere.pack");
  ASSERT_EQ(::symlink((dir.path() + "/elsewhere.pack").c_str(), pack.c_str()), 0);
  EXPECT_EQ(readHistoryObject(dir.path(), HistoryObjectKind::kBlob, d).error().message(),
            "tolq: document does not conform: non-regular package path history/packs/sha256/" + hex + ".pack");
}

TEST(HistoryStoreTest, LooseListingAndCompactionTrigger) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  const std::string blob = base::DigestText("b");
  const std::string snap = base::DigestText("s");
  PutFile(root, historyObjectPath(HistoryObjectKind::kBlob, blob), "b");
  // The two bytes do not hash to the snapshot's name, which the listing accepts: it goes by name,
  // file type and size and does not read content.
  PutFile(root, historyObjectPath(HistoryObjectKind::kSnapshot, snap), "ss");
  // Other names, a directory and a link are neither counted nor reported.
  PutFile(root, "history/blobs/sha256/" + Hex("x") + ".json", "x");
  PutFile(root, "history/blobs/sha256/.tolq-snapshot-123", "x");
  PutFile(root, "history/snapshots/sha256/" + Hex("y"), "y");
  // The inner file creates a directory whose name is a valid blob name, so it is the file type
  // that excludes it, not the name. The same holds for the link below.
  PutFile(root, "history/blobs/sha256/" + Hex("d") + "/inner", "x");
  ASSERT_EQ(::symlink((root + "/history/blobs/sha256/" + Hex("b")).c_str(),
                      (root + "/history/blobs/sha256/" + Hex("l")).c_str()),
            0);
  base::Result<std::map<std::string, StoredHistoryObject>> loose = looseHistoryObjects(root);
  ASSERT_TRUE(loose.ok()) << loose.error().message();
  EXPECT_EQ(*loose, (std::map<std::string, StoredHistoryObject>{{blob, {HistoryObjectKind::kBlob, 1}},
                                                                {snap, {HistoryObjectKind::kSnapshot, 2}}}));

  std::map<std::string, StoredHistoryObject> many;
  // 1,024 objects of exactly 65,536 bytes are the most that do not call for compaction: each
  // counts as small, but the count must exceed 1,024. An object of 65,537 bytes then adds nothing,
  // and an empty snapshot brings the count to 1,025.
  for (int i = 0; i < 1024; ++i) many[base::DigestText(std::to_string(i))] = {HistoryObjectKind::kBlob, 65536};
  EXPECT_FALSE(historyCompactionDue(many));
  many[base::DigestText("big")] = {HistoryObjectKind::kBlob, 65537};
  EXPECT_FALSE(historyCompactionDue(many));
  many[base::DigestText("small")] = {HistoryObjectKind::kSnapshot, 0};
  EXPECT_TRUE(historyCompactionDue(many));

  // Compaction needs the exclusive lock on the same package.
  const char* want = "tolq: document does not conform: story transaction lock is required";
  EXPECT_EQ(compactStoryHistoryLocked(base::Background(), root, nullptr).message(), want);
  {
    auto shared = AcquireStoryLock(base::Background(), root, StoryLockMode::kShared);
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(compactStoryHistoryLocked(base::Background(), root, shared->get()).message(), want);
  }
  // The shared handle went out of scope with the block above, so it does not stand in the way of
  // this exclusive request.
  auto lock = AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(compactStoryHistoryLocked(base::Background(), root, lock->get()));
  // Holding an exclusive lock is not enough: its root must be the package being compacted,
  // compared after both paths are cleaned.
  EXPECT_EQ(compactStoryHistoryLocked(base::Background(), root + "/other", lock->get()).message(), want);
  // The store on disk holds just two countable objects, so compaction is not due and the null lock
  // is not examined. The large map above existed only in memory.
  compactStoryHistoryIfDue(base::Background(), root, nullptr);  // never fails the caller
}

// The compaction trigger stops querying objects once more than 1,024 small
// ones are found; the full listing queries each.
TEST(HistoryStoreTest, CompactionTriggerStopsOnceDue) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  for (int i = 0; i < 1500; ++i) PutFile(root, "history/blobs/sha256/" + Hex(std::to_string(i)), "x");
  base::FaultInjectingFileSystem counting;
  {
    base::ScopedFileSystemForTesting use(counting);
    // Compaction is due here, and the null lock makes the packing step fail. That error is
    // dropped, and the step returns before it touches the file system, so the count below belongs
    // to the trigger alone.
    compactStoryHistoryIfDue(base::Background(), root, nullptr);
  }
  // The first 1,024 names are only collected. The 1,025th makes the trigger query all those
  // collected, and the last of these queries brings the small count past the threshold, so the
  // other 475 files are not queried.
  EXPECT_EQ(counting.Calls(base::FsOp::kLstat), 1025);
  base::Result<std::map<std::string, StoredHistoryObject>> loose = looseHistoryObjects(root);
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(loose->size(), 1500u);
  EXPECT_TRUE(historyCompactionDue(*loose));
}

// The trigger's verdict, taken as it reads the directories, is the one the
// whole listing gives, at the threshold and for the entries the listing
// leaves out or folds together.
TEST(HistoryStoreTest, CompactionTriggerAnswersAsTheWholeListing) {
  const std::string big(65537, 'b');
  // Puts n small loose objects of kind, each of its own bytes from tag.
  auto put = [](const std::string& root, HistoryObjectKind kind, int n, const std::string& tag) {
    // The bytes depend only on the tag and the number, so the same tag used for both kinds gives
    // equal digests. The cases about shared digests rely on this, and the others use different
    // tags to avoid it.
    for (int i = 0; i < n; ++i) {
      const std::string bytes = tag + std::to_string(i);
      PutFile(root, historyObjectPath(kind, base::DigestText(bytes)), bytes);
    }
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> fill;
    bool due;
  };
  // Most cases start from 1,024 small blobs, exactly at the threshold, so a single entry counted
  // wrongly would turn the answer to due.
  const Case cases[] = {
      {"no history", [](const std::string&) {}, false},
      {"1,024 small blobs", [&](const std::string& r) { put(r, HistoryObjectKind::kBlob, 1024, "b"); }, false},
      {"1,025 small blobs", [&](const std::string& r) { put(r, HistoryObjectKind::kBlob, 1025, "b"); }, true},
      {"1,025 small snapshots", [&](const std::string& r) { put(r, HistoryObjectKind::kSnapshot, 1025, "s"); }, true},
      {"1,024 small blobs and one snapshot",
       [&](const std::string& r) {
         put(r, HistoryObjectKind::kBlob, 1024, "b");
         put(r, HistoryObjectKind::kSnapshot, 1, "s");
       },
       true},
      {"objects of 65,537 bytes are not counted",
       [&](const std::string& r) {
         put(r, HistoryObjectKind::kBlob, 1024, "b");
         for (int i = 0; i < 3; ++i) {
           // The added digit gives three different digests of 65,538 bytes each, while the
           // snapshot below is exactly one byte over the limit. With 1,028 names offered the
           // trigger does query the objects, yet it finds only 1,024 small ones.
           const std::string bytes = big + std::to_string(i);
           PutFile(r, historyObjectPath(HistoryObjectKind::kBlob, base::DigestText(bytes)), bytes);
         }
         PutFile(r, historyObjectPath(HistoryObjectKind::kSnapshot, base::DigestText(big)), big);
       },
       false},
      {"other names, folders and links are not counted",
       [&](const std::string& r) {
         put(r, HistoryObjectKind::kBlob, 1024, "b");
         PutFile(r, "history/blobs/sha256/" + Hex("x") + ".json", "x");
         PutFile(r, "history/blobs/sha256/.tolq-snapshot-1", "x");
         PutFile(r, "history/snapshots/sha256/" + Hex("y"), "y");
         PutFile(r, "history/blobs/sha256/" + Hex("d") + "/inner", "x");
         ASSERT_EQ(::symlink((r + "/" + historyObjectPath(HistoryObjectKind::kBlob, base::DigestText("b0"))).c_str(),
                             (r + "/history/blobs/sha256/" + Hex("l")).c_str()),
                   0);
       },
       false},
      {"a digest in both folders counts once",
       [&](const std::string& r) {
         put(r, HistoryObjectKind::kBlob, 1024, "b");
         // There are 1,025 files but 1,024 digests. The trigger reads the snapshots first and
         // skips the blob of the same digest; the listing reads them second and replaces the blob.
         // Both arrive at 1,024.
         put(r, HistoryObjectKind::kSnapshot, 1, "b");  // the bytes of blob "b0"
       },
       false},
      {"a blob counts by the size of its digest's snapshot",
       [&](const std::string& r) {
         put(r, HistoryObjectKind::kBlob, 1025, "b");
         // Without this snapshot the 1,025 blobs would be due. It takes the place of blob "b0"
         // with a size of 65,537 bytes, which leaves 1,024 small objects. Its bytes do not match
         // its name, but only the size is looked at.
         PutFile(r, historyObjectPath(HistoryObjectKind::kSnapshot, base::DigestText("b0")), big);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    c.fill(dir.path());
    base::Result<std::map<std::string, StoredHistoryObject>> loose = looseHistoryObjects(dir.path());
    ASSERT_TRUE(loose.ok()) << loose.error().message();
    // Both answers are held against a fixed expectation and not merely against each other, so a
    // mistake common to the two would still show.
    EXPECT_EQ(historyCompactionDue(*loose), c.due);
    EXPECT_EQ(storyHistoryCompactionDue(dir.path()), c.due);
  }
}

// Counts the directory entries a listing hands over and the status queries.
class ListingCounter final : public base::BatchForwardingFileSystem {
 public:
  base::Error ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) override {
    return BatchForwardingFileSystem::ReadDirBatches(dir, [&](std::vector<DirEntry> batch) {
      // The batch is counted before it is moved into the callback, and it counts in full even when
      // the callback stops partway through it.
      entries += static_cast<int64_t>(batch.size());
      return each(std::move(batch));
    });
  }
  base::Result<std::vector<DirEntry>> ReadDir(const std::string& dir) override {
    // Records the directory of each listing made in one piece, so that a test can show that none
    // was made and name the first if one was.
    whole_listings.push_back(dir);
    return BatchForwardingFileSystem::ReadDir(dir);
  }
  base::Result<struct stat> Lstat(const std::string& path) override {
    // Counted before forwarding, so a query that fails is included.
    ++lstats;
    return BatchForwardingFileSystem::Lstat(path);
  }

  int64_t entries = 0;
  int64_t lstats = 0;
  std::vector<std::string> whole_listings;
};

// A store far past the threshold is answered from the first entries of its
// listing, whatever its size: the rest of the folder is never read.
TEST(HistoryStoreTest, CompactionTriggerReadsNoWholeListingOfALargeStore) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  constexpr int kObjects = 10000;
  for (int i = 0; i < kObjects; ++i) PutFile(root, "history/blobs/sha256/" + Hex(std::to_string(i)), "x");
  ListingCounter counting;
  bool due = false;
  {
    // The counter is in place only around the call under test, so creating the 10,000 files does
    // not add to its figures.
    base::ScopedFileSystemForTesting use(counting);
    due = storyHistoryCompactionDue(root);
  }
  EXPECT_TRUE(due);
  EXPECT_EQ(counting.lstats, 1025);
  // The front element is read only if the check fails, and then the vector has one.
  EXPECT_TRUE(counting.whole_listings.empty()) << counting.whole_listings.front();
  // The entry that settles the verdict lies inside a batch that is counted whole, so the total is
  // somewhat above 1,025. The upper limit of 2,500 leaves room for the batch size and still shows
  // that most of the directory was not read.
  EXPECT_GT(counting.entries, 1025);
  EXPECT_LT(counting.entries, kObjects / 4) << "the listing went on past the verdict";
}

}  // namespace
}  // namespace tolq
