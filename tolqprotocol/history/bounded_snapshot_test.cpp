/*
 * Checks the byte limits at their exact edges, and which error wins when a document is refused.
 * The read tests write files to a temporary folder, one of them resized by a second thread during
 * the reads. The encoding tests build documents slightly too small with LongFiles, let PadTo
 * lengthen paths until the encoding hits the budget to the byte, and then go one byte over.
 * Sentence reduces an error to the text that is compared.
 */
#include "tolqprotocol/history/bounded_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

using coretest::Sentence;

namespace fs = std::filesystem;

std::string Digest(int64_t n) { return base::DigestText(std::to_string(n)); }

void Put(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same 100-byte file passes with a limit of 100 and is refused with 99, which pins the
// comparison as "greater than".
TEST(BoundedReadTest, LimitIsInclusive) {
  base::ScopedTempDir dir;
  Put(dir.path() + "/history/x.json", std::string(100, 'x'));
  base::Result<std::string> at = boundedSnapshotRead(dir.path(), "history/x.json", 100);
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ(at->size(), 100u);
  base::Result<std::string> under = boundedSnapshotRead(dir.path(), "history/x.json", 99);
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(Sentence(under.error()), "delta byte limit");
}

TEST(BoundedReadTest, ThePackageReadersRefusalsPassUnchanged) {
  base::ScopedTempDir dir;
  Put(dir.path() + "/history/real.json", "{}");
  fs::create_symlink(dir.path() + "/history/real.json", dir.path() + "/history/link.json");
  // The limit of 10 plays no part in these refusals: the linked file has 2 bytes, and the other
  // two paths fail before a size is known.
  EXPECT_EQ(Sentence(boundedSnapshotRead(dir.path(), "history/none.json", 10).error()),
            "missing package file history/none.json");
  EXPECT_EQ(Sentence(boundedSnapshotRead(dir.path(), "history/link.json", 10).error()),
            "non-regular package path history/link.json");
  EXPECT_EQ(Sentence(boundedSnapshotRead(dir.path(), "history/../x", 10).error()),
            "invalid package path \"history/../x\"");
}

// A file whose size another thread keeps switching between two values:
// within a bounded number of reads one sees the size change between the
// status query and the read.
TEST(BoundedReadTest, AFileThatChangesSizeWhileReadIsRefused) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/history/grow.json";
  Put(path, std::string(1 << 20, 'g'));
  std::atomic<bool> stop{false};
  std::thread resizer([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Switches between 524,288 and 1,048,576 bytes without a pause, so that a resize can fall
    // between the size query and the end of the read.
    for (int i = 0; !stop.load(); ++i) ASSERT_EQ(::ftruncate(fd, i % 2 == 0 ? 1 << 19 : 1 << 20), 0);
    ::close(fd);
  });
  bool seen = false;
  for (int attempt = 0; attempt < 2000 && !seen; ++attempt) {
    // The limit of 2,097,152 lies above both sizes, so a refusal cannot come from the byte limit.
    base::Result<std::string> r = boundedSnapshotRead(dir.path(), "history/grow.json", 1 << 21);
    if (!r.ok()) {
      EXPECT_EQ(Sentence(r.error()), "delta file changed size during read");
      seen = true;
    }
  }
  // Must come before join, since the resizer loops until it sees the flag.
  stop = true;
  resizer.join();
  EXPECT_TRUE(seen);
}

// Wraps the files in the two entries an eligible manifest needs. info.json goes first and
// text.fountain last, which keeps the list sorted around the "story/" paths; the negative numbers
// keep their digests apart from those of LongFiles.
StorySnapshotManifest Manifest(std::vector<StorySnapshotFile> files) {
  files.insert(files.begin(), {"info.json", Digest(-1), 1});
  files.push_back({"text.fountain", Digest(-2), 2});
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files = std::move(files);
  return m;
}

int64_t Encoded(const auto& value) { return static_cast<int64_t>(jsonx::Marshal(value)->size()); }

// Files story/p<i>/xxx... whose paths are lengthened (up to 4,096 bytes
// each) until the document encodes to exactly want bytes.
template <class Doc>
void PadTo(Doc& doc, std::vector<StorySnapshotFile>& files, int64_t want) {
  int64_t missing = want - Encoded(doc);
  ASSERT_GE(missing, 0);
  for (size_t i = 0; missing > 0 && i < files.size(); ++i) {
    // info.json and text.fountain must keep their names, or the manifest would no longer be
    // eligible.
    if (!files[i].path.starts_with("story/")) continue;
    const int64_t add = std::min<int64_t>(missing, 4096 - static_cast<int64_t>(files[i].path.size()));
    // 'y' needs no escaping in JSON, so each one lengthens the encoding by exactly one byte.
    files[i].path += std::string(static_cast<size_t>(add), 'y');
    missing -= add;
  }
  // Fails if the paths ran out of room. An ASSERT in a helper leaves only the helper, so the
  // calling test still goes on.
  ASSERT_EQ(Encoded(doc), want);
}

std::vector<StorySnapshotFile> LongFiles(int n) {
  std::vector<StorySnapshotFile> files;
  // Each path starts with 13 + 3,900 = 3,913 bytes, which leaves PadTo 183 bytes per file. The
  // zero-padded number keeps the paths in sorted order.
  for (int i = 0; i < n; ++i)
    files.push_back({base::Sprintf("story/p%05d/", i) + std::string(3900, 'x'), Digest(i), i});
  return files;
}

TEST(BoundedEncodingTest, EmptyManifestIsFiftyThreeBytes) {
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files.emplace();
  // The fixed text takes 17 + 10 + 2 = 29 bytes and the quoted schema name the other 24.
  EXPECT_EQ(Encoded(m), 53);
}

TEST(BoundedEncodingTest, ManifestOfExactlySixteenMebibytes) {
  StorySnapshotManifest m = Manifest(LongFiles(4170));
  // PadTo can only add bytes, so the starting document has to be below the budget; 4,170 files
  // offer up to 763,110 bytes of padding.
  ASSERT_LT(Encoded(m), kManifestEncodingBudget);
  PadTo(m, *m.files, kManifestEncodingBudget);
  base::Result<std::string> at = boundedManifestBytes(m);
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ(static_cast<int64_t>(at->size()), kManifestEncodingBudget);
  EXPECT_TRUE(*at == *jsonx::Marshal(m));  // built entry by entry, the same bytes

  // Only one byte is missing now, and it goes to the first story path that still has room.
  PadTo(m, *m.files, kManifestEncodingBudget + 1);
  EXPECT_EQ(Sentence(boundedManifestBytes(m).error()), "delta manifest byte limit");

  StorySnapshotManifest lacking = Manifest({});
  // Removes text.fountain, the last entry, so the eligibility check refuses the manifest before
  // its size matters.
  lacking.files->pop_back();
  EXPECT_EQ(Sentence(boundedManifestBytes(lacking).error()), "story snapshot lacks source or package info");
}

TEST(BoundedEncodingTest, DeltaRecordOfExactlyOneMebibyte) {
  StorySnapshotDelta d;
  d.schema_version = std::string(kStorySnapshotDeltaSchema);
  d.target = Digest(1);
  d.base = Digest(2);
  d.upserts = LongFiles(255);
  d.removes = std::vector<std::string>{"story/zz/a.json", "story/zz/b.json"};
  PadTo(d, *d.upserts, kDeltaEncodingBudget);
  base::Result<std::string> at = boundedDeltaBytes(d);
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ(static_cast<int64_t>(at->size()), kDeltaEncodingBudget);

  (*d.removes)[1] += "c";
  // The added "c" brings the record to 1,048,577 bytes, one over the budget.
  EXPECT_EQ(Sentence(boundedDeltaBytes(d).error()), "delta record byte limit");
  // The record is still too long, so getting the validation error shows that Validate runs before
  // the measuring.
  d.base = d.target;
  EXPECT_EQ(Sentence(boundedDeltaBytes(d).error()), "invalid snapshot delta");
}

}  // namespace
}  // namespace tolq
