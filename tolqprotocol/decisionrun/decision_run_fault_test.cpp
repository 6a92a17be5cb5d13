// A batched run under file-system faults and process deaths: killed before
// each durable call of the run, or with the k-th sync, rename, link or
// remove failing, a reader afterwards finds all of the run's changes or
// none of them, no intent waiting, and served files equal to the head; the
// run reports success exactly when its changes landed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/forwarding_fs_testing.h"
#include "base/power_loss_table_testing.h"
#include "base/power_loss_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/decisionrun/decision_run.h"
#include "tolqprotocol/decisionrun/decisionrun_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/ledger_actions.h"

namespace tolq {
namespace {

using base::FsOp;

// Passes every call on and records the order of the durable ones. Syncs
// are recorded but not made: a killed process loses nothing a sync would
// keep, so the matrix skips their cost while every call still passes the
// seam.
class NoSyncRecorder final : public base::ForwardingFileSystem {
 public:
  struct Call {
    FsOp op;
    std::string path;
  };

  base::Result<base::File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    Note(FsOp::kCreateTemp, dir);
    return ForwardingFileSystem::CreateTemp(dir, prefix);
  }
  base::Error WriteAll(const base::File& f, std::string_view bytes) override {
    Note(FsOp::kWrite, f.path);
    return ForwardingFileSystem::WriteAll(f, bytes);
  }
  base::Error Sync(const base::File& f) override {
    Note(FsOp::kSync, f.path);
    return base::Error();
  }
  base::Error Rename(const std::string& a, const std::string& b) override {
    // The destination is recorded, not the source, so a rename onto story/ledger.json can be found
    // later by its path.
    Note(FsOp::kRename, b);
    return ForwardingFileSystem::Rename(a, b);
  }
  base::Error Link(const std::string& a, const std::string& b) override {
    Note(FsOp::kLink, b);
    return ForwardingFileSystem::Link(a, b);
  }
  base::Error Remove(const std::string& p) override {
    Note(FsOp::kRemove, p);
    return ForwardingFileSystem::Remove(p);
  }
  base::Error Mkdir(const std::string& p, mode_t mode) override {
    Note(FsOp::kMkdir, p);
    return ForwardingFileSystem::Mkdir(p, mode);
  }

  // Drops what was recorded so far, so that the next recording starts with the first call of the
  // run under study.
  void Clear() {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.clear();
  }
  // Hands out a copy taken under the lock, so a caller can walk the list while further calls are
  // being recorded.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }

 private:
  // Runs before the call is forwarded, so a call that then fails is still counted, and the list
  // keeps the order in which calls were started.
  void Note(FsOp op, const std::string& path) {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.push_back({op, path});
  }

  // Guards calls_; mutable so that the const reader calls() can lock it too.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// One recorder for the whole process, never deleted, so the file systems layered on it in each
// test cannot outlive it.
NoSyncRecorder& NoSync() {
  static NoSyncRecorder* fs = new NoSyncRecorder();
  return *fs;
}

// The k-th call of op (from 1) among calls, or calls.size().
size_t Position(const std::vector<NoSyncRecorder::Call>& calls, FsOp op, int k) {
  for (size_t i = 0; i < calls.size(); ++i) {
    // k goes down only on a matching op, because && stops at the first mismatch. For the calls
    // write, sync, write and k = 2 of kWrite, k becomes 1 at index 0 and 0 at index 2, which is
    // returned.
    if (calls[i].op == op && --k == 0) return i;
  }
  return calls.size();
}

int Count(const std::vector<NoSyncRecorder::Call>& calls, FsOp op) {
  int n = 0;
  for (const NoSyncRecorder::Call& c : calls) n += c.op == op;
  return n;
}

// Records one clean run for the whole suite and uses it as the map for every fault: how many calls
// of each kind there are, and which one puts the new ledger in place. This works only while a run
// on a fresh copy makes the same calls in the same order, so anything that varies between runs
// breaks the counts.
class DecisionRunFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    template_ = new decisionruntest::RunPackage(3);
    base::ScopedFileSystemForTesting use(NoSync());
    // A clean run on a copy, recorded.
    base::ScopedTempDir probe;
    Copy(probe.path());
    // Recording has to start right at the run. Calls left over from earlier would shift every k
    // and the index of the ledger rename.
    NoSync().Clear();
    base::Result<std::vector<LedgerChange>> run = Run(probe.path());
    ASSERT_TRUE(run.ok()) << run.error().message();
    // A copy, because the shared recorder goes on collecting calls in the tests.
    clean_ = new std::vector<NoSyncRecorder::Call>(NoSync().calls());
    ids_ = new std::vector<std::string>();
    for (const LedgerChange& c : *run) ids_->push_back(c.id);
    // The size of the list means "not found"; otherwise the last rename onto the ledger wins. An
    // index below the size is therefore a precondition of the tests that use it.
    ledger_rename_ = clean_->size();
    for (size_t i = 0; i < clean_->size(); ++i) {
      if ((*clean_)[i].op == FsOp::kRename && (*clean_)[i].path.ends_with("/story/ledger.json")) ledger_rename_ = i;
    }
  }
  static void TearDownTestSuite() {
    delete template_;
    delete clean_;
    delete ids_;
  }

  static void Copy(const std::string& to) {
    std::filesystem::copy(template_->root(), to, std::filesystem::copy_options::recursive);
  }
  static base::Result<std::vector<LedgerChange>> Run(const std::string& root) {
    // The change IDs are numbered from 3 and are the same for each copy, which is what lets ids_
    // from the clean run identify a landed run elsewhere.
    return AdjudicateDecisions(base::Background(), root, template_->All(3, "bound"), {}, {}, {});
  }
  static std::string LedgerBytes(const std::string& root) {
    std::ifstream in(root + "/story/ledger.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // After recovery: no intent, served files equal to the head, and the
  // ledger is the template's byte for byte or ends with the run.
  bool ExpectAllOrNone(const std::string& root, const std::string& committed) {
    // The read has to come first: the checks below look at what it leaves behind, including
    // whether an intent is still waiting. If it fails, the failure is recorded and the result is
    // false.
    base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), root);
    EXPECT_TRUE(read.ok()) << read.error().message();
    if (!read.ok()) return false;
    bool waiting = false;
    // With the error code form, a missing transactions directory gives an empty loop instead of an
    // exception, and counts as nothing waiting.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root + "/history/transactions", ec)) {
      waiting |= e.path().extension() == ".json";
    }
    EXPECT_FALSE(waiting);
    const std::vector<LedgerChange>& changes = read->ledger->changes;
    std::vector<std::string> tail;
    // The guard keeps the unsigned subtraction from wrapping. With the template's 2 changes the
    // tail starts at 0 and holds 2 IDs, which cannot equal the run's 3; after a landed run there
    // are 5 changes and the tail starts at 2.
    for (size_t i = changes.size() >= 3 ? changes.size() - 3 : 0; i < changes.size(); ++i) {
      tail.push_back(changes[i].id);
    }
    const bool landed = tail == *ids_;
    if (!landed) {
      // Not landed must mean untouched: a ledger with only one or two of the run's changes fails
      // here, as does one that was merely rewritten with other bytes.
      EXPECT_EQ(LedgerBytes(root), committed);
      EXPECT_EQ(changes.size(), 2u);
    }
    return landed;
  }

  // Installed for each test, so recovery reads outside an inner scope go through the recorder as
  // well; inner scopes put a faulty file system on top for the run alone.
  base::ScopedFileSystemForTesting fast_{NoSync()};
  static decisionruntest::RunPackage* template_;
  static std::vector<NoSyncRecorder::Call>* clean_;
  static std::vector<std::string>* ids_;
  static size_t ledger_rename_;
};

decisionruntest::RunPackage* DecisionRunFaultTest::template_ = nullptr;
std::vector<NoSyncRecorder::Call>* DecisionRunFaultTest::clean_ = nullptr;
std::vector<std::string>* DecisionRunFaultTest::ids_ = nullptr;
size_t DecisionRunFaultTest::ledger_rename_ = 0;

// Each case forks a child that dies by SIGKILL just before the k-th call of one kind, and the
// parent then inspects the package the child left.
TEST_F(DecisionRunFaultTest, KilledBeforeEveryDurableCallLeavesAllOrNone) {
  ASSERT_TRUE(durabilityEnabled()) << "the matrix needs syncs to pass the seam";
  ASSERT_LT(ledger_rename_, clean_->size());
  const std::string committed = LedgerBytes(template_->root());
  int cases = 0;
  for (FsOp op :
       {FsOp::kCreateTemp, FsOp::kWrite, FsOp::kSync, FsOp::kRename, FsOp::kLink, FsOp::kRemove, FsOp::kMkdir}) {
    for (int k = 1; k <= Count(*clean_, op); ++k) {
      SCOPED_TRACE(base::Sprintf("killed before %s #%d", base::FsOpName(op), k));
      base::ScopedTempDir dir;
      const std::string root = dir.path() + "/pkg";
      Copy(root);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child works on its own copy of the recorder's memory, so its calls do not reach the
        // parent. It leaves through _exit, which runs no destructors, so the temporary directory
        // it shares with the parent stays in place.
        base::FaultInjectingFileSystem fs(NoSync());
        fs.KillAtCall(op, k);
        base::ScopedFileSystemForTesting use(fs);
        (void)Run(root);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child that finished the run without reaching call k exits with 0 and fails here, so a
      // case whose fault never struck cannot pass.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      // The ledger rename is the commit point. If it sits at index 12, a kill before call 12 must
      // leave nothing, since the rename was not made, while a kill before call 13 must leave the
      // whole run.
      const bool after_ledger = Position(*clean_, op, k) > ledger_rename_;
      EXPECT_EQ(ExpectAllOrNone(root, committed), after_ledger);
      ++cases;
    }
  }
  // The loops are driven by the recording, so a nearly empty one would let the matrix pass with
  // hardly a case tried.
  EXPECT_GT(cases, 20);
}

// The package as a reader finds it after recovery: the head, the served
// files and any intent left waiting.
std::string RecoveredState(const std::string& root) {
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), root);
  // A failed read becomes part of the text instead of ending the test, so it shows up as a
  // difference when states are compared.
  std::string text = read.ok() ? "head " + read->change.id + "\n" : "no head: " + read.error().message() + "\n";
  text += base::TreeText(root, {"history"});
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root + "/history/transactions", ec)) {
    if (e.path().extension() == ".json") text += "waiting " + e.path().filename().string() + "\n";
  }
  return text;
}

// The power fails before each durable call of the run (what was not synced
// is lost); after recovery the package holds the state before the run or
// the state after it, and once the run has returned, the state after it.
TEST_F(DecisionRunFaultTest, PowerLossBeforeEveryDurableCall) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/pkg";
  auto setup = [&] {
    std::filesystem::remove_all(root);
    Copy(root);
  };
  setup();
  const std::string old_state = RecoveredState(root);
  std::vector<int> points;
  {
    base::PowerLossFileSystem fs(NoSync());
    {
      base::ScopedFileSystemForTesting use(fs);
      ASSERT_TRUE(Run(root).ok());
    }
    int call = 0;
    for (const std::string& entry : fs.Log()) {
      if (entry.starts_with("step ")) continue;
      // Numbers count every logged call, while only the listed kinds become crash points. A write,
      // a call of another kind and a sync give the points 1 and 3.
      ++call;
      for (const char* op : {"createtemp ", "write ", "sync ", "rename ", "link ", "remove ", "mkdir "}) {
        if (entry.starts_with(op)) points.push_back(call);
      }
    }
  }
  const std::string new_state = RecoveredState(root);
  // If both states read the same, the comparisons below could not tell a lost run from a landed
  // one.
  ASSERT_NE(old_state, new_state);
  points.push_back(0);  // after the run returned
  for (int n : points) {
    SCOPED_TRACE(n == 0 ? std::string("after return") : base::Sprintf("power lost at call %d", n));
    setup();
    base::PowerLossFileSystem fs(NoSync());
    // For n = 0 no crash is set, so the run completes and the power is cut right after it returns.
    if (n > 0) fs.CrashAtCall(n);
    bool returned = false;
    {
      base::ScopedFileSystemForTesting use(fs);
      base::Result<std::vector<LedgerChange>> result = Run(root);
      // The result matters only if the run got to its end with the power on; after a crash in the
      // middle, either outcome is allowed.
      if (!fs.crashed()) {
        returned = true;
        EXPECT_TRUE(result.ok()) << result.error().message();
        (void)fs.Crash();
      }
    }
    EXPECT_FALSE(fs.recovery_error()) << fs.recovery_error().message();
    const std::string survived = RecoveredState(root);
    if (returned) {
      EXPECT_EQ(survived, new_state) << "the run returned, but its changes were lost";
    } else {
      EXPECT_TRUE(survived == old_state || survived == new_state) << "after " << fs.crash_point() << ":\n" << survived;
    }
  }
}

TEST_F(DecisionRunFaultTest, TheKthSyncRenameLinkOrRemoveFails) {
  const std::string committed = LedgerBytes(template_->root());
  for (FsOp op : {FsOp::kSync, FsOp::kRename, FsOp::kLink, FsOp::kRemove}) {
    for (int k = 1; k <= Count(*clean_, op); ++k) {
      SCOPED_TRACE(base::Sprintf("%s #%d fails", base::FsOpName(op), k));
      base::ScopedTempDir dir;
      const std::string root = dir.path() + "/pkg";
      Copy(root);
      // Declared outside the inner scope so that the fault is gone before the package is examined;
      // recovery then works on a file system without faults.
      base::Result<std::vector<LedgerChange>> result = base::Error::New("not run");
      {
        base::FaultInjectingFileSystem fs(NoSync());
        fs.FailCall(op, k, EIO);
        base::ScopedFileSystemForTesting use(fs);
        result = Run(root);
      }
      const bool landed = ExpectAllOrNone(root, committed);
      // Checks both directions: an error with the changes in place is as wrong as success without
      // them. A run may survive a failed call, provided that its changes did land.
      EXPECT_EQ(result.ok(), landed) << (result.ok() ? "" : result.error().message());
      if (result.ok()) {
        EXPECT_EQ(result->size(), 3u);
      }
    }
  }
}

// Pins the two calls on either side of the commit point. A failed ledger rename means no change
// landed; when the directory sync after it fails, the new ledger already has its name, so the run
// counts as landed and must report success.
TEST_F(DecisionRunFaultTest, TheLedgerRenameAndTheSyncAfterIt) {
  const std::string committed = LedgerBytes(template_->root());
  int renames = 0, syncs = 0;
  // Counts up to and including the ledger rename, which gives its k from 1: with three renames
  // before it, k is 4.
  for (size_t i = 0; i <= ledger_rename_; ++i) renames += (*clean_)[i].op == FsOp::kRename;
  size_t dir_sync = ledger_rename_ + 1;
  while (dir_sync < clean_->size() && (*clean_)[dir_sync].op != FsOp::kSync) ++dir_sync;
  ASSERT_LT(dir_sync, clean_->size());
  // Makes sure that the next sync is the one of the directory holding the ledger, not one of some
  // later file.
  EXPECT_TRUE((*clean_)[dir_sync].path.ends_with("/story")) << (*clean_)[dir_sync].path;
  for (size_t i = 0; i <= dir_sync; ++i) syncs += (*clean_)[i].op == FsOp::kSync;
  struct Case {
    const char* name;
    FsOp op;
    int k;
    bool landed;
  };
  for (const Case& c : {Case{"ledger rename", FsOp::kRename, renames, false},
                        Case{"ledger directory sync", FsOp::kSync, syncs, true}}) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/pkg";
    Copy(root);
    base::Result<std::vector<LedgerChange>> result = base::Error::New("not run");
    {
      base::FaultInjectingFileSystem fs(NoSync());
      fs.FailCall(c.op, c.k, EIO);
      base::ScopedFileSystemForTesting use(fs);
      result = Run(root);
    }
    EXPECT_EQ(result.ok(), c.landed) << (result.ok() ? "" : result.error().message());
    EXPECT_EQ(ExpectAllOrNone(root, committed), c.landed);
    if (result.ok()) {
      std::vector<std::string> ids;
      for (const LedgerChange& ch : *result) ids.push_back(ch.id);
      EXPECT_EQ(ids, *ids_);
    }
  }
}

}  // namespace
}  // namespace tolq
