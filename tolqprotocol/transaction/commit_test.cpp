// Commits on a committed base and the first import: their results, the
// refusals before anything is staged, the base check, and two commits racing
// on one base.
#include "tolqprotocol/transaction/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/forwarding_fs_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Decision;
using txntest::Template;

// Replaces the whole scene document and leaves the other files alone. Different slugs give
// different bytes, so a test can tell from the served files which commit landed.
std::map<std::string, std::string> Edited(std::string_view slug = "INT. KITCHEN - NIGHT") {
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[txntest::ScenePath()] = "{\n  \"slugline\": \"" + std::string(slug) + "\"\n}\n";
  return files;
}

// The served files after the accept of the decision test.
std::map<std::string, std::string> ServedAfterAccept() {
  // The refusal that follows the accept proposes this set, so that it still holds the document
  // which the accept's preparation step added.
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files["story/entity/appearance/appear_01ARZ3NDEKTSV4RRFFQ69G5FAX.json"] = "{\"status\":\"bound\"}";
  return files;
}

// A base_seq of 0 makes no claim about the base: the test that climbs to sequence 14 commits with
// 0 on a new head each time and lands. Any other value used here is compared with the head
// change's Seq.
base::Result<LedgerChange> Commit(const std::string& root, const std::map<std::string, std::string>& files,
                                  const std::optional<LedgerAction>& action, const LedgerChange& change,
                                  int64_t base_seq = 0, const StoryPrepareStep& prepare = nullptr) {
  return commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, files, {}, action, base_seq, {},
                                                         change, prepare);
}

TEST(FirstImportTest, CreatesALedgerWithOneImport) {
  txntest::Package pkg;
  base::Result<LedgerChange> c =
      commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {}, Template(1, "import"));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 1);
  // Zero means no parent, as nothing was committed before the import.
  EXPECT_EQ(c->parent_seq, 0);
  const Ledger ledger = pkg.ReadLedger();
  ASSERT_EQ(ledger.changes.size(), 1u);
  EXPECT_EQ(ledger.changes[0], *c);
  // The import is a plain change, so it spends one number and leaves neither an action nor an
  // outcome.
  EXPECT_TRUE(ledger.runs.empty() && ledger.actions.empty() && ledger.outcomes.empty());
  EXPECT_TRUE(pkg.TransactionEntries().empty());
  EXPECT_EQ(txntest::ServedFiles(pkg.root()), txntest::StoryFiles());
  // The committed read must give the same files and change as the served tree and the commit's own
  // result, so the three views are checked against each other.
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->files, txntest::StoryFiles());
  EXPECT_EQ(read->change, *c);
}

TEST(FirstImportTest, Refusals) {
  const std::string nc = "tolq: document does not conform: ";
  {
    txntest::Package pkg;
    // Both ledgers below get the same answer, one with a schema version and one that cannot be
    // parsed: what counts is that the file is there, not whether it can be read.
    pkg.Write("story/ledger.json", "{\"schemaVersion\":\"tolq.ledger.v3\"}");
    EXPECT_EQ(commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {}, Template(1, "import"))
                  .error()
                  .message(),
              nc + "first import needs an absent ledger");
    pkg.Write("story/ledger.json", "not a ledger");
    EXPECT_EQ(commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {}, Template(1, "import"))
                  .error()
                  .message(),
              nc + "first import needs an absent ledger");
  }
  {
    txntest::Package pkg;
    // A file already under story/ that the import did not propose is reported as a conflict by its
    // path, rather than overwritten or taken in silently.
    pkg.Write("story/notes.json", "{}");
    base::Result<LedgerChange> c =
        commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {}, Template(1, "import"));
    ASSERT_FALSE(c.ok());
    const StoryDataConflict* conflict = base::As<StoryDataConflict>(c.error());
    ASSERT_NE(conflict, nullptr) << c.error().message();
    EXPECT_EQ(conflict->paths, std::vector<std::string>{"story/notes.json"});
    EXPECT_FALSE(pkg.Read("history/snapshots"));
  }
  // The remaining refusals share this package, which works only because none of them leaves
  // anything behind; the two checks at the end cover them all.
  txntest::Package pkg;
  LedgerChange with_seq = Template(1, "import");
  // Even 1, the very number that the import would receive, is refused when the caller fills it in.
  with_seq.seq = 1;
  for (const LedgerChange& change : {Template(1, "authoredEdit"), with_seq}) {
    EXPECT_EQ(
        commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {}, change).error().message(),
        nc + "invalid first import change fields");
  }
  LedgerEntity no_key;
  no_key.id = "ent_1";
  no_key.type = "scene";
  EXPECT_EQ(
      commitInitialStoryData(base::Background(), pkg.root(), txntest::StoryFiles(), {no_key}, Template(1, "import"))
          .error()
          .message(),
      nc + "ledger entity \"ent_1\" needs an id, a sourceKey and a scene, character, location or element type");
  EXPECT_TRUE(pkg.TransactionEntries().empty());
  EXPECT_FALSE(pkg.Read("story/ledger.json"));
}

class CommitTest : public ::testing::Test {
 protected:
  // Each test starts with the import as change 1 at the head. Template's number decides the change
  // ID, so new changes use 2 and upwards to avoid an ID already held.
  void SetUp() override { pkg_.Import(); }
  txntest::Package pkg_;
};

TEST_F(CommitTest, AuthoredEditLandsAndPublishes) {
  // The last argument is the head's Seq, 1, so the base check passes and the edit becomes change
  // 2.
  base::Result<LedgerChange> c = Commit(pkg_.root(), Edited(), std::nullopt, Template(2, "authoredEdit"), 1);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 2);
  EXPECT_EQ(c->parent_seq, 1);
  EXPECT_EQ(pkg_.ReadLedger().changes.back(), *c);
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), Edited());
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

TEST_F(CommitTest, DecisionsNumberFromOneCounterThroughThePrepareStep) {
  int64_t prepared_at = 0;
  // The step adds its document to the proposed files, which the caller passed without it, and
  // notes the number it was given.
  StoryPrepareStep prepare = [&](const Ledger&, int64_t next, std::map<std::string, std::string>& files) {
    prepared_at = next;
    files["story/entity/appearance/appear_01ARZ3NDEKTSV4RRFFQ69G5FAX.json"] = "{\"status\":\"bound\"}";
    return base::Error();
  };
  base::Result<LedgerChange> accepted =
      Commit(pkg_.root(), txntest::StoryFiles(), Decision("accept"), Template(2, "merge"), 1, prepare);
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  // The step sees the number that the action will get. The import holds 1, so the action is 2, the
  // change 3 and the outcome 4.
  EXPECT_EQ(prepared_at, 2);
  EXPECT_EQ(accepted->seq, 3);
  EXPECT_EQ(accepted->action_seq, 2);
  Ledger ledger = pkg_.ReadLedger();
  ASSERT_EQ(ledger.outcomes.size(), 1u);
  EXPECT_EQ(ledger.outcomes[0].seq, 4);
  // The document reached the served tree, so files added by the step are committed along with the
  // caller's own.
  EXPECT_EQ(*pkg_.Read("story/entity/appearance/appear_01ARZ3NDEKTSV4RRFFQ69G5FAX.json"), "{\"status\":\"bound\"}");

  // The base is 3, the accepted change, although the outcome already holds 4: the base check looks
  // at changes, not at the highest number in the ledger.
  base::Result<LedgerChange> refused =
      Commit(pkg_.root(), ServedAfterAccept(), Decision("refuse"), Template(3, "adjudication"), 3, nullptr);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  // The counter does go on from the outcome at 4, which makes the refusal 5 and its change 6.
  EXPECT_EQ(refused->seq, 6);
  EXPECT_EQ(refused->action_seq, 0);
  ledger = pkg_.ReadLedger();
  EXPECT_EQ(ledger.actions.back().seq, 5);
  // The single outcome is still the accept's; a refusal adds none.
  EXPECT_EQ(ledger.outcomes.size(), 1u);
}

TEST_F(CommitTest, RefusalsBeforeStagingWriteNothing) {
  // Taken once before the four refused commits and compared after the last, so a write by any of
  // them would show.
  const std::string before = pkg_.LedgerBytes();
  // A base ahead of the head is refused just as one behind it would be: 12 is compared with 1 for
  // equality, not for order.
  base::Result<LedgerChange> c = Commit(pkg_.root(), Edited(), std::nullopt, Template(2, "authoredEdit"), 12);
  ASSERT_TRUE(c.ok() == false);
  EXPECT_EQ(c.error().message(),
            "tolq: document changed since it was loaded: story draft base changed from sequence 12 to 1");
  // ErrChanged() sets a moved base apart from a malformed proposal, which carries ErrNotConform().
  EXPECT_TRUE(base::Is(c.error(), ErrChanged()));
  EXPECT_EQ(Commit(pkg_.root(), Edited(), std::nullopt, Template(2, "merge")).error().message(),
            "tolq: document does not conform: decision-linked change needs its action");
  EXPECT_EQ(Commit(pkg_.root(), Edited(), std::nullopt, Template(2, "authoredEdit"), 0,
                   [](const Ledger&, int64_t, std::map<std::string, std::string>&) { return base::Error(); })
                .error()
                .message(),
            "tolq: document does not conform: prepared story change lacks a decision");
  // This comes last because the outside edit stays on disk. The next commit names no base, so its
  // refusal rests on the served bytes differing from the committed ones.
  pkg_.Write(txntest::ScenePath(), "edited by another program");
  c = Commit(pkg_.root(), Edited(), std::nullopt, Template(2, "authoredEdit"));
  ASSERT_FALSE(c.ok());
  const StoryDataConflict* conflict = base::As<StoryDataConflict>(c.error());
  ASSERT_NE(conflict, nullptr) << c.error().message();
  EXPECT_EQ(conflict->paths, std::vector<std::string>{txntest::ScenePath()});
  EXPECT_EQ(pkg_.LedgerBytes(), before);
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

// A context that ends while the target's history directories are synced
// ends the commit before its intent is in place: the context's error, the
// ledger unchanged, nothing left in history/transactions.
TEST_F(CommitTest, AContextEndingDuringTheHistorySyncsStagesNoIntent) {
  const std::string before = pkg_.LedgerBytes();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  struct CancellingFs : base::ForwardingFileSystem {
    base::CancelFunc cancel;
    std::string dir;
    base::Error Sync(const base::File& f) override {
      // The sync still runs after the cancel and reports its own result. The commit thus has to
      // notice the ended context by itself, as no file error is made up to stop it.
      if (f.path == dir) cancel();
      return base::ForwardingFileSystem::Sync(f);
    }
  } fs;
  fs.cancel = cancel;
  fs.dir = pkg_.Path("history/blobs/sha256");
  // Starting from a different error means that a commit which never ran could not pass the check
  // for ErrCanceled().
  base::Result<LedgerChange> c = base::Error::New("not run");
  {
    // The block limits the replacement file system to the commit; the checks that follow read the
    // package without it.
    base::ScopedFileSystemForTesting use(fs);
    c = commitExistingStoryDataWithPreparedActionAtBase(ctx, pkg_.root(), Edited(), {}, std::nullopt, 0, {},
                                                        Template(2, "authoredEdit"), nullptr);
  }
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), base::ErrCanceled())) << c.error().message();
  EXPECT_EQ(pkg_.LedgerBytes(), before);
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

// Every entry under history/: a file with its bytes, a directory as "dir".
std::map<std::string, std::string> HistoryEntries(const std::string& root) {
  // Directories are listed as well as files, so an empty directory left by a refused commit counts
  // as a difference. The map sorts the paths, which makes two listings comparable whatever order
  // the iterator gives.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/history")) {
    if (e.is_directory()) {
      out[e.path().string()] = "dir";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// On the imported package, and again once an edit has landed and the
// package allows delta records, when the capture's files are written while
// the served files are checked: a refused commit leaves history/ as it was,
// directories included.
TEST_F(CommitTest, CaptureRefusalsComeAfterTheBaseChecksAndWriteNothing) {
  const std::string nc = "tolq: document does not conform: ";
  const std::string bad_path_error = nc + "invalid proposed story-data path \"story/a\\\\b.json\"";
  struct Case {
    const char* name;
    bool bad_path;
    const char* kind;
    bool edited_outside;  // the served scene changed by another program
    std::string want;     // the message; empty for a conflict naming the scene
  };
  const Case cases[] = {
      {"a bad path alone", true, "authoredEdit", false, bad_path_error},
      {"a bad path and a served file edited outside", true, "authoredEdit", true, ""},
      {"a bad path and a change shape refused", true, "merge", false, nc + "decision-linked change needs its action"},
      {"a good edit and a served file edited outside", false, "authoredEdit", true, ""},
  };
  // The number is both the base of the round and the head's Seq. Round 1 ends by landing change 2,
  // which round 2 then builds on.
  for (int64_t base_seq : {1, 2}) {
    SCOPED_TRACE(base_seq);
    if (base_seq == 2) {
      // The first round's last commit landed change 2.
      base::Result<std::optional<PackageFormat>> marker = readPackageFormat(pkg_.root());
      // Round 2 is only worth running on a package that has the format marker, so its presence and
      // generation are asserted first.
      ASSERT_TRUE(marker.ok() && marker->has_value());
      ASSERT_EQ((*marker)->generation, kPackageFormatGeneration);
    }
    // Round 2 needs a slug of its own, because the first one is what the package already serves by
    // then.
    const std::map<std::string, std::string> good = Edited(base_seq == 1 ? "INT. KITCHEN - NIGHT" : "EXT. YARD - DAWN");
    std::map<std::string, std::string> bad_path = good;
    // The path holds one backslash. The expected message shows two because it quotes the path with
    // escapes.
    bad_path["story/a\\b.json"] = "{}";
    // Read anew in each round, since round 2 serves the edit that round 1 landed.
    const std::string served = *pkg_.Read(txntest::ScenePath());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Writing the served bytes back also undoes the outside edit of the case before, so no case
      // inherits another's conflict.
      pkg_.Write(txntest::ScenePath(), c.edited_outside ? "edited by another program" : served);
      // Recorded for each case after the scene is written, so anything left in history/ is traced
      // to the case that left it.
      const std::map<std::string, std::string> history = HistoryEntries(pkg_.root());
      const std::string ledger = pkg_.LedgerBytes();
      base::Result<LedgerChange> got =
          Commit(pkg_.root(), c.bad_path ? bad_path : good, std::nullopt, Template(base_seq + 1, c.kind), base_seq);
      ASSERT_FALSE(got.ok());
      // When a bad path and an outside edit come together, the conflict is what gets reported: the
      // served files are judged before an error from the capture is returned.
      if (c.want.empty()) {
        const StoryDataConflict* conflict = base::As<StoryDataConflict>(got.error());
        ASSERT_NE(conflict, nullptr) << got.error().message();
        EXPECT_EQ(conflict->paths, std::vector<std::string>{txntest::ScenePath()});
      } else {
        EXPECT_EQ(got.error().message(), c.want);
      }
      EXPECT_EQ(HistoryEntries(pkg_.root()), history);
      EXPECT_EQ(pkg_.LedgerBytes(), ledger);
      EXPECT_TRUE(pkg_.TransactionEntries().empty());
    }
    // The last case leaves the scene edited, so without this the good commit would end in a
    // conflict.
    pkg_.Write(txntest::ScenePath(), served);
    // The same files that were refused with an outside edit now land, which shows that the edit
    // alone stood in their way.
    EXPECT_TRUE(Commit(pkg_.root(), good, std::nullopt, Template(base_seq + 1, "authoredEdit"), base_seq).ok());
  }
}

TEST(CommitBaseTest, NeedsACommittedBase) {
  // Without Import() there is no ledger, hence no base to commit on, although the change itself is
  // well formed.
  txntest::Package pkg;
  EXPECT_EQ(Commit(pkg.root(), Edited(), std::nullopt, Template(2, "authoredEdit")).error().message(),
            "tolq: document does not conform: existing story transaction needs a committed v3 base");
}

TEST_F(CommitTest, BaseSequenceTwelveAgainstAHeadAtFourteen) {
  // Each plain edit spends exactly one number, so 13 commits after the import bring the head to
  // 14.
  for (uint64_t n = 2; n <= 14; ++n) {
    ASSERT_TRUE(Commit(pkg_.root(), Edited("S" + std::to_string(n)), std::nullopt, Template(n, "authoredEdit")).ok());
  }
  // The ID from 20 is unused, so the old base of 12 is the only reason for a refusal.
  base::Result<LedgerChange> c = Commit(pkg_.root(), Edited(), std::nullopt, Template(20, "authoredEdit"), 12);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "tolq: document changed since it was loaded: story draft base changed from sequence 12 to 14");
}

TEST_F(CommitTest, TwoCommitsOnOneBaseOneLandsTheOtherWritesNothing) {
  // Each thread writes its own element and the joins come before any reading, so the vector needs
  // no mutex.
  std::vector<base::Result<LedgerChange>> results(2, base::Result<LedgerChange>(base::Error::New("not run")));
  std::thread a([&] { results[0] = Commit(pkg_.root(), Edited("A"), std::nullopt, Template(2, "authoredEdit"), 1); });
  std::thread b([&] { results[1] = Commit(pkg_.root(), Edited("B"), std::nullopt, Template(3, "authoredEdit"), 1); });
  a.join();
  b.join();
  // Unequal results mean that exactly one commit landed; two successes or two failures would both
  // stop the test.
  ASSERT_NE(results[0].ok(), results[1].ok());
  const base::Result<LedgerChange>& won = results[0].ok() ? results[0] : results[1];
  const base::Result<LedgerChange>& lost = results[0].ok() ? results[1] : results[0];
  EXPECT_TRUE(base::Is(lost.error(), ErrChanged())) << lost.error().message();
  // The loser reports the head at 2, so it compared its base after the winner's change was
  // committed, not before.
  EXPECT_EQ(lost.error().message(),
            "tolq: document changed since it was loaded: story draft base changed from sequence 1 to 2");
  const Ledger ledger = pkg_.ReadLedger();
  ASSERT_EQ(ledger.changes.size(), 2u);
  EXPECT_EQ(ledger.changes.back(), *won);
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), Edited(results[0].ok() ? "A" : "B"));
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

// A file system that holds the listing of the blob directory made off the
// commit's thread until the commit's thread reaches a given point, then
// records whether the commit's lock was still held and whether the commit
// had returned.
class HeldBlobListing final : public base::ForwardingFileSystem {
 public:
  // The second argument is a path suffix whose removal releases the listing; when it is empty, the
  // release must come from Reach() or Returned().
  HeldBlobListing(std::string root, std::string reach_on_remove)
      : root_(std::move(root)), reach_on_remove_(std::move(reach_on_remove)) {}

  base::Result<std::vector<base::DirEntry>> ReadDir(const std::string& dir) override {
    // Listings on the commit's own thread pass straight through. Holding one of those would block
    // the very thread that has to reach the release point.
    if (dir == root_ + "/history/blobs/sha256" && std::this_thread::get_id() != committer_) {
      std::unique_lock<std::mutex> hold(mu_);
      // The wait tests the flag, so a release that came before the listing started is not lost.
      reached_cv_.wait(hold, [&] { return reached_; });
      ++held_listings_;
      // The listing goes on a while (a bounded number of turns, no sleep):
      // a commit that did not wait for it would return or release its lock
      // meanwhile. A shared hold on another descriptor is refused while the
      // commit holds the lock exclusively.
      const int fd = ::open(StoryLockPath(root_).c_str(), O_RDONLY | O_CLOEXEC);
      // Each turn gives up the mutex so that Returned() can get in while the listing is still
      // going on. The loop ends at the first sign of trouble or after 2000 turns.
      for (int turn = 0; turn < 2000 && !lock_free_during_listing_ && !listing_after_return_; ++turn) {
        hold.unlock();
        std::this_thread::yield();
        // A flock belongs to the open file description, so this second open competes with the
        // commit's hold even inside one process. A lock file that could not be opened counts as
        // free, which fails the test instead of hiding that nothing was probed.
        if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0) lock_free_during_listing_ = true;
        hold.lock();
        if (returned_) listing_after_return_ = true;
      }
      // Closing the descriptor also drops the shared hold if the probe obtained one.
      if (fd >= 0) ::close(fd);
    }
    return ForwardingFileSystem::ReadDir(dir);
  }
  base::Error Remove(const std::string& path) override {
    base::Error err = ForwardingFileSystem::Remove(path);
    // The release follows the real removal, so the listing resumes only once the commit has tried
    // to remove its intent, which is the latest point before it finishes.
    if (!reach_on_remove_.empty() && path.ends_with(reach_on_remove_)) Reach();
    return err;
  }

  // Lets the held listing go on.
  void Reach() {
    std::lock_guard<std::mutex> hold(mu_);
    reached_ = true;
    reached_cv_.notify_all();
  }
  // Marks the commit returned; lets a listing still held go on.
  void Returned() {
    std::lock_guard<std::mutex> hold(mu_);
    returned_ = true;
    // Setting this flag too keeps a commit that never reached its release point from leaving the
    // listing thread blocked for good.
    reached_ = true;
    reached_cv_.notify_all();
  }

  // Taken when the object is built, so it must be built on the thread that runs the commit.
  const std::thread::id committer_ = std::this_thread::get_id();
  int held_listings_ = 0;
  bool lock_free_during_listing_ = false;
  bool listing_after_return_ = false;

 private:
  const std::string root_;
  const std::string reach_on_remove_;
  std::mutex mu_;
  std::condition_variable reached_cv_;
  bool reached_ = false;
  bool returned_ = false;
};

// The commit decides whether compaction is due while it publishes, off its
// own thread; that listing ends before the commit returns, under its lock,
// whether the commit lands or fails.
TEST(CommitCompactionTest, ListingEndsUnderTheLockBeforeTheCommitReturns) {
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case& c : {Case{"landed", false}, Case{"publication failed", true}}) {
    SCOPED_TRACE(c.name);
    txntest::Package pkg;
    pkg.Import();
    const LedgerChange change = Template(2, "authoredEdit");
    // The landed commit's last durable step removes its intent.
    HeldBlobListing fs(pkg.root(), c.fails ? "" : change.id + ".json");
    StoryCommitIO io;
    io.change = change;
    // The failing case releases the listing from inside publication and then stops it, so the
    // commit must wait for the listing on its error path as well.
    io.publish = [&](const base::Context&, const std::string&, StoryReadSession*, std::string_view, std::string_view,
                     std::string_view, std::string_view) {
      fs.Reach();
      return base::Error::New("publication stopped");
    };
    // A null publish leaves the commit to its normal publication, which the landed case needs.
    if (!c.fails) io.publish = nullptr;
    base::Result<LedgerChange> result = base::Error::New("not run");
    {
      base::ScopedFileSystemForTesting use(fs);
      result = commitExistingStoryDataWithPreparedActionAndIO(base::Background(), pkg.root(), Edited(), {},
                                                              std::nullopt, 1, {}, io);
      // Called as soon as the commit is back, with the replacement still in place, so a listing
      // that outlived the commit sees the flag.
      fs.Returned();
    }
    EXPECT_EQ(result.ok(), !c.fails);
    // A commit whose publication failed keeps its one intent in history/transactions, while a
    // landed one has removed it.
    EXPECT_EQ(pkg.TransactionEntries().size(), c.fails ? 1u : 0u);
    if (!c.fails) {
      // Without this the two flags below could stay false simply because no listing was ever held.
      EXPECT_EQ(fs.held_listings_, 1);
    }
    EXPECT_FALSE(fs.lock_free_during_listing_);
    EXPECT_FALSE(fs.listing_after_return_);
  }
}

}  // namespace
}  // namespace tolq
