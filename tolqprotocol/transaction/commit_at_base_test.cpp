// The plain commit at a draft's base: a landed change, a base that moved and
// a base of 0, each leaving the package as the ledger says.
#include "tolqprotocol/transaction/commit_at_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Template;

// Starts from the standard story files and replaces only the scene's bytes, so two calls with
// different slugs differ in exactly one file and a served tree can be matched to the commit that
// wrote it.
std::map<std::string, std::string> Edited(std::string_view slug) {
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[txntest::ScenePath()] = "{\n  \"slugline\": \"" + std::string(slug) + "\"\n}\n";
  return files;
}

// Checks one landed commit from three sides: the returned change, the ledger as stored and the
// served files.
TEST(CommitAtBaseTest, CommitsTheFilesAsTheNextChange) {
  txntest::Package pkg;
  pkg.Import();
  const std::map<std::string, std::string> files = Edited("INT. KITCHEN - NIGHT");
  // The base of 1 is the import's change. Template(2, ...) supplies the id, time, kind and actor,
  // while the commit itself fills in seq, parent_seq and snapshot.
  base::Result<LedgerChange> c =
      commitExistingStoryDataAtBase(base::Background(), pkg.root(), files, {}, 1, {}, Template(2, "graphDeposit"));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 2);
  EXPECT_EQ(c->parent_seq, 1);
  // No action is handed over, so the change refers to none; the empty actions list below is the
  // ledger's side of the same rule.
  EXPECT_EQ(c->action_seq, 0);
  EXPECT_FALSE(c->snapshot.path.empty());
  const Ledger ledger = pkg.ReadLedger();
  ASSERT_EQ(ledger.changes.size(), 2u);
  // The returned change must equal the stored entry, so a caller can use the result without
  // rereading the ledger.
  EXPECT_EQ(ledger.changes[1], *c);
  EXPECT_TRUE(ledger.actions.empty());
  // The maps are compared whole, so a missing or an extra served file fails as well as wrong
  // bytes.
  EXPECT_EQ(txntest::ServedFiles(pkg.root()), files);
  EXPECT_TRUE(pkg.TransactionEntries().empty());
}

TEST(CommitAtBaseTest, RefusesAMovedOrMissingBaseAndWritesNothing) {
  txntest::Package pkg;
  pkg.Import();
  // This edit lands as change 2, which leaves a draft opened at sequence 1 one change behind the
  // head.
  ASSERT_TRUE(commitExistingStoryDataAtBase(base::Background(), pkg.root(), Edited("INT. A - DAY"), {}, 1, {},
                                            Template(2, "authoredEdit"))
                  .ok());
  // Taken after the landed edit and compared once at the end, so the one pair of snapshots covers
  // all three refusals below.
  const std::string ledger_before = pkg.LedgerBytes();
  const std::map<std::string, std::string> served_before = txntest::ServedFiles(pkg.root());

  // Another writer committed change 2 on top of the base this draft saw.
  base::Result<LedgerChange> moved = commitExistingStoryDataAtBase(
      base::Background(), pkg.root(), Edited("INT. B - DAY"), {}, 1, {}, Template(3, "graphDeposit"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(),
            "tolq: document changed since it was loaded: story draft base changed from sequence 1 to 2");
  EXPECT_TRUE(base::Is(moved.error(), ErrChanged()));

  // Both values stop at the wrapper's own base check. Without it, 0 would mean the current head,
  // here 2, and the edit would land as change 3 instead of being refused.
  for (int64_t base_seq : {0, -1}) {
    base::Result<LedgerChange> none = commitExistingStoryDataAtBase(
        base::Background(), pkg.root(), Edited("INT. C - DAY"), {}, base_seq, {}, Template(3, "graphDeposit"));
    ASSERT_FALSE(none.ok()) << base_seq;
    EXPECT_EQ(none.error().message(),
              "tolq: document does not conform: existing story transaction needs a committed v3 base");
    EXPECT_TRUE(base::Is(none.error(), ErrNotConform()));
  }
  EXPECT_EQ(pkg.LedgerBytes(), ledger_before);
  EXPECT_EQ(txntest::ServedFiles(pkg.root()), served_before);
}

// A base of 1 passes the wrapper's check for positive values, so this refusal comes from the
// general commit underneath, with the same message.
TEST(CommitAtBaseTest, APackageWithoutLedgerHasNoBase) {
  txntest::Package pkg;
  base::Result<LedgerChange> c = commitExistingStoryDataAtBase(base::Background(), pkg.root(), Edited("INT. A - DAY"),
                                                               {}, 1, {}, Template(1, "graphDeposit"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "tolq: document does not conform: existing story transaction needs a committed v3 base");
  EXPECT_EQ(pkg.LedgerBytes(), "");
}

// One process remembers the manifests its commits rebuilt; a delta record
// of the base replaced between two commits is still read and refused, and
// the refused commit writes nothing.
TEST(CommitAtBaseTest, ABaseRecordReplacedBetweenCommitsInOneProcessIsRefused) {
  txntest::Package pkg;
  pkg.Import();
  base::Result<LedgerChange> second = commitExistingStoryDataAtBase(
      base::Background(), pkg.root(), Edited("INT. A - DAY"), {}, 1, {}, Template(2, "authoredEdit"));
  ASSERT_TRUE(second.ok()) << second.error().message();
  base::Result<LedgerChange> third = commitExistingStoryDataAtBase(
      base::Background(), pkg.root(), Edited("INT. B - DAY"), {}, 2, {}, Template(3, "authoredEdit"));
  ASSERT_TRUE(third.ok()) << third.error().message();

  // A record for the third snapshot, named by its own bytes, that rebuilds
  // other bytes from the second.
  const std::string record_dir = pkg.root() + "/" + snapshotDeltaDir(third->snapshot.digest);
  // The third commit must have stored a delta record for its snapshot, or there would be nothing
  // to replace.
  ASSERT_TRUE(std::filesystem::is_directory(record_dir));
  base::Result<std::string> second_bytes =
      readHistoryObject(pkg.root(), HistoryObjectKind::kSnapshot, second->snapshot.digest);
  ASSERT_TRUE(second_bytes.ok()) << second_bytes.error().message();
  StorySnapshotManifest from, other;
  // Unmarshal returns an error, so false means the manifest was decoded.
  ASSERT_FALSE(jsonx::Unmarshal(*second_bytes, &from));
  other = from;
  for (StorySnapshotFile& f : *other.files) {
    // One byte more in the scene's size keeps the manifest well formed but changes its encoding,
    // so it no longer matches the third snapshot's digest.
    if (f.path == txntest::ScenePath()) f.size += 1;
  }
  // The delta still claims the third snapshot's digest as its target, although applying it to the
  // second yields the altered manifest.
  base::Result<std::string> forged =
      jsonx::Marshal(computeSnapshotDelta(third->snapshot.digest, second->snapshot.digest, from, other));
  ASSERT_TRUE(forged.ok());
  // Clears the genuine record first, so the forged one is the only record a reader can find.
  for (const auto& e : std::filesystem::directory_iterator(record_dir)) std::filesystem::remove(e.path());
  {
    // The path is derived from the forged bytes, so the name agrees with the content and only the
    // rebuilt manifest's digest can give it away. The inner scope closes the stream, which flushes
    // the record before the next commit reads it.
    std::ofstream out(pkg.root() + "/" + snapshotDeltaRecordPath(third->snapshot.digest, *forged), std::ios::binary);
    out << *forged;
  }
  const std::string ledger_before = pkg.LedgerBytes();
  const std::map<std::string, std::string> served_before = txntest::ServedFiles(pkg.root());

  // Base 3 is the current head, so the commit is not refused as moved; it has to go through the
  // third snapshot's manifest, whose record was just replaced.
  base::Result<LedgerChange> fourth = commitExistingStoryDataAtBase(
      base::Background(), pkg.root(), Edited("INT. C - DAY"), {}, 3, {}, Template(4, "authoredEdit"));
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.error().message(), "tolq: document does not conform: delta logical digest mismatch");
  EXPECT_EQ(pkg.LedgerBytes(), ledger_before);
  EXPECT_EQ(txntest::ServedFiles(pkg.root()), served_before);
}

}  // namespace
}  // namespace tolq
