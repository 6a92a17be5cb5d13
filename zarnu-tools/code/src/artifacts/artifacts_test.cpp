/*
 * Exercises the store against real temporary folders, checking exact file bytes, permissions,
 * error messages and listing order. Most tests start from the result built by journeyResult and
 * change one thing, so a failure points at a single rule. A base::Error is true when it holds a
 * failure, so EXPECT_FALSE around a store call means that the call succeeded.
 */
#include "zarnu-tools/code/src/artifacts/artifacts.h"

#include <sys/stat.h>

#include <fstream>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "gtest/gtest.h"

namespace tools::artifacts {
namespace {

// A result that passes Validate. The id goes into both EntityID and OutputPath, so an id
// containing ".." spoils both. RunAt carries half a second so that the fraction in the stored time
// is covered.
Result journeyResult(std::string id = "char_a") {
  Result r;
  r.Kind = "character-journey";
  r.EntityType = "character";
  r.EntityID = id;
  r.OutputPath = "analysis/character-journey/" + id + "/character-journey.json";
  r.Envelope = R"({"a":1})";
  r.Model = "m1";
  r.RunAt = base::Time{1700000000, 500000000, 0};
  return r;
}

// Writes past the store, to plant files that PutResult would not produce.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs Validate through KeyForResult, so one table covers both the accepted keys and the refusals.
TEST(ArtifactsTest, ValidateAndKeyCases) {
  struct Case {
    const char* name;
    // A plain function pointer, so the edits are lambdas without captures; they work on a fresh
    // journeyResult and cannot affect one another.
    void (*edit)(Result&);
    std::string prefix;
    std::string want;  // the key, or "error: " + the message
  };
  const std::string p = PrefixForJob("character-journey");
  const Case cases[] = {
      {"with entity", [](Result&) {}, p,
       "analysis-artifacts/character-journey/character-journey/character/char_a.json"},
      {"without entity", [](Result& r) { r.EntityID = r.EntityType = ""; }, p,
       "analysis-artifacts/character-journey/character-journey.json"},
      {"two-byte envelope", [](Result& r) { r.Envelope = "{}"; }, p,
       "analysis-artifacts/character-journey/character-journey/character/char_a.json"},
      {"null envelope", [](Result& r) { r.Envelope = "null"; }, p,
       "analysis-artifacts/character-journey/character-journey/character/char_a.json"},
      {"no prefix", [](Result&) {}, "", "error: artifact prefix required"},
      {"no kind", [](Result& r) { r.Kind = ""; }, p, "error: result kind required"},
      {"no output path", [](Result& r) { r.OutputPath = ""; }, p, "error: result output path required"},
      {"no envelope", [](Result& r) { r.Envelope = ""; }, p, "error: result envelope required"},
      {"array envelope", [](Result& r) { r.Envelope = "[1]"; }, p, "error: decode result envelope: "},
      {"no entity type", [](Result& r) { r.EntityType = ""; }, p, "error: result entity type required"},
      {"absolute output", [](Result& r) { r.OutputPath = "/etc/x.json"; }, p,
       "error: result output path \"/etc/x.json\" leaves the package"},
      {"dotdot output", [](Result& r) { r.OutputPath = "analysis/../../x.json"; }, p,
       "error: result output path \"analysis/../../x.json\" leaves the package"},
      {"dotdot entity", [](Result& r) { r.EntityID = "../x"; }, p,
       "error: result entity id \"../x\" is not one path segment"},
      {"backslash entity", [](Result& r) { r.EntityID = "a\\b"; }, p,
       "error: result entity id \"a\\\\b\" is not one path segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = journeyResult();
    c.edit(r);
    base::Result<Key> key = KeyForResult(c.prefix, r);
    std::string got = key.ok() ? *key : "error: " + key.error().message();
    // This message ends in the JSON decoder's own text, so only its beginning is compared; the
    // other rows must match in full.
    if (std::string(c.name) == "array envelope") {
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Pins the file format byte for byte, since a change to member names, order or indent would alter
// what is on disk.
TEST(ArtifactsTest, StoredFileBytes) {
  base::ScopedTempDir dir;
  FSStore store = NewFSStore(dir.path());
  Result r = journeyResult();
  // The offset of 7200 seconds makes the local time 00:13:20 on the next day, yet the file must
  // show 22:13:20.5Z, the same instant in UTC.
  r.RunAt = base::WithOffset(r.RunAt, 7200);  // written in UTC whatever the offset
  ASSERT_FALSE(store.PutResult(base::Background(), "k/a.json", r));
  // This result has no InputDigest, so inputDigest is missing from the text rather than written as
  // an empty string.
  EXPECT_EQ(*base::ReadFile(dir.path() + "/k/a.json"),
            "{\n"
            "  \"kind\": \"character-journey\",\n"
            "  \"entityType\": \"character\",\n"
            "  \"entityId\": \"char_a\",\n"
            "  \"outputPath\": \"analysis/character-journey/char_a/character-journey.json\",\n"
            "  \"envelope\": \"eyJhIjoxfQ==\",\n"
            "  \"model\": \"m1\",\n"
            "  \"runAt\": \"2023-11-14T22:13:20.5Z\"\n"
            "}");
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/k/a.json").c_str(), &st), 0);
  // The mask 0777 strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/k").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The opposite case for optional members: entityType, entityId and model are empty and drop out,
  // inputDigest appears, and a time with zero nanoseconds is written without a fraction.
  Result whole;
  whole.Kind = "premise";
  whole.OutputPath = "p.json";
  whole.Envelope = "{}";
  whole.RunAt = base::Time{1700000000, 0, 0};
  whole.InputDigest = "ab";
  ASSERT_FALSE(store.PutResult(base::Background(), "p.json", whole));
  EXPECT_EQ(*base::ReadFile(dir.path() + "/p.json"),
            "{\n  \"kind\": \"premise\",\n  \"outputPath\": \"p.json\",\n  \"envelope\": \"e30=\",\n"
            "  \"runAt\": \"2023-11-14T22:13:20Z\",\n  \"inputDigest\": \"ab\"\n}");
  base::Result<Result> back = store.GetResult(base::Background(), "p.json");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(SameResult(*back, whole));
  // The digest covers the envelope bytes alone, so kind, model or run time do not affect it.
  EXPECT_EQ(journeyResult().Digest(), "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
}

TEST(ArtifactsTest, PutIsWriteOnceAndReplaceReplaces) {
  base::ScopedTempDir dir;
  FSStore store = NewFSStore(dir.path());
  const auto ctx = base::Background();
  Result r = journeyResult();
  ASSERT_FALSE(store.PutResult(ctx, "a.json", r));
  {
    // Stands in for the file system within this block only and counts the calls. Both methods must
    // succeed with no write, chmod or mkdir, which shows that an equal result ends the call before
    // the disk is changed.
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    EXPECT_FALSE(store.PutResult(ctx, "a.json", r));
    EXPECT_FALSE(store.ReplaceResult(ctx, "a.json", r));
    EXPECT_EQ(fs.Calls(base::FsOp::kWrite), 0);
    EXPECT_EQ(fs.Calls(base::FsOp::kChmod), 0);
    EXPECT_EQ(fs.Calls(base::FsOp::kMkdir), 0);
  }
  Result later = r;
  // Moves the time from .5 seconds to the full second; that difference alone makes it another
  // result.
  later.RunAt.nanos = 0;
  base::Error err = store.PutResult(ctx, "a.json", later);
  EXPECT_TRUE(base::Is(err, ErrArtifactConflict()));
  EXPECT_EQ(err.message(), "FSStore.PutResult a.json: artifact conflict");
  Result stale = r;
  // The input digest takes part in the comparison too, so the same envelope made from other inputs
  // is a conflict.
  stale.InputDigest = "old";
  EXPECT_TRUE(base::Is(store.PutResult(ctx, "a.json", stale), ErrArtifactConflict()));

  ASSERT_FALSE(store.ReplaceResult(ctx, "a.json", later));
  base::Result<Result> got = store.GetResult(ctx, "a.json");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(SameResult(*got, later));
  // After the replacement the first result is the one that differs, so storing it again is now
  // refused.
  EXPECT_TRUE(base::Is(store.PutResult(ctx, "a.json", r), ErrArtifactConflict()));
}

// Covers absent and damaged files, then the order of the checks that come before a write.
TEST(ArtifactsTest, UnreadableCountsAsAbsent) {
  base::ScopedTempDir dir;
  FSStore store = NewFSStore(dir.path());
  const auto ctx = base::Background();
  base::Result<Result> none = store.GetResult(ctx, "a.json");
  EXPECT_EQ(none.error().message(), "FSStore.GetResult a.json: artifact not found");
  // The text stops inside a member name, so decoding fails. The error still matches
  // ErrArtifactNotFound, but its message adds "unreadable artifact".
  writeText(dir.path() + "/a.json", "{\"kind\": \"x\", \"env");  // a torn write
  base::Result<Result> torn = store.GetResult(ctx, "a.json");
  EXPECT_TRUE(base::Is(torn.error(), ErrArtifactNotFound()));
  EXPECT_EQ(torn.error().message(), "FSStore.GetResult a.json: unreadable artifact: artifact not found");
  // Even the write-once method may write here, because a damaged file does not count as a stored
  // result.
  ASSERT_FALSE(store.PutResult(ctx, "a.json", journeyResult()));
  EXPECT_TRUE(store.GetResult(ctx, "a.json").ok());

  // Cancellation is tested ahead of the lookup, so the message is about the context even though
  // a.json is now readable.
  auto [done, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_EQ(store.GetResult(done, "a.json").error().message(), "FSStore.GetResult: context canceled");
  EXPECT_EQ(store.PutResult(done, "a.json", journeyResult()).message(), "FSStore.PutResult: context canceled");
  EXPECT_EQ(store.PutResult(ctx, "", journeyResult()).message(), "FSStore.PutResult: artifact key required");
  Result bad = journeyResult();
  bad.Kind = "";
  EXPECT_EQ(store.PutResult(ctx, "b.json", bad).message(), "FSStore.PutResult: result kind required");
}

TEST(ArtifactsTest, ListingOrderAndSkips) {
  base::ScopedTempDir dir;
  FSStore store = NewFSStore(dir.path());
  const auto ctx = base::Background();
  const Prefix p = PrefixForJob("character-journey");
  // Nothing has been stored, so the prefix folder does not exist; the listing is empty and not an
  // error.
  EXPECT_TRUE(store.ListResults(ctx, p)->empty());
  // Stored out of order on purpose, so the sorted listing cannot come from the order of writing.
  for (const char* id : {"zed", "amy", "bob"}) {
    Result r = journeyResult(id);
    ASSERT_FALSE(store.PutResult(ctx, *KeyForResult(p, r), r));
  }
  // Without an entity its key ends in "character-journey.json", a file beside the
  // "character-journey" folder that holds the others.
  Result whole = journeyResult();
  whole.EntityID = whole.EntityType = "";
  ASSERT_FALSE(store.PutResult(ctx, *KeyForResult(p, whole), whole));
  // The two strays are skipped at different points: broken.json has the right ending but fails to
  // decode, while notes.txt is passed over by its name.
  writeText(dir.path() + "/" + p + "character-journey/character/broken.json", "nope");
  writeText(dir.path() + "/" + p + "character-journey/character/notes.txt", "x");
  base::Result<std::vector<Ref>> refs = store.ListResults(ctx, p);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  std::vector<std::string> keys;
  for (const Ref& r : *refs) keys.push_back(r.Key);
  // The folder's contents come before the file beside it, because "character-journey" sorts ahead
  // of "character-journey.json".
  EXPECT_EQ(keys, (std::vector<std::string>{
                      p + "character-journey/character/amy.json",
                      p + "character-journey/character/bob.json",
                      p + "character-journey/character/zed.json",
                      p + "character-journey.json",
                  }));
  EXPECT_EQ((*refs)[0].EntityID, "amy");
  EXPECT_EQ((*refs)[0].EntityType, "character");
  EXPECT_EQ((*refs)[0].OutputPath, "analysis/character-journey/amy/character-journey.json");
}

TEST(ArtifactsTest, KeysThatLeaveTheRootAreRefused) {
  base::ScopedTempDir dir;
  // The root is one level below the temporary folder, so a key that climbed out would land where
  // the test can look for it.
  FSStore store = NewFSStore(dir.path() + "/store");
  const auto ctx = base::Background();
  Result r = journeyResult("../x");
  // Validate checks the output path before the entity id, so the path built from "../x" is
  // replaced to let the id check be reached.
  r.OutputPath = "analysis/x.json";
  EXPECT_EQ(store.PutResult(ctx, "k.json", r).message(),
            "FSStore.PutResult: result entity id \"../x\" is not one path segment");
  EXPECT_EQ(KeyForResult(PrefixForJob("j"), r).error().message(), "result entity id \"../x\" is not one path segment");
  // One climbs directly, one climbs after entering a folder, and one is absolute.
  for (const char* key : {"../x.json", "a/../../x.json", "/tmp/x.json"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.PutResult(ctx, key, journeyResult()).message(),
              std::string("FSStore: key \"") + key + "\" leaves the store root");
    EXPECT_FALSE(store.GetResult(ctx, key).ok());
  }
  EXPECT_EQ(store.ListResults(ctx, "../").error().message(), "FSStore: key \"../\" leaves the store root");
  // From the root dir/store, both relative keys would resolve to dir/x.json; its absence shows
  // that the refusal came before any write.
  EXPECT_FALSE(base::Fs().Lstat(dir.path() + "/x.json").ok());
  // Dots inside a longer segment are not a parent reference, so this path is accepted.
  EXPECT_FALSE(CheckOutputPath("analysis/a..b/x.json"));
}

}  // namespace
}  // namespace tools::artifacts
