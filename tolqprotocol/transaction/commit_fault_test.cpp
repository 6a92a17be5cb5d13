// The crash and failure matrices of story transactions through the file
// seam. For a first import, an authored edit, an "accept", a "refuse" and a
// restore, a forked child is killed before the k-th call of each durable operation,
// for every k of one commit, and recovery is killed the same way in each
// interrupted state; separately the k-th sync, rename, link and remove
// fails. Afterwards a reader sees a valid ledger, served files equal to the
// head and no intent; the ledger is the committed one byte for byte or ends
// with the change, and it ends with the change exactly when the kill came
// after the ledger's rename, or exactly when the commit reported success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/power_loss_table_testing.h"
#include "base/power_loss_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/restore.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using base::FsOp;
using txntest::Decision;
using txntest::Template;

// A file system that passes every call to another one, recording the
// calls in order with their paths when asked, and flushing only when asked:
// a killed process loses nothing that a flush would keep (the kernel keeps
// its page cache), so the matrices skip the cost of real syncs while every
// call still passes the seam.
class ForwardingFs : public base::FileSystem {
 public:
  struct Call {
    FsOp op;
    std::string path;
  };

  ForwardingFs(base::FileSystem& target, bool flush, bool record) : t_(target), flush_(flush), record_(record) {}

  base::Result<base::File> Open(const std::string& p, int flags, mode_t mode) override {
    Note(FsOp::kOpen, p);
    return t_.Open(p, flags, mode);
  }
  base::Result<base::File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    Note(FsOp::kCreateTemp, dir);
    return t_.CreateTemp(dir, prefix);
  }
  base::Error WriteAll(const base::File& f, std::string_view bytes) override {
    Note(FsOp::kWrite, f.path);
    return t_.WriteAll(f, bytes);
  }
  base::Error Sync(const base::File& f) override {
    Note(FsOp::kSync, f.path);
    return flush_ ? t_.Sync(f) : base::Error();
  }
  base::Error Chmod(const base::File& f, mode_t mode) override {
    Note(FsOp::kChmod, f.path);
    return t_.Chmod(f, mode);
  }
  base::Error Close(base::File& f) override {
    Note(FsOp::kClose, f.path);
    return t_.Close(f);
  }
  base::Error Rename(const std::string& a, const std::string& b) override {
    Note(FsOp::kRename, b);
    return t_.Rename(a, b);
  }
  base::Error Link(const std::string& a, const std::string& b) override {
    Note(FsOp::kLink, b);
    return t_.Link(a, b);
  }
  base::Error Remove(const std::string& p) override {
    Note(FsOp::kRemove, p);
    return t_.Remove(p);
  }
  base::Error Mkdir(const std::string& p, mode_t mode) override {
    Note(FsOp::kMkdir, p);
    return t_.Mkdir(p, mode);
  }
  base::Error Rmdir(const std::string& p) override {
    Note(FsOp::kRmdir, p);
    return t_.Rmdir(p);
  }
  base::Result<base::File> OpenAt(const base::File& dir, const std::string& name, int flags, mode_t mode) override {
    return t_.OpenAt(dir, name, flags, mode);
  }
  base::Error RemoveAt(const base::File& dir, const std::string& name, bool directory) override {
    Note(directory ? FsOp::kRmdir : FsOp::kRemove, dir.path + "/" + name);
    return t_.RemoveAt(dir, name, directory);
  }
  base::Result<std::vector<base::DirEntry>> ReadDirAt(const base::File& dir) override { return t_.ReadDirAt(dir); }
  base::Result<size_t> Read(const base::File& f, char* buf, size_t size) override { return t_.Read(f, buf, size); }
  base::Result<size_t> ReadAt(const base::File& f, char* buf, size_t size, int64_t offset) override {
    return t_.ReadAt(f, buf, size, offset);
  }
  base::Result<struct stat> Stat(const std::string& p) override { return t_.Stat(p); }
  base::Result<struct stat> Lstat(const std::string& p) override { return t_.Lstat(p); }
  base::Result<struct stat> Fstat(const base::File& f) override { return t_.Fstat(f); }
  base::Result<std::vector<base::DirEntry>> ReadDir(const std::string& dir) override { return t_.ReadDir(dir); }
  base::Error Flock(const base::File& f, int operation) override { return t_.Flock(f, operation); }
  void Step(std::string_view name) override { t_.Step(name); }

  std::vector<Call> calls;  // the durable calls, when recording

  // How many calls of op were made.
  int Count(FsOp op) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
  }
  // The position of the k-th call of op (from 1) among all calls.
  size_t Position(FsOp op, int k) const {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == op && --k == 0) return i;
    }
    return calls.size();
  }
  // The position of the rename onto story/ledger.json, or the end.
  size_t LedgerRename() const {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == FsOp::kRename && calls[i].path.ends_with("/story/ledger.json")) return i;
    }
    return calls.size();
  }

 private:
  void Note(FsOp op, const std::string& p) {
    if (!record_) return;
    std::lock_guard<std::mutex> hold(mu_);
    calls.push_back({op, p});
  }

  base::FileSystem& t_;
  const bool flush_;
  const bool record_;
  std::mutex mu_;
};

// The POSIX file system without its flushes.
base::FileSystem& NoFlush() {
  static ForwardingFs* fs = new ForwardingFs(base::PosixFs(), false, false);
  return *fs;
}

// Records the calls of a clean run, without flushing.
class RecordingFs final : public ForwardingFs {
 public:
  RecordingFs() : ForwardingFs(NoFlush(), true, true) {}
};

const std::string kAppearance = "story/entity/appearance/appear_01ARZ3NDEKTSV4RRFFQ69G5FAX.json";

std::map<std::string, std::string> WithFile(std::string rel, std::string bytes) {
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[std::move(rel)] = std::move(bytes);
  return files;
}

// One commit of the matrices.
struct Scenario {
  const char* name;
  bool imported;                              // starts from a first import
  uint64_t change;                            // the change number of its template
  std::map<std::string, std::string> target;  // the served files when it lands
  std::function<base::Result<LedgerChange>(const std::string& root)> run;
  bool edited = false;  // an authored edit (change 2) follows the import
};

// The committed files a scenario starts from.
std::map<std::string, std::string> BaseFiles(const Scenario& s);

// Brings a fresh package into the scenario's starting state.
void Prepare(const txntest::Package& pkg, const Scenario& s);

StoryPrepareStep StageFile(std::string bytes) {
  return [bytes](const Ledger&, int64_t, std::map<std::string, std::string>& files) {
    files[kAppearance] = bytes;
    return base::Error();
  };
}

std::map<std::string, std::string> EditedFiles() {
  std::map<std::string, std::string> edited = txntest::StoryFiles();
  edited[txntest::ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
  edited["story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json"] = "{}\n";
  return edited;
}

std::map<std::string, std::string> BaseFiles(const Scenario& s) {
  return s.edited ? EditedFiles() : txntest::StoryFiles();
}

void Prepare(const txntest::Package& pkg, const Scenario& s) {
  if (s.imported) pkg.Import();
  if (s.edited) {
    ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg.root(), EditedFiles(), {},
                                                                std::nullopt, 1, {}, Template(2, "authoredEdit"),
                                                                nullptr)
                    .ok());
  }
}

std::vector<Scenario> Scenarios() {
  const std::map<std::string, std::string> edited = EditedFiles();
  std::map<std::string, std::string> second = edited;
  second[txntest::ScenePath()] = "{\n  \"slugline\": \"EXT. YARD - DAWN\"\n}\n";
  return {
      {"first import", false, 1, txntest::StoryFiles(),
       [](const std::string& root) {
         return commitInitialStoryData(base::Background(), root, txntest::StoryFiles(), {}, Template(1, "import"));
       }},
      {"authored edit", true, 2, edited,
       [edited](const std::string& root) {
         return commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, edited, {}, std::nullopt, 1,
                                                                {}, Template(2, "authoredEdit"), nullptr);
       }},
      {"accept", true, 2, WithFile(kAppearance, "bound\n"),
       [](const std::string& root) {
         return commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, txntest::StoryFiles(), {},
                                                                Decision("accept"), 1, {}, Template(2, "merge"),
                                                                StageFile("bound\n"));
       }},
      {"refuse", true, 2, WithFile(kAppearance, "refused\n"),
       [](const std::string& root) {
         return commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, txntest::StoryFiles(), {},
                                                                Decision("refuse"), 1, {}, Template(2, "adjudication"),
                                                                StageFile("refused\n"));
       }},
      {"restore", true, 3, txntest::StoryFiles(),
       [](const std::string& root) {
         return restoreCommittedStoryDataAtBase(base::Background(), root, 1, "ana", "2026-01-02T03:04:05Z",
                                                txntest::ChangeID(3), 2, "", "");
       },
       true},
      // On a package whose format already allows delta records, the
      // capture's files are written while the served files are checked.
      {"second authored edit", true, 3, second,
       [second](const std::string& root) {
         return commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, second, {}, std::nullopt, 2,
                                                                {}, Template(3, "authoredEdit"), nullptr);
       },
       true},
  };
}

// Whether the ledger file, read raw, ends with change n.
bool LedgerEndsWith(const txntest::Package& pkg, uint64_t n) {
  if (!pkg.Read("story/ledger.json")) return false;
  const Ledger ledger = pkg.ReadLedger();
  return !ledger.changes.empty() && ledger.changes.back().id == txntest::ChangeID(n);
}

// Reads with recovery and checks the committed state: the change landed
// (target served) or the base is intact byte for byte.
void ExpectCommitted(const txntest::Package& pkg, const Scenario& s, bool landed, const std::string& committed) {
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  EXPECT_TRUE(pkg.TransactionEntries().empty()) << base::Sprintf("%v", pkg.TransactionEntries());
  if (!s.imported && !landed) {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "tolq: document does not conform: package has no committed v3 story-data state");
    EXPECT_FALSE(pkg.Read("story/ledger.json"));
    EXPECT_TRUE(txntest::ServedFiles(pkg.root()).empty());
    return;
  }
  ASSERT_TRUE(read.ok()) << read.error().message();
  if (landed) {
    EXPECT_EQ(read->change.id, txntest::ChangeID(s.change));
    EXPECT_EQ(read->files, s.target);
  } else {
    EXPECT_EQ(pkg.LedgerBytes(), committed);
    EXPECT_EQ(read->files, BaseFiles(s));
  }
}

// Runs fn in a forked child that is killed before the k-th call of op.
void RunKilled(FsOp op, int k, const std::function<void()>& fn) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    base::FaultInjectingFileSystem fs(NoFlush());
    fs.KillAtCall(op, k);
    base::ScopedFileSystemForTesting use(fs);
    fn();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

const FsOp kKillOps[] = {FsOp::kCreateTemp, FsOp::kWrite,  FsOp::kSync, FsOp::kRename,
                         FsOp::kLink,       FsOp::kRemove, FsOp::kMkdir};

// Test names of the scenarios and states: their names in camel case.
std::string TestName(std::string name) {
  std::string out;
  bool up = true;
  for (char c : name) {
    if (c == ' ') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// The package's committed state as a reader finds it after recovery: the
// head change, the served files and the ledger, and any intent left.
std::string RecoveredState(const txntest::Package& pkg) {
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  std::string text = read.ok() ? "head " + read->change.id + "\n" : "no head: " + read.error().message() + "\n";
  text += base::TreeText(pkg.root(), {"history"});
  for (const std::string& name : pkg.TransactionEntries()) text += "waiting " + name + "\n";
  return text;
}

// Whether a power-loss log entry ("rename <old> <new>") is a durable call.
bool DurableEntry(const std::string& entry) {
  for (const char* op : {"createtemp ", "write ", "sync ", "rename ", "link ", "remove ", "mkdir "}) {
    if (entry.starts_with(op)) return true;
  }
  return false;
}

// One scenario, with the durable calls of a clean run of it recorded.
class CommitMatrixTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(durabilityEnabled()) << "the matrix needs syncs to pass the seam";
    txntest::Package pkg;
    Prepare(pkg, s_);
    base::ScopedFileSystemForTesting use(clean_);
    ASSERT_TRUE(s_.run(pkg.root()).ok()) << s_.name;
  }

  base::ScopedFileSystemForTesting fast_{NoFlush()};
  const Scenario s_ = Scenarios()[GetParam()];
  RecordingFs clean_;
};

std::string ScenarioName(const ::testing::TestParamInfo<int>& info) { return TestName(Scenarios()[info.param].name); }

TEST_P(CommitMatrixTest, KilledAtEveryDurableCallOfOneCommit) {
  {
    const Scenario& s = s_;
    const RecordingFs& clean = clean_;
    ASSERT_LT(clean.LedgerRename(), clean.calls.size()) << s.name;
    for (FsOp op : kKillOps) {
      for (int k = 1; k <= clean.Count(op); ++k) {
        SCOPED_TRACE(base::Sprintf("%s: killed before %s #%d", s.name, base::FsOpName(op), k));
        txntest::Package pkg;
        Prepare(pkg, s);
        const std::string committed = pkg.LedgerBytes();
        RunKilled(op, k, [&] { (void)s.run(pkg.root()); });
        const bool after_ledger = clean.Position(op, k) > clean.LedgerRename();
        EXPECT_EQ(LedgerEndsWith(pkg, s.change), after_ledger);
        ExpectCommitted(pkg, s, after_ledger, committed);
      }
    }
  }
}

// The power fails before each durable call of one commit (unsynced file
// bytes and directory entries are lost); after recovery the package holds
// the committed state or the landed change, and once the commit has
// returned, the change. A missing sync shows here as a lost object, intent
// or ledger entry.
TEST_P(CommitMatrixTest, PowerLossBeforeEveryDurableCall) {
  const Scenario& s = s_;
  auto setup = [&](txntest::Package& pkg) { Prepare(pkg, s); };
  std::string old_state, new_state;
  std::vector<int> points;
  {
    txntest::Package pkg;
    setup(pkg);
    old_state = RecoveredState(pkg);
    base::PowerLossFileSystem fs(NoFlush());
    {
      base::ScopedFileSystemForTesting use(fs);
      ASSERT_TRUE(s.run(pkg.root()).ok());
    }
    int call = 0;
    for (const std::string& entry : fs.Log()) {
      if (entry.starts_with("step ")) continue;
      ++call;
      if (DurableEntry(entry)) points.push_back(call);
    }
    new_state = RecoveredState(pkg);
  }
  ASSERT_NE(old_state, new_state);
  points.push_back(0);  // after the commit returned
  for (int n : points) {
    SCOPED_TRACE(n == 0 ? std::string("after return") : base::Sprintf("power lost at call %d", n));
    txntest::Package pkg;
    setup(pkg);
    base::PowerLossFileSystem fs(NoFlush());
    if (n > 0) fs.CrashAtCall(n);
    bool returned = false;
    {
      base::ScopedFileSystemForTesting use(fs);
      base::Result<LedgerChange> result = s.run(pkg.root());
      if (!fs.crashed()) {
        returned = true;
        EXPECT_TRUE(result.ok()) << result.error().message();
        (void)fs.Crash();
      }
    }
    EXPECT_FALSE(fs.recovery_error()) << fs.recovery_error().message();
    const std::string survived = RecoveredState(pkg);
    if (returned) {
      EXPECT_EQ(survived, new_state) << "the commit returned, but its change was lost";
    } else {
      EXPECT_TRUE(survived == old_state || survived == new_state) << "after " << fs.crash_point() << ":\n"
                                                                  << survived << "old:\n"
                                                                  << old_state << "new:\n"
                                                                  << new_state;
    }
  }
}

// An interrupted transaction, and whether its change landed.
struct Interrupted {
  const char* name;
  bool imported;
  bool landed;
  std::map<std::string, std::string> target;
  std::function<void(const txntest::Package&)> make;
};

void EditStoppedAt(const txntest::Package& pkg, bool publish) {
  StoryCommitIO io;
  io.change = Template(2, "authoredEdit");
  io.publish = txntest::StoppingPublisher(publish);
  io.append_action = appendStoryDecisionActionLocked;
  ASSERT_FALSE(commitExistingStoryDataWithPreparedActionAndIO(
                   base::Background(), pkg.root(), WithFile(kAppearance, "edit\n"), {}, std::nullopt, 0, {}, io)
                   .ok());
  ASSERT_EQ(pkg.TransactionEntries().size(), 1u);
}

std::vector<Interrupted> InterruptedStates() {
  using txntest::BatchState;
  const std::map<std::string, std::string> batch_target = [] {
    std::map<std::string, std::string> f = txntest::StoryFiles();
    f["story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json"] = "{}\n";
    f[txntest::ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
    return f;
  }();
  return {
      {"edit staged", true, false, {}, [](const txntest::Package& p) { EditStoppedAt(p, false); }},
      {"edit published", true, false, {}, [](const txntest::Package& p) { EditStoppedAt(p, true); }},
      {"edit ledger written", true, true, WithFile(kAppearance, "edit\n"),
       [](const txntest::Package& p) {
         // Kill the commit right before it removes its intent.
         RecordingFs clean;
         {
           txntest::Package probe;
           probe.Import();
           base::ScopedFileSystemForTesting use(clean);
           ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(
                           base::Background(), probe.root(), WithFile(kAppearance, "edit\n"), {}, std::nullopt, 1, {},
                           Template(2, "authoredEdit"), nullptr)
                           .ok());
         }
         int removes_before = 0;
         for (size_t i = 0; i < clean.calls.size(); ++i) {
           if (clean.calls[i].op != FsOp::kRemove) continue;
           ++removes_before;
           if (clean.calls[i].path.ends_with(txntest::ChangeID(2) + ".json")) break;
         }
         RunKilled(FsOp::kRemove, removes_before, [&] {
           (void)commitExistingStoryDataWithPreparedActionAtBase(base::Background(), p.root(),
                                                                 WithFile(kAppearance, "edit\n"), {}, std::nullopt, 1,
                                                                 {}, Template(2, "authoredEdit"), nullptr);
         });
         ASSERT_EQ(p.TransactionEntries().size(), 1u);
       }},
      {"first import published",
       false,
       false,
       {},
       [](const txntest::Package& p) { txntest::MakeInterruptedImport(p); }},
      {"batch staged",
       true,
       false,
       {},
       [](const txntest::Package& p) { txntest::MakeBatchState(p, BatchState::kStaged); }},
      {"batch published",
       true,
       false,
       {},
       [](const txntest::Package& p) { txntest::MakeBatchState(p, BatchState::kPublished); }},
      {"batch ledger written", true, true, batch_target,
       [](const txntest::Package& p) { txntest::MakeBatchState(p, BatchState::kLedgerWritten); }},
  };
}

class RecoveryMatrixTest : public ::testing::TestWithParam<int> {
 protected:
  base::ScopedFileSystemForTesting fast_{NoFlush()};
};

TEST_P(RecoveryMatrixTest, KilledAtEveryDurableCallOfRecovery) {
  ASSERT_TRUE(durabilityEnabled());
  {
    const Interrupted state = InterruptedStates()[GetParam()];
    RecordingFs clean;
    {
      txntest::Package pkg;
      if (state.imported) pkg.Import();
      state.make(pkg);
      base::ScopedFileSystemForTesting use(clean);
      (void)ReadCommittedStoryData(base::Background(), pkg.root());
      ASSERT_TRUE(pkg.TransactionEntries().empty()) << state.name;
    }
    for (FsOp op : kKillOps) {
      for (int k = 1; k <= clean.Count(op); ++k) {
        SCOPED_TRACE(base::Sprintf("%s: recovery killed before %s #%d", state.name, base::FsOpName(op), k));
        txntest::Package pkg;
        if (state.imported) pkg.Import();
        const std::string committed = pkg.LedgerBytes();
        state.make(pkg);
        if (HasFatalFailure()) return;
        RunKilled(op, k, [&] { (void)ReadCommittedStoryData(base::Background(), pkg.root()); });
        base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
        EXPECT_TRUE(pkg.TransactionEntries().empty());
        if (!state.imported) {
          EXPECT_FALSE(read.ok());
          EXPECT_TRUE(txntest::ServedFiles(pkg.root()).empty());
          continue;
        }
        ASSERT_TRUE(read.ok()) << read.error().message();
        if (state.landed) {
          EXPECT_EQ(read->files, state.target);
        } else {
          EXPECT_EQ(read->files, txntest::StoryFiles());
          EXPECT_EQ(pkg.LedgerBytes(), committed);
        }
      }
    }
  }
}

TEST_P(CommitMatrixTest, TheKthSyncRenameLinkOrRemoveFails) {
  {
    const Scenario& s = s_;
    const RecordingFs& clean = clean_;
    for (FsOp op : {FsOp::kSync, FsOp::kRename, FsOp::kLink, FsOp::kRemove}) {
      for (int k = 1; k <= clean.Count(op); ++k) {
        SCOPED_TRACE(base::Sprintf("%s: %s #%d fails", s.name, base::FsOpName(op), k));
        txntest::Package pkg;
        Prepare(pkg, s);
        const std::string committed = pkg.LedgerBytes();
        base::Result<LedgerChange> result = base::Error::New("not run");
        {
          base::FaultInjectingFileSystem fs(NoFlush());
          fs.FailCall(op, k, EIO);
          base::ScopedFileSystemForTesting use(fs);
          result = s.run(pkg.root());
        }
        const bool landed = LedgerEndsWith(pkg, s.change);
        EXPECT_EQ(result.ok(), landed) << (result.ok() ? "" : result.error().message());
        if (result.ok()) {
          EXPECT_EQ(result->id, txntest::ChangeID(s.change));
          EXPECT_EQ(pkg.ReadLedger().changes.back(), *result);
        } else {
          EXPECT_FALSE(result.error().message().empty());
        }
        // Before the ledger write, a decision is recovered at once and a
        // change without one leaves its intent to the next holder.
        size_t staged_at = clean.calls.size();
        for (size_t i = 0; i < clean.calls.size() && staged_at == clean.calls.size(); ++i) {
          if (clean.calls[i].op == FsOp::kRename &&
              clean.calls[i].path.ends_with(txntest::ChangeID(s.change) + ".json")) {
            staged_at = i;
          }
        }
        if (!result.ok()) {
          const bool decision = std::string(s.name) == "accept" || std::string(s.name) == "refuse";
          // A failed sync of the staged intent's directory ends the commit
          // with the intent in place, unsynced, for the next holder.
          size_t staging_synced = staged_at;
          while (staging_synced < clean.calls.size() && clean.calls[staging_synced].op != FsOp::kSync) {
            ++staging_synced;
          }
          const size_t at = clean.Position(op, k);
          const bool intent_waits = decision ? at > staged_at && at <= staging_synced : at > staged_at;
          bool has_intent = false;
          for (const std::string& name : pkg.TransactionEntries()) {
            has_intent |= name.ends_with(".json");
            // Files staged ahead under temporary names (the intent's, the
            // ledger's, publication's) never outlive a failed commit, unless
            // their removal is what failed.
            if (op != FsOp::kRemove) {
              EXPECT_FALSE(name.starts_with(".tolq-")) << name;
            }
          }
          EXPECT_EQ(has_intent, intent_waits);
        }
        // A removal failure after the ledger write is the mended success.
        if (clean.calls[clean.Position(op, k)].path.ends_with(txntest::ChangeID(s.change) + ".json") &&
            op == FsOp::kRemove) {
          EXPECT_TRUE(result.ok());
        }
        ExpectCommitted(pkg, s, landed, committed);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commits, CommitMatrixTest, ::testing::Range(0, 6), ScenarioName);
INSTANTIATE_TEST_SUITE_P(States, RecoveryMatrixTest, ::testing::Range(0, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return TestName(InterruptedStates()[info.param].name);
                         });

}  // namespace
}  // namespace tolq
