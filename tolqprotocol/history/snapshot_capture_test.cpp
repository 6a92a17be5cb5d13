// Capture of story snapshots, reading them by reference and verifying them,
// with and without the caches of a story-transaction lock.
#include "tolqprotocol/history/snapshot_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

using historytest::FilesUnder;
using historytest::FixtureFiles;

// The stored manifest of FixtureFiles(): compact, paths ascending, each
// digest the SHA-256 of the fixture's bytes.
constexpr std::string_view kFixtureManifest =
    R"({"schemaVersion":"tolq.story-snapshot.v1","files":[)"
    R"({"path":"assets/characters/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/portrait.png","digest":"sha256:4c4b6a3be1314ab86138bef4314dde022e600960d8689a2c8f8631802d20dab6","size":8},)"
    R"({"path":"info.json","digest":"sha256:ab68af21f1aaa89916f97aac7465b3d13f70ec6ff75f0c6e3f27d859c378ac0b","size":25},)"
    R"({"path":"story/character/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/character.json","digest":"sha256:b2eb9b96b33c4849f5d5c25ddec08095ac764ba5a5b2dc8f51cf0a09185537ac","size":21},)"
    R"({"path":"story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/audio/take-1.wav","digest":"sha256:56ddf20bae94693a26732a7629d110957d63d8afd31c95f098b32b0d9ec5b387","size":12},)"
    R"({"path":"story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/scene.json","digest":"sha256:a364541e64068e6fe3597441b32a2eced79bbf260abf630aa4cef3c311bafde1","size":39},)"
    R"({"path":"story/story.json","digest":"sha256:fec01773acf9973af3fcc590caa479cb9b0ffbe10af891874eb5e471bcef19e4","size":53},)"
    R"({"path":"text.fountain","digest":"sha256:540a4ef79603e5bc1e183dfebc4503a4a2a58fb93a7c0804e9887954e4784040","size":39}]})";

base::Result<CapturedSnapshot> Capture(const std::string& root, StoryReadSession* session,
                                       const std::map<std::string, std::string>& files,
                                       const CapturedSnapshot* base = nullptr,
                                       const std::map<std::string, StorySnapshotFile>& carried = {},
                                       const std::optional<std::vector<std::string>>& touched = std::nullopt) {
  static const std::map<std::string, StorySnapshotFile> kNone;
  return captureStorySnapshotFromBase(base::Background(), root, session, base ? base->ref : LedgerSnapshotReference{},
                                      base ? base->entries : kNone, files, carried, touched);
}

TEST(SnapshotCaptureTest, CapturingTwiceGivesOneDigestAndWritesNothingNew) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  base::Result<CapturedSnapshot> first = Capture(root, nullptr, FixtureFiles());
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::set<std::string> after_first = FilesUnder(root + "/history");
  base::Result<CapturedSnapshot> second = Capture(root, nullptr, FixtureFiles());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->ref, first->ref);
  EXPECT_EQ(FilesUnder(root + "/history"), after_first);
  EXPECT_EQ(after_first.size(), 8u);  // seven blobs and the manifest

  const std::string manifest = *base::ReadFile(root + "/" + first->ref.path);
  EXPECT_EQ(manifest, std::string(kFixtureManifest));
  EXPECT_EQ(first->ref.digest, base::DigestText(manifest));
  EXPECT_EQ(first->ref.path, "history/snapshots/sha256/" + base::Sha256Hex(manifest) + ".json");
  for (const std::string& rel : after_first) {
    std::string name = std::filesystem::path(rel).filename().string();
    if (name.ends_with(".json")) name.resize(name.size() - 5);
    EXPECT_EQ(historytest::Sha256sum(root + "/history/" + rel), name) << rel;
  }
  for (const auto& [path, bytes] : FixtureFiles()) {
    EXPECT_EQ(first->entries.at(path), (StorySnapshotFile{path, base::DigestText(bytes), (int64_t)bytes.size()}));
  }
}

TEST(SnapshotCaptureTest, InASessionSyncsAreStagedAndTheManifestCached) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  auto lock = AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  StoryReadSession caches(**lock);
  base::Result<CapturedSnapshot> c = Capture(root, &caches, FixtureFiles());
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_TRUE(caches.staged().paths().count(root + "/history/blobs/sha256"));
  EXPECT_TRUE(caches.staged().paths().count(root + "/history/snapshots/sha256"));
  ASSERT_NE(caches.manifest(c->ref.digest), nullptr);
  EXPECT_EQ(caches.manifest(c->ref.digest)->files->size(), 7u);
  ASSERT_FALSE(caches.staged().sync());
}

TEST(SnapshotCaptureTest, ChangesRelativeToABase) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  base::Result<CapturedSnapshot> base = Capture(root, nullptr, FixtureFiles());
  ASSERT_TRUE(base.ok());

  // Only the changed file gets a new blob.
  std::map<std::string, std::string> files = FixtureFiles();
  files["story/story.json"] = "{}\n";
  const std::set<std::string> before = FilesUnder(root + "/history/blobs");
  base::Result<CapturedSnapshot> next = Capture(root, nullptr, files, &*base);
  ASSERT_TRUE(next.ok()) << next.error().message();
  std::set<std::string> added;
  for (const std::string& f : FilesUnder(root + "/history/blobs")) {
    if (!before.count(f)) added.insert(f);
  }
  EXPECT_EQ(added, (std::set<std::string>{"sha256/" + base::Sha256Hex("{}\n")}));

  // With a touched list that omits a changed path, the base's entry stays.
  files["info.json"] = "changed but not touched";
  base::Result<CapturedSnapshot> touched =
      Capture(root, nullptr, files, &*base, {}, std::vector<std::string>{"story/story.json"});
  ASSERT_TRUE(touched.ok()) << touched.error().message();
  EXPECT_EQ(touched->entries.at("info.json"), base->entries.at("info.json"));
  EXPECT_EQ(touched->entries.at("story/story.json").digest, base::DigestText("{}\n"));

  // Carried assets enter by their entry alone and need their blob.
  const std::string png = "assets/characters/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/portrait.png";
  std::map<std::string, std::string> without_png = FixtureFiles();
  without_png.erase(png);
  std::map<std::string, StorySnapshotFile> carried = {{png, base->entries.at(png)}};
  base::Result<CapturedSnapshot> with_carried = Capture(root, nullptr, without_png, &*base, carried);
  ASSERT_TRUE(with_carried.ok()) << with_carried.error().message();
  EXPECT_EQ(with_carried->ref, base->ref);

  StorySnapshotFile other = base->entries.at(png);
  other.digest = base::DigestText("never stored");
  base::Result<CapturedSnapshot> missing = Capture(root, nullptr, without_png, &*base, {{png, other}});
  EXPECT_EQ(missing.error().message(),
            "tolq: document does not conform: carried story asset " + png + " has no snapshot blob");
  other = base->entries.at(png);
  other.size += 1;
  EXPECT_FALSE(Capture(root, nullptr, without_png, &*base, {{png, other}}).ok());
}

// The blobs are written beside the manifest, but a manifest (or delta
// record) is linked under its name only once every blob is: when a blob
// cannot be stored the capture fails with the blob's error and stores no
// manifest naming it, with or without a session.
TEST(SnapshotCaptureTest, NoManifestIsStoredBeforeItsBlobs) {
  for (const bool in_session : {false, true}) {
    SCOPED_TRACE(in_session ? "in a session" : "alone");
    base::ScopedTempDir dir;
    const std::string root = dir.path();
    base::Result<CapturedSnapshot> base = Capture(root, nullptr, FixtureFiles());
    ASSERT_TRUE(base.ok());
    std::map<std::string, std::string> files = FixtureFiles();
    files["story/story.json"] = "{\"changed\":1}\n";
    files["story/new.json"] = "{\"new\":1}\n";
    const std::set<std::string> before = FilesUnder(root + "/history");
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(base::FsOp::kLink, root + "/history/blobs/sha256/" + base::Sha256Hex(files["story/new.json"]), EIO);
    base::Result<CapturedSnapshot> next = base::Error::New("not run");
    {
      base::ScopedFileSystemForTesting use(fs);
      auto lock = AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
      ASSERT_TRUE(lock.ok());
      StoryReadSession session(**lock);
      next = Capture(root, in_session ? &session : nullptr, files, &*base);
    }
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message().rfind("tolq: publish immutable snapshot file: ", 0), 0u) << next.error().message();
    std::set<std::string> added;
    for (const std::string& f : FilesUnder(root + "/history")) {
      if (!before.count(f) && (f.starts_with("snapshots/") || f.starts_with("snapshot-deltas/"))) added.insert(f);
    }
    EXPECT_TRUE(added.empty()) << *added.begin();
  }
}

TEST(SnapshotCaptureTest, RefusedInput) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  auto with = [](std::string path, std::string bytes) {
    std::map<std::string, std::string> f = FixtureFiles();
    f[path] = bytes;
    return f;
  };
  EXPECT_EQ(Capture(root, nullptr, with("media.json", "{}")).error().message(),
            "tolq: document does not conform: invalid proposed story-data path \"media.json\"");
  EXPECT_EQ(Capture(root, nullptr, with("story/ledger.json", "{}")).error().message(),
            "tolq: document does not conform: invalid proposed story-data path \"story/ledger.json\"");
  const StorySnapshotFile asset{"assets/x.png", base::DigestText("x"), 1};
  struct Case {
    std::string key;
    StorySnapshotFile entry;
    std::map<std::string, std::string> files;
  };
  const Case carried_cases[] = {
      {"assets/doc.json", {"assets/doc.json", base::DigestText("x"), 1}, FixtureFiles()},
      {"assets/y.png", asset, FixtureFiles()},
      {"story/x.png", {"story/x.png", base::DigestText("x"), 1}, FixtureFiles()},
      {"assets/x.png", asset, with("assets/x.png", "x")},
  };
  for (const Case& c : carried_cases) {
    base::Result<CapturedSnapshot> r = Capture(root, nullptr, c.files, nullptr, {{c.key, c.entry}});
    EXPECT_EQ(r.error().message(), "tolq: document does not conform: invalid carried story asset \"" + c.key + "\"");
  }
  // A take whose scene document is gone retires an element with authored data.
  std::map<std::string, std::string> files = FixtureFiles();
  files.erase("story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/scene.json");
  base::Result<CapturedSnapshot> r = Capture(root, nullptr, files);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrRetiresAuthoredData()));
  EXPECT_EQ(r.error().message(),
            "tolq: document does not conform: a change cannot retire an element that still owns authored data: "
            "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  files = FixtureFiles();
  files.erase("info.json");
  EXPECT_EQ(Capture(root, nullptr, files).error().message(),
            "tolq: document does not conform: story snapshot lacks source or package info");

  // A path that is not UTF-8 passes validation; its blob is written, then
  // the manifest's encoding fails (worked out beside the blob writes, it is
  // still reported after them), in a small manifest and in a large one.
  const std::string bad = "story/bad\xff.json";
  const std::string want = jsonx::Marshal(bad).error().message();
  for (int bulk : {0, 1500}) {
    base::ScopedTempDir fresh;
    files = with(bad, "bytes of a bad path");
    // One blob for all of them, so that only one more file is written.
    for (int i = 0; i < bulk; ++i) files[base::Sprintf("story/bulk/f%05d.json", i)] = "{}";
    base::Result<CapturedSnapshot> refused = Capture(fresh.path(), nullptr, files);
    ASSERT_FALSE(refused.ok()) << bulk;
    EXPECT_EQ(refused.error().message(), want) << bulk;
    base::Result<int64_t> blob =
        historyObjectSize(fresh.path(), HistoryObjectKind::kBlob, base::DigestText("bytes of a bad path"));
    ASSERT_TRUE(blob.ok()) << bulk;
    EXPECT_EQ(*blob, 19) << bulk;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fresh.path()) / "history/snapshots")) << bulk;
  }
}

// The proposed files are checked and hashed in parts on the pool: the
// lowest refused path is still the one reported, before a context that has
// ended, and a context that has ended is reported only where the files
// were enough to hash on the pool.
TEST(SnapshotCaptureTest, TheLowestRefusedPathComesFirstAndThenTheContext) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  std::map<std::string, std::string> files = FixtureFiles();
  for (int i = 0; i < 700; ++i) files[base::Sprintf("story/bulk/f%05d.json", i)] = "{}";
  std::map<std::string, std::string> refused = files;
  refused["story/bulk/f00450.json/./x"] = "{}";  // in a later part than the next
  refused["story/bulk/f00300.json/.tolq-tmp-1"] = "{}";
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  auto capture = [&](const base::Context& ctx, const std::map<std::string, std::string>& f) {
    return captureStorySnapshotFromBase(ctx, root, nullptr, {}, {}, f, {}, std::nullopt);
  };
  const std::string want =
      "tolq: document does not conform: invalid proposed story-data path "
      "\"story/bulk/f00300.json/.tolq-tmp-1\"";
  base::Context background = base::Background();
  for (base::Context* ctx : {&background, &ended}) {
    base::Result<CapturedSnapshot> r = capture(*ctx, refused);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), want);
  }
  base::Result<CapturedSnapshot> r = capture(ended, files);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled())) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root) / "history"));
  // Fewer than sixteen files to hash are hashed whatever the context says
  // (the blob writes then stop the capture).
  std::map<std::string, std::string> few = FixtureFiles();
  base::Result<CapturedSnapshot> small = capture(ended, few);
  ASSERT_FALSE(small.ok());
  EXPECT_TRUE(base::Is(small.error(), base::ErrCanceled())) << small.error().message();
}

// The record of a capture on a manifest is prepared beside the blob writes
// against the base manifest the caller hands in, and used only where that
// is the very object the resolver decodes the base to. A base handed in
// with other files cannot shape the record: it is built against the stored
// base, and rebuilding from the stored files gives the target.
TEST(SnapshotCaptureTest, ARecordIsPreparedOnlyAgainstTheStoredBaseItself) {
  std::map<std::string, std::string> files = FixtureFiles();
  for (int i = 0; i < 40; ++i) files[base::Sprintf("story/bulk/f%03d.json", i)] = "{}";
  auto read = [](const std::string& root, const std::string& rel) {
    std::ifstream in(std::filesystem::path(root) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (bool stored_object : {true, false}) {
    base::ScopedTempDir dir;
    const std::string root = dir.path();
    base::Result<CapturedManifest> first =
        captureStorySnapshotOnManifest(base::Background(), root, nullptr, {}, StorySnapshotManifest{}, files, {});
    ASSERT_TRUE(first.ok()) << first.error().message();
    // Another base: the stored one and a file the stored one lacks.
    StorySnapshotManifest other = *first->manifest;
    other.files->insert(other.files->begin() + 2, {"story/bulk/extra.json", base::DigestText("x"), 1});
    ASSERT_FALSE(other.Validate());
    std::map<std::string, std::string> next = files;
    next["story/bulk/extra.json"] = "x";
    next["story/bulk/f007.json"] = "{\"changed\":true}";
    const StorySnapshotManifest& base = stored_object ? *first->manifest : other;
    base::Result<CapturedManifest> second =
        captureStorySnapshotOnManifest(base::Background(), root, nullptr, first->ref, base, next, {});
    ASSERT_TRUE(second.ok()) << second.error().message();

    base::Result<std::string> rel = locateSnapshotDelta(base::Background(), root, second->ref.digest);
    ASSERT_TRUE(rel.ok() && !rel->empty()) << stored_object;
    StorySnapshotManifest stored_base;
    StorySnapshotDelta record;
    ASSERT_FALSE(jsonx::Unmarshal(read(root, first->ref.path), &stored_base));
    ASSERT_FALSE(jsonx::Unmarshal(read(root, *rel), &record));
    base::Result<StorySnapshotManifest> rebuilt = applySnapshotDelta(stored_base, record);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
    EXPECT_EQ(base::DigestText(*jsonx::Marshal(*rebuilt)), second->ref.digest) << stored_object;
    EXPECT_EQ(*rebuilt, *second->manifest) << stored_object;
  }
}

TEST(SnapshotReadTest, ReadsAndVerifiesByReference) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  base::Result<CapturedSnapshot> c = Capture(root, nullptr, FixtureFiles());
  ASSERT_TRUE(c.ok());
  const base::Context ctx = base::Background();
  auto read = readStorySnapshotManifestLocked(ctx, root, nullptr, c->ref.path, c->ref.digest);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ((*read)->files->size(), 7u);
  ASSERT_TRUE(verifyStorySnapshotLocked(ctx, root, nullptr, c->ref.path, c->ref.digest).ok());

  for (const auto& [path, digest] : std::vector<std::pair<std::string, std::string>>{
           {c->ref.path + "x", c->ref.digest},
           {"history/snapshots/sha256/" + std::string(64, 'a') + ".json", c->ref.digest},
           {c->ref.path, "sha256:" + std::string(64, 'A')},
       }) {
    EXPECT_EQ(readStorySnapshotManifestLocked(ctx, root, nullptr, path, digest).error().message(),
              "tolq: document does not conform: invalid story snapshot reference");
  }

  // One flipped byte in a blob: verification names the file's path, unless
  // the blob was already verified in the same session.
  auto lock = AcquireStoryLock(ctx, root, StoryLockMode::kShared);
  ASSERT_TRUE(lock.ok());
  auto session = std::make_unique<StoryReadSession>(**lock);
  ASSERT_TRUE(verifyStorySnapshotLocked(ctx, root, session.get(), c->ref.path, c->ref.digest).ok());
  EXPECT_EQ(session->verifiedBlobs().size(), 7u);
  const std::string blob =
      root + "/" + historyObjectPath(HistoryObjectKind::kBlob, c->entries.at("story/story.json").digest);
  {
    std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('#');
  }
  EXPECT_TRUE(verifyStorySnapshotLocked(ctx, root, session.get(), c->ref.path, c->ref.digest).ok());
  auto fresh = verifyStorySnapshotLocked(ctx, root, nullptr, c->ref.path, c->ref.digest);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().message(),
            "tolq: document does not conform: story snapshot blob for story/story.json is corrupt");

  // A missing blob gives the store's error; the blobs before it in manifest
  // order are remembered as verified.
  session.reset();
  (*lock)->Release();
  auto again = AcquireStoryLock(ctx, root, StoryLockMode::kShared);
  ASSERT_TRUE(again.ok());
  StoryReadSession second(**again);
  std::filesystem::remove(blob);
  auto gone = verifyStorySnapshotLocked(ctx, root, &second, c->ref.path, c->ref.digest);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.error(), ErrNotConform()));
  EXPECT_NE(gone.error().message().find("missing package file history/blobs/sha256/"), std::string::npos);
  EXPECT_EQ(second.verifiedBlobs().size(), 5u);  // the five entries before story/story.json
}

TEST(StoryReadSessionTest, ManifestCacheBound) {
  base::ScopedTempDir dir;
  auto lock = AcquireStoryLock(base::Background(), dir.path(), StoryLockMode::kShared);
  ASSERT_TRUE(lock.ok());
  StoryReadSession caches(**lock);
  auto manifest_of = [](size_t path_bytes) {
    StorySnapshotManifest m;
    m.schema_version = std::string(kStorySnapshotSchema);
    m.files = std::vector<StorySnapshotFile>{{"story/" + std::string(path_bytes, 'p'), base::DigestText("x"), 1}};
    return m;
  };
  const size_t kOverhead = encodeStorySnapshotManifest(manifest_of(0))->size();
  caches.rememberManifest(base::DigestText("small"), manifest_of(10));
  EXPECT_EQ(caches.manifestEntries(), 1u);
  caches.rememberManifest(base::DigestText("huge"), manifest_of(kManifestCacheLimit - kOverhead + 1));
  EXPECT_EQ(caches.manifest(base::DigestText("huge")), nullptr);  // over 32 MiB: never cached
  EXPECT_EQ(caches.manifestEntries(), 1u);
  caches.rememberManifest(base::DigestText("half1"), manifest_of(kManifestCacheLimit / 2));
  EXPECT_EQ(caches.manifestEntries(), 2u);
  caches.rememberManifest(base::DigestText("half2"), manifest_of(kManifestCacheLimit / 2));
  EXPECT_EQ(caches.manifestEntries(), 1u);  // the cache was emptied first
  ASSERT_NE(caches.manifest(base::DigestText("half2")), nullptr);
  caches.rememberManifest(base::DigestText("half2"), manifest_of(1));  // already cached: kept
  EXPECT_EQ(caches.manifest(base::DigestText("half2"))->files->at(0).path.size(), 6 + kManifestCacheLimit / 2);
}

}  // namespace
}  // namespace tolq
