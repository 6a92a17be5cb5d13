/*
 * Exercises the activity pages against real packages built by the transaction test helpers. The
 * fixture commits a short history of three changes, which the paging and restore tests read back,
 * and the restore test adds a fourth. Separate tests cover refused arguments, packages without
 * history, the mapping from paths to document kinds and the number of manifests decoded for a page
 * deep in a long ledger.
 */
#include "tolqprotocol/transaction/activity.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/restore.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::ChangeID;
using txntest::Template;

const std::string kEvent = "story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json";

// Commits files as change n. It returns void because ASSERT_TRUE needs that; a failed assertion
// leaves only this helper, and the calling test carries on.
void Commit(const txntest::Package& pkg, uint64_t n, const std::map<std::string, std::string>& files,
            std::optional<LedgerAction> action = std::nullopt, std::string kind = "authoredEdit",
            StoryPrepareStep step = nullptr) {
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      base::Background(), pkg.root(), files, {}, action, 0, {}, Template(n, kind), step);
  ASSERT_TRUE(c.ok()) << c.error().message();
}

// Import, then an edit of the scene with a new event, then an edit of the
// screenplay text alone, then a restore of the import.
class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_.Import();
    // The same map serves both commits, so the second one still contains the scene and event edits
    // and differs from its parent only in the screenplay text.
    std::map<std::string, std::string> f = txntest::StoryFiles();
    f[txntest::ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
    f[kEvent] = "{}\n";
    Commit(pkg_, 2, f);
    f["text.fountain"] = "INT. KITCHEN - NIGHT\n";
    Commit(pkg_, 3, f);
  }
  txntest::Package pkg_;
};

TEST_F(ActivityTest, PagesRunNewestFirstWithKindsAndSource) {
  base::Result<StoryActivityPage> page = ReadStoryActivity(base::Background(), pkg_.root(), 0, 1);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->total, 3);
  ASSERT_EQ(page->activity.size(), 1u);
  EXPECT_EQ(page->activity[0].change_id, ChangeID(3));
  // Only text.fountain differs from the parent, and it has no place among the document kinds, so
  // the list is empty while the source flag is set.
  EXPECT_TRUE(page->activity[0].changed.empty());
  EXPECT_TRUE(page->activity[0].source_changed);

  // Offset 1 skips the newest change, and the limit of 5 is more than the two that remain.
  page = ReadStoryActivity(base::Background(), pkg_.root(), 1, 5);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->activity.size(), 2u);
  EXPECT_EQ(page->activity[0].changed, (std::vector<std::string>{"story/event", "story/scene"}));
  EXPECT_FALSE(page->activity[0].source_changed);
  EXPECT_EQ(page->activity[1].change_id, ChangeID(1));
  // The import has no parent, so every document in its snapshot counts as added.
  EXPECT_EQ(page->activity[1].changed, (std::vector<std::string>{"info", "story", "story/scene"}));
  EXPECT_TRUE(page->activity[1].source_changed);

  // The entry has no parent, restored change or decision, so those three keys must be absent from
  // the text.
  base::Result<std::string> json = jsonx::Marshal(page->activity[1]);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\"seq\":" + std::to_string(page->activity[1].seq) + ",\"changeId\":\"" + ChangeID(1) +
                       "\",\"at\":\"2026-01-02T03:04:05Z\",\"kind\":\"import\",\"actor\":\"ana\",\"changed\":[\"info\","
                       "\"story\",\"story/scene\"],\"sourceChanged\":true}");

  // An offset equal to the total is a valid request for an empty page; the list is still written
  // as [].
  page = ReadStoryActivity(base::Background(), pkg_.root(), 3, 2);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_TRUE(page->activity.empty());
  EXPECT_EQ(page->total, 3);
  json = jsonx::Marshal(*page);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\"activity\":[],\"total\":3,\"offset\":3,\"limit\":2}");
}

TEST_F(ActivityTest, ARestoreCarriesItsDecisionAndSource) {
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // The token from the preview is handed to the commit, which takes change 1 as the state to
  // return to.
  ASSERT_TRUE(CommitStoryRestoreChoice(base::Background(), pkg_.root(), p->Token(), "zarnud", "2026-02-03T04:05:06Z",
                                       ChangeID(4))
                  .ok());
  base::Result<StoryActivityPage> page = ReadStoryActivity(base::Background(), pkg_.root(), 0, 1);
  ASSERT_TRUE(page.ok()) << page.error().message();
  const StoryActivity& a = page->activity[0];
  EXPECT_EQ(a.kind, "restore");
  EXPECT_EQ(a.restored_from_seq, 1);
  ASSERT_TRUE(a.decision.has_value());
  // The restore's action comes directly before its change in the sequence, hence a.seq - 1.
  EXPECT_EQ(*a.decision, (StoryActivityDecision{a.seq - 1, "zarnud", "person", "restore", "change", ChangeID(1)}));
  // The comparison is with change 3, the parent, not with the import: the scene goes back to its
  // old content and the added event disappears.
  EXPECT_EQ(a.changed, (std::vector<std::string>{"story/event", "story/scene"}));
  EXPECT_TRUE(a.source_changed);
}

TEST(ActivityErrorsTest, BadPagingIsRefusedBeforeThePackageIsRead) {
  // One pair breaks the limit and the other the offset. The path does not exist, so a read made
  // first would have produced the no-activity error instead of this message.
  for (auto [offset, limit] : {std::pair<int64_t, int64_t>{0, 0}, {-1, 1}}) {
    base::Result<StoryActivityPage> page = ReadStoryActivity(base::Background(), "/nonexistent/package", offset, limit);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message(),
              "tolq: document does not conform: activity offset must be zero or more and limit one or more");
  }
  // One package was never imported into and the other directory is missing; both must give the
  // same error.
  txntest::Package empty;
  for (const std::string& root : {empty.root(), empty.root() + "/missing"}) {
    base::Result<StoryActivityPage> page = ReadStoryActivity(base::Background(), root, 0, 1);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(base::Is(page.error(), ErrNoCommittedActivity())) << page.error().message();
  }
}

TEST(ActivityKindsTest, DocumentKindsOfPaths) {
  EXPECT_EQ(documentKindOf("story/scene-source.json"), "story/scene-source");
  EXPECT_EQ(documentKindOf("story/reference/ref_01ARZ3NDEKTSV4RRFFQ69G5FAV.json"), "story/reference");
  EXPECT_EQ(documentKindOf("story/reference/x/ref_01ARZ3NDEKTSV4RRFFQ69G5FAV.json"), std::nullopt);
  EXPECT_EQ(
      documentKindOf("story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/audio/take_01ARZ3NDEKTSV4RRFFQ69G5FAY.json"),
      "story/voice-take");
  EXPECT_EQ(documentKindOf("assets/visual/character/character_01ARZ3NDEKTSV4RRFFQ69G5FAY/designs/"
                           "design_01ARZ3NDEKTSV4RRFFQ69G5FAY/selection.json"),
            "assets/visual-design-selection");
  EXPECT_EQ(documentKindOf("assets/audio/rain.wav"), std::nullopt);
}

// A page deep in a long ledger reads the manifests of its own entries
// only, not those of the changes before it.
TEST(ActivityCostTest, ADeepPageDecodesAtMostTwoManifestsPerEntry) {
  txntest::Package pkg;
  pkg.Import();
  Ledger ledger = pkg.ReadLedger();
  // A copy, not a reference, because the push_back calls below may move the vector's elements.
  const LedgerChange first = ledger.changes[0];
  for (int64_t n = 2; n <= 10000; ++n) {
    LedgerChange c = first;
    // Sequence numbers run on without gaps and each change names the one before it, so every
    // parent lookup succeeds. All the changes share the import's snapshot.
    c.seq = first.seq + n - 1;
    c.id = ChangeID(static_cast<uint64_t>(n));
    c.kind = "authoredEdit";
    c.parent_seq = c.seq - 1;
    ledger.changes.push_back(c);
  }
  base::Result<std::string> bytes = jsonx::Marshal(ledger);
  ASSERT_TRUE(bytes.ok());
  // The long ledger is written straight to the file, which spares the test 9999 real commits.
  pkg.Write("story/ledger.json", *bytes);
  StoryCostRecord record;
  InstallStoryCostRecord(&record);
  base::Result<StoryActivityPage> page = ReadStoryActivity(base::Background(), pkg.root(), 9800, 50);
  // Uninstalled before the next assertion, which could return early and leave the counters
  // pointing at a dead local.
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->activity.size(), 50u);
  // Of 10000 changes the first 9800 are skipped, so the walk starts at position 10000 - 9800 - 1 =
  // 199, which holds the change numbered 200.
  EXPECT_EQ(page->activity[0].change_id, ChangeID(200));
  // Two manifests for each of the 50 entries plus one more allow at most 101 decodes, however many
  // newer changes were skipped.
  EXPECT_LE(record.Count(StoryCost::kManifestDecode), 1 + 2 * 50);
}

}  // namespace
}  // namespace tolq
