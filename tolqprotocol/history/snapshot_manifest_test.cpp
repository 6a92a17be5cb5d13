// Snapshot manifests: validation, the stored form and its strict decoding.
#include "tolqprotocol/history/snapshot_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

// Checks that every broken rule is refused with its exact message, that stored bytes and their
// decoding agree, and that encoding in parts gives the same result as a plain jsonx::Marshal. The
// validation cases each damage a fresh Minimal manifest, which is valid as it stands. The encoding
// tests build their own manifests, some of which Validate would refuse, because encoding does not
// validate.
StorySnapshotManifest Minimal() {
  StorySnapshotManifest m;
  m.schema_version = "tolq.story-snapshot.v1";
  m.files = std::vector<StorySnapshotFile>{
      {"info.json", base::DigestText("i"), 1},
      {"story/scene/s/scene.json", base::DigestText("s"), 2},
      {"text.fountain", base::DigestText("t"), 0},
  };
  return m;
}

TEST(SnapshotManifestTest, Validate) {
  ASSERT_FALSE(Minimal().Validate());
  const std::string invalid = "tolq: document does not conform: invalid story snapshot manifest";
  const std::string lacks = "tolq: document does not conform: story snapshot lacks source or package info";
  auto file = [](const std::string& path) {
    return "tolq: document does not conform: invalid or unordered story snapshot file " + base::Quote(path);
  };
  auto put = [](std::string path) {
    // Appends after "text.fountain", so a path sorting above it, such as
    // "zz/../story/ledger.json", can fail only the path rule. The path is captured by value
    // because the returned lambda outlives put's parameter.
    return [path](StorySnapshotManifest& m) { m.files->push_back({path, base::DigestText("x"), 1}); };
  };
  struct Case {
    const char* name;
    std::function<void(StorySnapshotManifest&)> change;
    std::string want;
  };
  // An empty list gets a different message from an absent one: it passes the first check and then
  // lacks the required files. "unordered" and "duplicate" use paths valid in themselves:
  // "assets/a" sorts below "text.fountain", and a repeated name is equal to the previous one, not
  // above it.
  const Case cases[] = {
      {"schema", [](StorySnapshotManifest& m) { m.schema_version = "tolq.story-snapshot.v2"; }, invalid},
      {"no files", [](StorySnapshotManifest& m) { m.files.reset(); }, invalid},
      {"empty files", [](StorySnapshotManifest& m) { m.files->clear(); }, lacks},
      {"no info", [](StorySnapshotManifest& m) { m.files->erase(m.files->begin()); }, lacks},
      {"no source", [](StorySnapshotManifest& m) { m.files->pop_back(); }, lacks},
      {"ledger", put("zz/../story/ledger.json"), file("zz/../story/ledger.json")},
      {"ledger path",
       [](StorySnapshotManifest& m) {
         // Index 1 keeps the order intact, as "story/ledger.json" falls between "info.json" and
         // "story/scene/s/scene.json". The refusal can then only come from the path being outside
         // the snapshot set.
         m.files->insert(m.files->begin() + 1, {"story/ledger.json", base::DigestText("l"), 1});
       },
       file("story/ledger.json")},
      {"media",
       [](StorySnapshotManifest& m) {
         // "media.json" also sorts between its neighbours here, so order is not the reason for the
         // refusal.
         m.files->insert(m.files->begin() + 1, {"media.json", base::DigestText("l"), 1});
       },
       file("media.json")},
      {"dot segment", put("text.fountain/./x"), file("text.fountain/./x")},
      {"backslash", put("text.fountain\\x"), file("text.fountain\\x")},
      {"unordered", put("assets/a"), file("assets/a")},
      {"duplicate", put("text.fountain"), file("text.fountain")},
      {"upper-case digest", [](StorySnapshotManifest& m) { (*m.files)[0].digest = "sha256:" + std::string(64, 'A'); },
       file("info.json")},
      {"short digest", [](StorySnapshotManifest& m) { (*m.files)[0].digest.pop_back(); }, file("info.json")},
      {"negative size", [](StorySnapshotManifest& m) { (*m.files)[0].size = -1; }, file("info.json")},
  };
  for (const Case& c : cases) {
    StorySnapshotManifest m = Minimal();
    c.change(m);
    coretest::ExpectConformance(m.Validate(), c.want, c.name);
  }
}

TEST(SnapshotManifestTest, StoredFormAndDecoding) {
  StorySnapshotManifest m;
  m.schema_version = "tolq.story-snapshot.v1";
  // Without "text.fountain" this manifest would fail Validate, yet it encodes and decodes
  // unchanged.
  m.files = std::vector<StorySnapshotFile>{{"info.json", "sha256:" + std::string(64, '0'), 7}};
  EXPECT_EQ(*encodeStorySnapshotManifest(m),
            R"({"schemaVersion":"tolq.story-snapshot.v1","files":[{"path":"info.json","digest":"sha256:)" +
                std::string(64, '0') + R"(","size":7}]})");
  StorySnapshotManifest absent;
  absent.schema_version = "tolq.story-snapshot.v1";
  EXPECT_EQ(*encodeStorySnapshotManifest(absent), R"({"schemaVersion":"tolq.story-snapshot.v1","files":[]})");

  base::Result<StorySnapshotManifest> back = decodeStorySnapshotManifest(*encodeStorySnapshotManifest(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);
  // A null or missing list decodes as absent, which Validate refuses.
  for (const char* text : {R"({"schemaVersion":"tolq.story-snapshot.v1","files":null})",
                           R"({"schemaVersion":"tolq.story-snapshot.v1"})"}) {
    base::Result<StorySnapshotManifest> d = decodeStorySnapshotManifest(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_FALSE(d->files.has_value()) << text;
    EXPECT_EQ(d->Validate().message(), "tolq: document does not conform: invalid story snapshot manifest");
  }
  // Decoding does not check the schema value, so "a" is not what fails here: the first text
  // repeats a member and the second has text after the closing brace.
  EXPECT_FALSE(decodeStorySnapshotManifest(R"({"schemaVersion":"a","schemaVersion":"b","files":[]})").ok());
  EXPECT_FALSE(decodeStorySnapshotManifest(R"({"schemaVersion":"a","files":[]} x)").ok());
}

// A manifest of many files is encoded in parts and joined: the bytes and the
// first failure must be Marshal's whatever the number of files, wherever a
// part ends, and wherever an unencodable path lies.
TEST(SnapshotManifestTest, LargeManifestsEncodeAsMarshalDoes) {
  auto manifest = [](size_t n) {
    StorySnapshotManifest m;
    m.schema_version = "tolq.story-snapshot.v1";
    m.files.emplace();
    for (size_t i = 0; i < n; ++i) {
      // Paths needing escapes and multi-byte characters among plain ones.
      std::string path =
          base::Sprintf("story/scene/s%06d/\u00e9\"%s.json", static_cast<int>(i), i % 7 == 0 ? "\t" : "");
      m.files->push_back({path, base::DigestText(path), static_cast<int64_t>(i * 37)});
    }
    return m;
  };
  // Encoding in parts starts at 1024 files, twice the part size of 512. So 1023 goes straight to
  // Marshal, 1024 makes two full parts, 1025 adds a third part of one file, 1536 makes three full
  // parts, and 5000 makes ten, the last holding 392.
  for (size_t n : {0, 1, 1023, 1024, 1025, 1536, 5000}) {
    const StorySnapshotManifest m = manifest(n);
    base::Result<std::string> want = jsonx::Marshal(m);
    base::Result<std::string> got = encodeStorySnapshotManifest(m);
    ASSERT_TRUE(want.ok() && got.ok()) << n;
    EXPECT_EQ(*got, *want) << n;
  }
  struct Case {
    const char* name;
    std::vector<size_t> broken;  // files whose path is not valid UTF-8
    bool schema = false;         // the schema version is not valid UTF-8 either
  };
  // Part 0 holds files 0 to 511. In "two parts", file 3000 is in part 5 and file 700 in part 1, so
  // 700 must be reported. In "one part twice", both are in part 2 (1024 to 1535), and 1400 comes
  // first.
  const Case cases[] = {
      {"first file", {0}},
      {"last of a part", {511}},
      {"first of a part", {512}},
      {"last file", {4999}},
      {"two parts", {3000, 700}},
      {"one part twice", {1500, 1400}},
      {"schema before files", {10}, true},
  };
  for (const Case& c : cases) {
    StorySnapshotManifest m = manifest(5000);
    // The byte 0xFF cannot occur in UTF-8. The index after it makes each broken path's ending
    // different.
    for (size_t i : c.broken) (*m.files)[i].path += "\xff" + std::to_string(i);
    if (c.schema) m.schema_version += "\xfe";
    base::Result<std::string> want = jsonx::Marshal(m);
    base::Result<std::string> got = encodeStorySnapshotManifest(m);
    ASSERT_FALSE(want.ok()) << c.name;
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), want.error().message()) << c.name;
  }
}

}  // namespace
}  // namespace tolq
