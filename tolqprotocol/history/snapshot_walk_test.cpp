#include "tolqprotocol/history/snapshot_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

StorySnapshotManifest manifestOf(int n, const std::string& branch = "") {
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files = std::vector<StorySnapshotFile>{
      {"info.json", base::DigestText("info"), 4},
      {"story/chain" + branch + ".json", base::DigestText(branch + std::to_string(n)), n},
      {"text.fountain", base::DigestText("text"), 4},
  };
  return m;
}

std::string bytesOf(const StorySnapshotManifest& m) { return jsonx::Marshal(m).value(); }
std::string digestOf(const StorySnapshotManifest& m) { return base::DigestText(bytesOf(m)); }

// A history/ of stored snapshots, and the digests a resolution of each
// stored one gives.
class SnapshotWalkTest : public ::testing::Test {
 protected:
  const std::string& root() const { return dir_.path(); }

  std::string full(const StorySnapshotManifest& m) {
    EXPECT_FALSE(writeHistoryObject(root(), HistoryObjectKind::kSnapshot, digestOf(m), bytesOf(m), nullptr));
    stored_.push_back(digestOf(m));
    return digestOf(m);
  }

  std::string record(const StorySnapshotManifest& base, const StorySnapshotManifest& target) {
    StorySnapshotDelta d = computeSnapshotDelta(digestOf(target), digestOf(base), base, target);
    const std::string bytes = jsonx::Marshal(d).value();
    const std::string rel = snapshotDeltaRecordPath(d.target, bytes);
    historytest::PutFile(root(), rel, bytes);
    stored_.push_back(digestOf(target));
    return rel;
  }

  // What the walk visits, by digest, with the manifests' bytes.
  std::map<std::string, std::string> walked() {
    std::map<std::string, std::string> out;
    base::Error err = walkStoredSnapshots(base::Background(), root(), [&](std::string_view d, const auto& m) {
      EXPECT_EQ(out.count(std::string(d)), 0u) << "visited twice: " << d;
      out[std::string(d)] = bytesOf(m);
      return true;
    });
    EXPECT_FALSE(err) << err.message();
    return out;
  }

  // What resolving each stored digest one by one gives, by digest.
  std::map<std::string, std::string> resolved() {
    std::map<std::string, std::string> out;
    for (const std::string& d : stored_) {
      base::Result<ResolvedSnapshot> r = resolveSnapshot(base::Background(), root(), d, nullptr);
      if (r.ok() && decodeStorySnapshotManifest(r->data).ok()) out[d] = r->data;
    }
    return out;
  }

  base::ScopedTempDir dir_;
  std::vector<std::string> stored_;
};

TEST_F(SnapshotWalkTest, VisitsWhatAResolutionReadsEachOnce) {
  // A chain of 33 records above a full copy (the last two past the depth
  // limit), a branch of two records on its tenth level, a record whose
  // base is not stored, one whose bytes were changed after it was named,
  // and a full copy whose bytes are not its digest's.
  std::vector<StorySnapshotManifest> chain;
  for (int i = 0; i <= 33; ++i) {
    chain.push_back(manifestOf(i));
    if (i == 0) {
      full(chain[0]);
    } else {
      record(chain[i - 1], chain[i]);
    }
  }
  record(chain[10], manifestOf(1, "-branch"));
  record(manifestOf(1, "-branch"), manifestOf(2, "-branch"));
  record(manifestOf(0, "-lost"), manifestOf(1, "-lost"));
  const std::string tampered = record(chain[3], manifestOf(1, "-tampered"));
  historytest::PutFile(root(), tampered, "{}");
  const StorySnapshotManifest bad = manifestOf(7, "-bad");
  historytest::PutFile(root(), historyObjectPath(HistoryObjectKind::kSnapshot, digestOf(bad)), "{\"x\":1}");
  stored_.push_back(digestOf(bad));

  const std::map<std::string, std::string> want = resolved();
  EXPECT_EQ(want.size(), 34u);  // levels 0 to 31 and the branch
  EXPECT_EQ(walked(), want);
}

TEST_F(SnapshotWalkTest, EndsWhenTheVisitSaysSoAndWithItsContext) {
  full(manifestOf(0));
  record(manifestOf(0), manifestOf(1));
  record(manifestOf(1), manifestOf(2));
  int visits = 0;
  EXPECT_FALSE(
      walkStoredSnapshots(base::Background(), root(), [&](std::string_view, const auto&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);

  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  visits = 0;
  base::Error err = walkStoredSnapshots(cancelled, root(), [&](std::string_view, const auto&) { return ++visits; });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.message();
  EXPECT_EQ(visits, 0);
}

TEST_F(SnapshotWalkTest, AnEmptyHistoryHasNothingToVisit) {
  EXPECT_TRUE(walked().empty());
  fs::create_directories(root() + "/history/snapshots/sha256");
  EXPECT_TRUE(walked().empty());
}

}  // namespace
}  // namespace tolq
