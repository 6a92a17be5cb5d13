/*
 * Checks how ReadNewChanges pages through a package's activity and decides which changes are new.
 * MakeChanges writes a ledger of a chosen length, and CountingReader passes each call on to the
 * real reader while counting it, so a test can assert the reads made as well as the result. The
 * cases run from an empty cursor and a held one to cursors the ledger does not hold, a package
 * nothing was imported into, and a failing reader.
 */
#include "zarnu-tools/code/src/triggers/changes.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tools::triggers {
namespace {

// A package whose ledger holds n changes (1 the import, the rest edits
// that keep its snapshot).
void MakeChanges(const tolq::txntest::Package& pkg, int64_t n) {
  // The import makes the ledger and its first change, the template for the others, so it has to
  // come before the read.
  pkg.Import();
  tolq::Ledger ledger = pkg.ReadLedger();
  // A copy, not a reference: push_back below may reallocate the vector.
  const tolq::LedgerChange first = ledger.changes[0];
  for (int64_t i = 2; i <= n; ++i) {
    tolq::LedgerChange c = first;
    // Sequences stay consecutive and each parent is the one before: from a first seq of 1, i = 3
    // gives seq 3 with parent 2.
    c.seq = first.seq + i - 1;
    c.id = tolq::txntest::ChangeID(static_cast<uint64_t>(i));
    c.kind = "authoredEdit";
    c.parent_seq = c.seq - 1;
    ledger.changes.push_back(c);
  }
  pkg.Write("story/ledger.json", *jsonx::Marshal(ledger));
}

// The real page reader, counting its calls.
struct CountingReader {
  int pages = 0;
  ActivityPageReader reader() {
    // The lambda captures this, so the CountingReader must outlive the reader it hands out.
    return [this](const base::Context& ctx, const std::string& root, int64_t offset, int64_t limit) {
      ++pages;
      EXPECT_EQ(limit, 100);
      return tolq::ReadStoryActivity(ctx, root, offset, limit);
    };
  }
};

TEST(ReadNewChangesTest, TwoHundredFiftyChangesComeInThreePagesOldestFirst) {
  tolq::txntest::Package pkg;
  MakeChanges(pkg, 250);
  CountingReader counter;
  base::Result<NewChanges> n = ReadNewChanges(base::Background(), pkg.root(), Cursor{}, counter.reader());
  ASSERT_TRUE(n.ok()) << n.error().message();
  // 250 changes at 100 a page come as 100, 100 and 50.
  EXPECT_EQ(counter.pages, 3);
  ASSERT_EQ(n->changes.size(), 250u);
  for (size_t i = 0; i < n->changes.size(); ++i) ASSERT_EQ(n->changes[i].seq, static_cast<int64_t>(i + 1));
  EXPECT_EQ(n->cursor, (Cursor{250, tolq::txntest::ChangeID(250)}));
}

TEST(ReadNewChangesTest, ACursorReadsOnlyWhatFollowsIt) {
  tolq::txntest::Package pkg;
  MakeChanges(pkg, 12);
  CountingReader counter;
  base::Result<NewChanges> n =
      ReadNewChanges(base::Background(), pkg.root(), Cursor{9, tolq::txntest::ChangeID(9)}, counter.reader());
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(counter.pages, 1);
  ASSERT_EQ(n->changes.size(), 3u);
  EXPECT_EQ(n->changes.front().seq, 10);
  EXPECT_EQ(n->cursor, (Cursor{12, tolq::txntest::ChangeID(12)}));

  base::Result<NewChanges> none = ReadNewChanges(base::Background(), pkg.root(), n->cursor);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->changes.empty());
  EXPECT_EQ(none->cursor, n->cursor);
}

TEST(ReadNewChangesTest, ACursorTheLedgerNoLongerHoldsReturnsEveryChange) {
  tolq::txntest::Package pkg;
  MakeChanges(pkg, 8);
  // Sequence 7 exists but under another id; sequence 40 lies past the newest change, 8.
  for (const Cursor& stale : {Cursor{7, "change_OTHER"}, Cursor{40, tolq::txntest::ChangeID(40)}}) {
    base::Result<NewChanges> n = ReadNewChanges(base::Background(), pkg.root(), stale);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(n->changes.size(), 8u) << stale.change_id;
    EXPECT_EQ(n->cursor, (Cursor{8, tolq::txntest::ChangeID(8)}));
  }
}

TEST(ReadNewChangesTest, APackageWithoutActivityGivesNothingAndKeepsTheCursor) {
  tolq::txntest::Package pkg;
  // A non-empty cursor, so that a reset to {0, ""} would show.
  const Cursor cursor{3, "change_X"};
  base::Result<NewChanges> n = ReadNewChanges(base::Background(), pkg.root(), cursor);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_TRUE(n->changes.empty());
  EXPECT_EQ(n->cursor, cursor);

  ActivityPageReader broken = [](const base::Context&, const std::string&, int64_t,
                                 int64_t) -> base::Result<tolq::StoryActivityPage> {
    return base::Errorf("disk gone");
  };
  base::Result<NewChanges> failed = ReadNewChanges(base::Background(), pkg.root(), cursor, broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "read story activity: disk gone");
}

}  // namespace
}  // namespace tools::triggers
