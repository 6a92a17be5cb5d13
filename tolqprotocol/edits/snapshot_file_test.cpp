// Reading one file of a committed snapshot, proven against its entry.
#include "tolqprotocol/edits/snapshot_file.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/history/snapshot_read.h"

namespace tolq {
namespace {

// The manifest under test comes from the package's own history: import commits a snapshot, the
// last ledger change names its path and digest, and the manifest read from there feeds every call
// below.
TEST(SnapshotFileBytesTest, ReadsTheEntryAndRefusesAnotherSizeOrDigest) {
  editstest::Package pkg;
  ASSERT_TRUE(pkg.import().ok());
  const LedgerChange head = pkg.ReadLedger().changes.back();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
      readStorySnapshotManifestLocked(base::Background(), pkg.root(), nullptr, head.snapshot.path, head.snapshot.digest);
  ASSERT_TRUE(m.ok()) << m.error().message();
  base::Result<std::string> index = snapshotFileBytes(pkg.root(), **m, "story/story.json");
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(*index, pkg.ReadFile("story/story.json"));

  // The whole message is compared, so the sentinel's text and the wrapped reason both have to stay
  // as they are.
  base::Result<std::string> absent = snapshotFileBytes(pkg.root(), **m, "story/nowhere.json");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(base::Is(absent.error(), ErrNotConform()));
  EXPECT_EQ(absent.error().message(), "tolq: document does not conform: historical split appearance absent from manifest");

  // Only the size is raised, by one byte, and the digest still matches the stored file. The
  // refusal here therefore rests on the size comparison alone.
  StorySnapshotManifest longer = **m;
  for (StorySnapshotFile& f : *longer.files) {
    if (f.path == "story/story.json") f.size += 1;
  }
  base::Result<std::string> differs = snapshotFileBytes(pkg.root(), longer, "story/story.json");
  ASSERT_FALSE(differs.ok());
  EXPECT_EQ(differs.error().message(),
            "tolq: document does not conform: historical split appearance blob differs from manifest");
}

}  // namespace
}  // namespace tolq
