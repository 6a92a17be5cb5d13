// Recovery of interrupted transactions: rollback leaves the committed ledger
// byte for byte, a landed change is finished, outside edits and foreign
// ledgers are refused with the intent kept, batched intents in each state,
// the listing's refusals and the removal of leftover temporary files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/path_fits.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::ChangeID;
using txntest::Decision;
using txntest::Template;

// The committed package does not hold this path, so a rollback has to delete the file, not just
// restore older bytes.
const std::string kNewFile = "story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json";

// The target overwrites the scene and story.json and adds kNewFile, so one commit covers both
// replaced content and a new file. Rolling it back must undo both.
std::map<std::string, std::string> Target() {
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[txntest::ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
  files["story/story.json"] = "{\n  \"scenes\": []\n}\n";
  files[kNewFile] = "{}\n";
  return files;
}

// The publish step is the point where the tests inject a failure, while the decision is still
// appended by appendStoryDecisionActionLocked. A nullopt action makes the commit a plain edit;
// with an action it is a decision, and the two differ in when a failure is recovered.
base::Result<LedgerChange> CommitWith(const std::string& root, const std::optional<LedgerAction>& action,
                                      const LedgerChange& change, StoryPublishFunc publish) {
  StoryCommitIO io;
  io.change = change;
  io.publish = std::move(publish);
  io.append_action = appendStoryDecisionActionLocked;
  return commitExistingStoryDataWithPreparedActionAndIO(base::Background(), root, Target(), {}, action, 0, {}, io);
}

// Each test starts from an imported package whose ledger ends at change 1, which is why the tests
// use change 2 as the next one. committed_ keeps the ledger's exact bytes after the import, so a
// rollback is compared byte for byte and not by parsed content.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_.Import();
    committed_ = pkg_.LedgerBytes();
  }

  // Reads with recovery and checks the package is at the head with no intent.
  CommittedStoryData ReadRecovered() {
    // The ordinary read performs the recovery, so no separate call is needed before it. When it
    // fails, an empty value is returned: a caller's comparisons then fail too, without touching
    // the value of a failed result.
    base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg_.root());
    EXPECT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(pkg_.TransactionEntries().empty());
    return read.ok() ? *read : CommittedStoryData();
  }

  txntest::Package pkg_;
  std::string committed_;
};

TEST_F(RecoveryTest, FailedPublicationOfAnEditWaitsThenRollsBackAndTheTemplateCommitsAgain) {
  // With true, the stopping publisher puts the target in place before it reports its error, so the
  // failure falls between publication and the ledger write.
  base::Result<LedgerChange> c =
      CommitWith(pkg_.root(), std::nullopt, Template(2, "authoredEdit"), txntest::StoppingPublisher(true));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "publication stopped");
  // A plain edit leaves its intent behind after the failure. That file, named after the change id,
  // is what the next read uses to undo the published files.
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), Target());  // half-way: published, ledger not written

  // The ledger still ends at the base change, so recovery goes back to the base snapshot. It
  // restores the overwritten files and removes the one that the target added.
  CommittedStoryData read = ReadRecovered();
  EXPECT_EQ(pkg_.LedgerBytes(), committed_);
  EXPECT_EQ(read.files, txntest::StoryFiles());
  EXPECT_FALSE(pkg_.Read(kNewFile));

  // Reusing the same template, id included, shows that the rolled-back change left nothing behind
  // that would block it.
  base::Result<LedgerChange> again =
      CommitWith(pkg_.root(), std::nullopt, Template(2, "authoredEdit"), publishStorySnapshotTarget);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), Target());
}

TEST_F(RecoveryTest, FailedDecisionsRollBackAtOnceAndLeaveNoVeto) {
  // Both decision families are covered: accept applies a change and gets a landed outcome, while
  // refuse is terminal, gets no outcome and has its digest recorded in the intent.
  for (const char* kind : {"accept", "refuse"}) {
    SCOPED_TRACE(kind);
    base::Result<LedgerChange> c = CommitWith(pkg_.root(), Decision(kind), Template(2, txntest::ChangeKindFor(kind)),
                                              txntest::StoppingPublisher(true));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "publication stopped");
    // Unlike a plain edit, a failed decision is recovered before the commit call returns, so there
    // is no intent here even though nothing has read the package yet.
    EXPECT_TRUE(pkg_.TransactionEntries().empty());
    EXPECT_EQ(pkg_.LedgerBytes(), committed_);  // no action, no failed outcome
    EXPECT_EQ(txntest::ServedFiles(pkg_.root()), txntest::StoryFiles());
  }
  // A refusal that was rolled back must not count as made: the same refusal, with the same change
  // id, commits this time.
  base::Result<LedgerChange> refused =
      CommitWith(pkg_.root(), Decision("refuse"), Template(2, "adjudication"), publishStorySnapshotTarget);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
}

TEST_F(RecoveryTest, JoinedErrorWhenRecoveryFailsToo) {
  // The publisher edits a served file behind the transaction's back, so the
  // recovery after the failure refuses it as an outside edit.
  StoryPublishFunc publish = [this](const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                    std::string_view bp, std::string_view bd, std::string_view tp,
                                    std::string_view td) -> base::Error {
    // The real publication runs first, so every served file matches the target until the next line
    // changes one of them. A real publication error would be returned as it is and fail the
    // message check below.
    if (base::Error err = publishStorySnapshotTarget(ctx, root, session, bp, bd, tp, td)) return err;
    // These bytes match neither the base nor the target version of story.json, so recovery cannot
    // tell which side the file belongs to and refuses to overwrite it.
    pkg_.Write("story/story.json", "outside");
    return base::Error::New("publication stopped");
  };
  base::Result<LedgerChange> c = CommitWith(pkg_.root(), Decision("accept"), Template(2, "merge"), publish);
  ASSERT_FALSE(c.ok());
  // Both failures reach the caller: the publication error comes first, then after a newline the
  // recovery error with the change id and the path. The check after it shows that the cause can
  // still be found inside the joined error.
  EXPECT_EQ(c.error().message(), "publication stopped\ntolq: recover story transaction " + ChangeID(2) +
                                     ": tolq: story data differs from committed snapshot at story/story.json");
  EXPECT_TRUE(base::Is(c.error(), ErrStoryDataDiffers()));
  // The failed recovery keeps the intent, so the unfinished change stays on record for a later
  // attempt.
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});
}

TEST_F(RecoveryTest, OutsideEditIsAConflictAndTheIntentStays) {
  ASSERT_FALSE(
      CommitWith(pkg_.root(), std::nullopt, Template(2, "authoredEdit"), txntest::StoppingPublisher(true)).ok());
  // The other target files are still in place from the stopped commit. Only this one is moved to a
  // third state, and the conflict below must list this path alone.
  pkg_.Write(txntest::ScenePath(), "neither base nor target");
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_FALSE(read.ok());
  const StoryDataConflict* conflict = base::As<StoryDataConflict>(read.error());
  ASSERT_NE(conflict, nullptr) << read.error().message();
  EXPECT_EQ(conflict->paths, std::vector<std::string>{txntest::ScenePath()});
  EXPECT_EQ(read.error().message(), "tolq: recover story transaction " + ChangeID(2) +
                                        ": tolq: story data differs from committed snapshot at " +
                                        txntest::ScenePath());
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});
  // The refusal leaves the outside edit as it was found; neither snapshot is written over it.
  EXPECT_EQ(*pkg_.Read(txntest::ScenePath()), "neither base nor target");
  EXPECT_EQ(pkg_.LedgerBytes(), committed_);
}

TEST_F(RecoveryTest, AnIntentWhoseBaseIsNotTheHeadIsRefused) {
  ASSERT_FALSE(
      CommitWith(pkg_.root(), std::nullopt, Template(2, "authoredEdit"), txntest::StoppingPublisher(false)).ok());
  base::Result<StoryTransactionIntent> intent = readStoryTransactionIntent(pkg_.root(), ChangeID(2));
  ASSERT_TRUE(intent.ok());
  // The ledger's head is change 1 and its last change is not change 2. With a base of 7 the intent
  // fits neither case: it does not start from the head, so it cannot be rolled back, and it has
  // not landed, so it cannot be finished.
  intent->base_change_seq = 7;
  // Written under the same name and in valid form, so the refusal comes from the sequence mismatch
  // and not from parsing or from the file name.
  pkg_.Write("history/transactions/" + ChangeID(2) + ".json", *jsonx::Marshal(*intent));
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "tolq: document does not conform: story transaction " + ChangeID(2) +
                                        " matches neither the ledger's head nor its last change");
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});
}

TEST_F(RecoveryTest, ALandedChangeIsFinished) {
  // This commit succeeds and removes its own intent, so the intent is rebuilt by hand below to
  // imitate a writer that stopped after writing the ledger.
  base::Result<LedgerChange> c =
      CommitWith(pkg_.root(), std::nullopt, Template(2, "authoredEdit"), publishStorySnapshotTarget);
  ASSERT_TRUE(c.ok());
  const std::string landed = pkg_.LedgerBytes();
  // The state just before the intent's removal.
  StoryTransactionIntent intent;
  // The fields follow storyCommitIntent for a plain edit: version 1, no decision fields, the
  // import as base and the committed snapshot as target.
  intent.schema_version = std::string(kIntentV1);
  intent.change_id = c->id;
  intent.base_change_seq = 1;
  intent.base_snapshot = pkg_.ReadLedger().changes[0].snapshot;
  intent.target_snapshot = c->snapshot;
  pkg_.Write("history/transactions/" + c->id + ".json", *jsonx::Marshal(intent));
  // The ledger's last change carries the intent's id, so recovery goes forward: it drops the
  // intent, keeps the target files and leaves the ledger bytes alone.
  CommittedStoryData read = ReadRecovered();
  EXPECT_EQ(read.change, *c);
  EXPECT_EQ(pkg_.LedgerBytes(), landed);
  EXPECT_EQ(read.files, Target());
}

TEST_F(RecoveryTest, LeftoverTemporaryFilesAreNeverStoryDataAndAreRemoved) {
  pkg_.Write("story/scene/.tolq-tmp-123", "half a scene");
  pkg_.Write("history/transactions/.tolq-story-txn-9", "half an intent");
  pkg_.Write("history/blobs/sha256/.tolq-snapshot-77", "half a blob");
  // Served data is unaffected, and a capture refuses the name.
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), txntest::StoryFiles());
  // Passing the temporary name as a proposed file must fail, or a half-written file could become
  // part of a committed snapshot.
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files["story/scene/.tolq-tmp-123"] = "x";
  base::Result<CapturedSnapshot> captured =
      captureStorySnapshotFromBase(base::Background(), pkg_.root(), nullptr, {}, {}, files, {}, std::nullopt);
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().message(),
            "tolq: document does not conform: invalid proposed story-data path \"story/scene/.tolq-tmp-123\"");
  ReadRecovered();
  EXPECT_FALSE(pkg_.Read("story/scene/.tolq-tmp-123"));
  EXPECT_FALSE(pkg_.Read("history/blobs/sha256/.tolq-snapshot-77"));
}

// A writer killed before it staged an intent leaves the temporary file of
// the history object it was writing in history/transactions, which keeps
// the package pending: the next recovery removes it, and with it what an
// earlier release left beside the objects; in history/, only the kinds
// that none but a holder of the lock writes (the atomic writes'
// temporaries of its top files stay).
TEST_F(RecoveryTest, RecoveryRemovesHistoryTemporariesWithoutAnIntent) {
  const std::vector<std::string> swept = {
      "history/transactions/.tolq-snapshot-7",
      "history/blobs/sha256/.tolq-snapshot-1",
      "history/snapshots/sha256/.tolq-snapshot-2",
      "history/snapshot-deltas/sha256/ab/.tolq-snapshot-3",
  };
  // This one lies directly in history/ and has the prefix of the atomic writes, which may belong
  // to a writer that does not hold the lock. Recovery must leave it in place.
  const std::vector<std::string> kept = {"history/.tolq-tmp-6"};
  for (const std::string& p : kept) pkg_.Write(p, "someone else's");
  for (const std::string& p : swept) pkg_.Write(p, "left by a killed writer");
  // No intent exists here. The temporary file in history/transactions is enough to make the
  // package count as pending, and that is what leads a later reader to clean up.
  EXPECT_TRUE(storyTransactionsPending(pkg_.root()));
  // The call returns an error value that tests true on failure, so EXPECT_FALSE means that the
  // recovery succeeded.
  EXPECT_FALSE(RecoverStoryPackage(base::Background(), pkg_.root()));
  for (const std::string& p : swept) EXPECT_FALSE(pkg_.Read(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(pkg_.Read(p)) << p;
  EXPECT_FALSE(storyTransactionsPending(pkg_.root()));
  ReadRecovered();
}

TEST_F(RecoveryTest, ListingRefusals) {
  // The Locked function expects its caller to hold the exclusive lock and to prove it with a
  // session; the null session below is refused before the directory's content matters.
  auto lock = AcquireStoryLock(base::Background(), pkg_.root(), StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  StoryReadSession session(**lock);
  EXPECT_EQ(recoverPendingStoryTransactionsLocked(base::Background(), pkg_.root(), nullptr).message(),
            "tolq: document does not conform: story transaction lock is required");
  // The name ends in .json but its stem is not a change id. It is refused and not skipped, since
  // an unknown file here could stand for an unfinished change.
  pkg_.Write("history/transactions/notes.json", "{}");
  EXPECT_EQ(recoverPendingStoryTransactionsLocked(base::Background(), pkg_.root(), &session).message(),
            "tolq: document does not conform: invalid story transaction intent path notes.json");
  std::remove(pkg_.Path("history/transactions/notes.json").c_str());
  // The name is a valid intent name this time, but it belongs to a directory, so the name alone
  // does not make an entry acceptable.
  ASSERT_EQ(::mkdir(pkg_.Path("history/transactions/" + ChangeID(4) + ".json").c_str(), 0755), 0);
  EXPECT_EQ(recoverPendingStoryTransactionsLocked(base::Background(), pkg_.root(), &session).message(),
            "tolq: document does not conform: invalid story transaction intent path " + ChangeID(4) + ".json");
  ::rmdir(pkg_.Path("history/transactions/" + ChangeID(4) + ".json").c_str());
  ::rmdir(pkg_.Path("history/transactions").c_str());
  // A plain file can take this path only after the directory is gone, and rmdir works only on an
  // empty one, hence the two removals just before.
  pkg_.Write("history/transactions", "a file");
  EXPECT_EQ(recoverPendingStoryTransactionsLocked(base::Background(), pkg_.root(), &session).message(),
            "tolq: document does not conform: story transaction directory is not a directory");
}

// Batched intents, hand-built in each state of a transaction.
TEST_F(RecoveryTest, BatchedIntentInEachState) {
  using txntest::BatchState;
  // The ledger decides the direction: staged and published both go back to the base, whatever
  // files are served, and only the state with the ledger written goes forward. Each state gets its
  // own package because the outcomes differ.
  for (BatchState state : {BatchState::kStaged, BatchState::kPublished, BatchState::kLedgerWritten}) {
    txntest::Package pkg;
    pkg.Import();
    const std::string committed = pkg.LedgerBytes();
    const std::map<std::string, std::string> target = txntest::MakeBatchState(pkg, state);
    base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(pkg.TransactionEntries().empty());
    if (state == BatchState::kLedgerWritten) {
      EXPECT_EQ(read->files, target);
      EXPECT_EQ(read->change.id, txntest::BatchChangeID());
    } else {
      EXPECT_EQ(read->files, txntest::StoryFiles());
      EXPECT_EQ(pkg.LedgerBytes(), committed);
    }
  }
}

// A change whose target holds a file the file system cannot hold (a name
// over its folder's bound) fails at its publication and leaves its intent.
// Not landed, it is rolled back by the next holder of the lock: the package
// is committed at its head and quiet, and the log names the change once.
// Landed (the ledger ends with it), it is never rolled back: recovery fails
// on the file and the intent stays.
TEST_F(RecoveryTest, ATargetThatCannotBePublishedIsRolledBackUnlessItLanded) {
  std::mutex mu;
  std::vector<std::string> lines;
  SetStoryRecoveryLog([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(mu);
    lines.push_back(line);
  });
  // The limit is asked of the file system that holds the package. With a bound of 255 the name
  // gets 256 letters, one more than fits.
  const long bound = ::pathconf(pkg_.root().c_str(), _PC_NAME_MAX);
  const std::string too_long = "assets/characters/" + std::string(static_cast<size_t>(bound) + 1, 'N');
  std::map<std::string, std::string> files = Target();
  files[too_long] = "image";
  StoryCommitIO io;
  io.change = Template(2, "authoredEdit");
  // The same change is committed twice, and no publisher is injected: the failure comes from the
  // file name itself.
  const auto commit = [&] {
    return commitExistingStoryDataWithPreparedActionAndIO(base::Background(), pkg_.root(), files, {}, std::nullopt, 0,
                                                          {}, io);
  };
  base::Result<LedgerChange> c = commit();
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), base::ErrNameTooLong())) << c.error().message();
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});

  CommittedStoryData read = ReadRecovered();
  EXPECT_EQ(pkg_.LedgerBytes(), committed_);
  EXPECT_EQ(read.files, txntest::StoryFiles());
  EXPECT_FALSE(pkg_.Read(kNewFile));
  // The second read finds nothing left to recover, so it must not add another log line; the count
  // below would show it.
  ReadRecovered();
  // The callback refers to the local mutex and vector, so it is detached while both still exist.
  // The recovery in the second half is not logged here.
  SetStoryRecoveryLog(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("story change " + ChangeID(2) + " in " + pkg_.root() + " was rolled back"));
  EXPECT_THAT(lines[0], testing::HasSubstr(too_long));

  // The same change, its intent left and the ledger ending with it.
  ASSERT_FALSE(commit().ok());
  base::Result<StoryTransactionIntent> intent = readStoryTransactionIntent(pkg_.root(), ChangeID(2));
  ASSERT_TRUE(intent.ok()) << intent.error().message();
  // The ledger is completed by hand as a real commit would leave it: change 2 follows change 1 and
  // points to the target snapshot staged in the intent.
  Ledger ledger = pkg_.ReadLedger();
  LedgerChange landed = io.change;
  landed.seq = 2;
  landed.parent_seq = 1;
  landed.snapshot = intent->target_snapshot;
  ledger.changes.push_back(landed);
  pkg_.Write("story/ledger.json", *jsonx::Marshal(ledger));
  const std::string ends_with_it = pkg_.LedgerBytes();
  // The change is now part of the ledger, so undoing the files would contradict it, and finishing
  // fails on the same long name. The error is returned and both ledger and intent stay.
  base::Result<CommittedStoryData> refused = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), base::ErrNameTooLong())) << refused.error().message();
  EXPECT_EQ(pkg_.TransactionEntries(), std::vector<std::string>{ChangeID(2) + ".json"});
  EXPECT_EQ(pkg_.LedgerBytes(), ends_with_it);
}

TEST(FirstImportRecoveryTest, AnInterruptedImportRollsBackToNothing) {
  txntest::Package pkg;
  txntest::MakeInterruptedImport(pkg);
  // The first import has no earlier change to return to, so the read fails for lack of committed
  // data. The rollback has still been done by then, as the empty package below shows.
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "tolq: document does not conform: package has no committed v3 story-data state");
  EXPECT_TRUE(txntest::ServedFiles(pkg.root()).empty());
  EXPECT_TRUE(pkg.TransactionEntries().empty());
  pkg.Import();  // the same import commits afterwards
}

}  // namespace
}  // namespace tolq
