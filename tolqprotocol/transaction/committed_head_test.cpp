// The committed head: none without a ledger, the ledger's last change after
// an import and after each commit, and the recovered head when a commit was
// interrupted.
#include "tolqprotocol/transaction/committed_head.h"

#include <gtest/gtest.h>

#include "tolqprotocol/transaction/commit_at_base.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Template;

// A failed read is reported here without stopping the test and then comes back as nullopt, the
// same value as a package without a head, so callers that need a head assert on it before
// dereferencing.
std::optional<CommittedHead> headOf(const std::string& root) {
  base::Result<std::optional<CommittedHead>> head = ReadCommittedHead(base::Background(), root);
  EXPECT_TRUE(head.ok()) << head.error().message();
  return head.ok() ? *head : std::nullopt;
}

// Builds the expected head from the ledger on disk, apart from ReadCommittedHead and its memo. The
// ledger must hold at least one change, since back() on an empty list is undefined.
CommittedHead lastOf(const txntest::Package& pkg) {
  const LedgerChange last = pkg.ReadLedger().changes.back();
  return CommittedHead{last.id, last.snapshot.digest};
}

std::map<std::string, std::string> edited(std::string_view slug) {
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[txntest::ScenePath()] = "{\n  \"slugline\": \"" + std::string(slug) + "\"\n}\n";
  return files;
}

TEST(CommittedHeadTest, FollowsTheLedgerThroughImportAndCommits) {
  txntest::Package pkg;
  EXPECT_EQ(headOf(pkg.root()), std::nullopt) << "no ledger, no head";
  pkg.Import();
  const std::optional<CommittedHead> imported = headOf(pkg.root());
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, lastOf(pkg));
  // The read before this one may have filled the memo, so this call can be answered by comparing
  // size and tail; either way the result must equal the decoded head.
  EXPECT_EQ(headOf(pkg.root()), imported) << "an unchanged ledger gives the same head";

  ASSERT_TRUE(commitExistingStoryDataAtBase(base::Background(), pkg.root(), edited("INT. A - DAY"), {}, 1, {},
                                            Template(2, "authoredEdit"))
                  .ok());
  const std::optional<CommittedHead> committed = headOf(pkg.root());
  ASSERT_TRUE(committed);
  EXPECT_NE(*committed, *imported);
  EXPECT_EQ(*committed, lastOf(pkg));

  // This text differs in size from the ledger remembered after the commit, so the memo gives no
  // answer and the decoder gets to refuse the version.
  pkg.Write("story/ledger.json", "{\"schemaVersion\":\"tolq.ledger.v2\"}");
  base::Result<std::optional<CommittedHead>> old = ReadCommittedHead(base::Background(), pkg.root());
  ASSERT_FALSE(old.ok()) << "a ledger the transactions cannot read has no head";
  EXPECT_EQ(old.error().message(), "tolq: document does not conform: story transaction needs a v3 ledger");
  EXPECT_FALSE(ReadCommittedHead(base::Background(), pkg.Path("missing")).ok());
}

TEST(CommittedHeadTest, AnInterruptedCommitIsRecoveredBeforeTheHeadIsRead) {
  txntest::Package pkg;
  txntest::MakeInterruptedImport(pkg);
  // Without a waiting entry the read below would have nothing to recover and the test would prove
  // nothing.
  ASSERT_FALSE(pkg.TransactionEntries().empty());
  const std::optional<CommittedHead> head = headOf(pkg.root());
  EXPECT_TRUE(pkg.TransactionEntries().empty()) << "the intent was recovered";
  // Recovery may leave the package with or without a ledger; in both cases the head has to agree
  // with what is on disk afterwards.
  if (pkg.Read("story/ledger.json")) {
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, lastOf(pkg));
  } else {
    EXPECT_EQ(head, std::nullopt);
  }
}

}  // namespace
}  // namespace tolq
