// What a crash leaves: a process killed at each durable step of a change,
// a simulated power loss, and a folder sync that fails.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/power_loss_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/journal_testing.h"

namespace sceneread {
namespace {

// The temporary files of a cut-off write carry this prefix. A folder that cannot be opened gives
// -1 rather than 0, so a check for zero fails on it.
int tempFiles(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(".write-")) ++n;
  }
  ::closedir(d);
  return n;
}

// Names are gathered first and unlinked after closedir, because POSIX does not say what readdir
// returns for entries removed during the scan.
void removeTempFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(".write-")) names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) ::unlink((dir + "/" + name).c_str());
}

// Rewrites the file in place, with no temporary file or rename. The kill test calls it between
// rounds, when no journal is open on the folder.
void writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

class JournalCrashTest : public ::testing::Test {
 protected:
  // A failed open is recorded as a test failure and gives null, so callers must check the pointer
  // before using it.
  std::unique_ptr<Journal> open() {
    auto j = Journal::Open(dir_, kTestKey, options_);
    EXPECT_TRUE(j.ok()) << j.error().message();
    return j.ok() ? std::move(*j) : nullptr;
  }

  // Reads through a newly opened journal, so the answer comes from the disk and not from the
  // memory of the journal that made the change.
  std::vector<Summary> summaries() {
    auto j = open();
    if (!j) return {};
    return *j->List(base::Context(), "");
  }

  // The order of these members matters: dir_ is built from tmp_, and options_ from clock_.
  base::ScopedTempDir tmp_;
  std::string dir_ = tmp_.path() + "/scene-reads";
  TestClock clock_;
  Options options_ = TestOptions(clock_);
};

TEST_F(JournalCrashTest, AProcessKilledAtEachStepLeavesTheOldOrTheNewDocument) {
  // One prepared record to admit and one running record to move on.
  {
    auto j = open();
    ASSERT_TRUE(j);
    base::Context ctx;
    ASSERT_TRUE(j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")})).ok());
    Summary s = *j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")}));
    ASSERT_TRUE(j->Admit(ctx, s.id, s.digest, "key-running", false).ok());
  }
  // The list keeps the order of preparation, so the record left prepared is at 0 and the admitted
  // one at 1.
  const std::vector<Summary> start = summaries();
  ASSERT_EQ(start.size(), 2u);
  const Summary prepared = start[0];
  const Summary running = start[1];

  // run makes the change in the child that gets killed; applied judges, from the list the parent
  // reads back, whether it reached the disk.
  struct Change {
    std::string name;
    std::function<void(Journal&)> run;
    std::function<bool(const std::vector<Summary>&)> applied;
  };
  base::Context ctx;
  // The results are dropped because the child should die inside the call. What counts is the list
  // afterwards, which for "prepare" grows from 2 records to 3.
  std::vector<Change> changes = {
      {"prepare", [&](Journal& j) { (void)j.Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")})); },
       [](const std::vector<Summary>& got) { return got.size() == 3; }},
      {"admit", [&](Journal& j) { (void)j.Admit(ctx, prepared.id, prepared.digest, "key-new", false); },
       [](const std::vector<Summary>& got) { return got[0].state == kRunning; }},
      {"transition",
       [&](Journal& j) {
         (void)j.Transition(ctx, running.id, running.revision, 0, kLineIntent, "", "", EngineDigest("r"), std::nullopt);
       },
       [](const std::vector<Summary>& got) { return got[1].lines[0].state == kLineIntent; }},
  };
  // renamed says which side of the swap the step is on: false demands the untouched start, true
  // demands the change.
  struct Step {
    std::string name;
    bool renamed;
  };
  // A kill loses nothing the kernel already holds, so the new document must show from the rename
  // on, even though the folder is not yet synced at that step.
  std::vector<Step> steps = {{"sceneread.journal.written", false},
                             {"sceneread.journal.synced", false},
                             {"sceneread.journal.renamed", true},
                             {"sceneread.journal.dirSynced", true}};
  const std::string original = FileBytes(dir_ + "/journal");
  for (const Change& change : changes) {
    for (const Step& step : steps) {
      std::string what = change.name + " at " + step.name;
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The kill is armed after Open, so a step passed while opening cannot set it off. The child
      // leaves by _exit to skip the exit handlers and buffers inherited from the test process.
      if (pid == 0) {
        base::FaultInjectingFileSystem fs;
        base::ScopedFileSystemForTesting use(fs);
        auto j = Journal::Open(dir_, kTestKey, options_);
        if (!j.ok()) ::_exit(2);
        fs.KillAtStep(step.name);
        change.run(**j);
        ::_exit(3);  // the step was never reached
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child that was not killed tells why by its exit code: 2 when the journal did not open, 3
      // when the change ended without passing the step.
      ASSERT_TRUE(WIFSIGNALED(status)) << what << ": exited with " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << what;

      std::vector<Summary> got = summaries();
      ASSERT_FALSE(got.empty()) << what;
      if (step.renamed) {
        EXPECT_TRUE(change.applied(got)) << what;
      } else {
        EXPECT_EQ(got, start) << what;
      }
      // One file is allowed, since a process killed before the rename cannot remove its own
      // temporary file.
      EXPECT_LE(tempFiles(dir_), 1) << what;
      // Back to the start for the next step.
      removeTempFiles(dir_);
      writeBytes(dir_ + "/journal", original);
    }
  }
}

TEST_F(JournalCrashTest, AnAcknowledgedChangeSurvivesAPowerLoss) {
  base::PowerLossFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  base::Context ctx;
  std::string kept;
  {
    auto j = open();
    ASSERT_TRUE(j);
    auto s = j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")}));
    ASSERT_TRUE(s.ok());
    kept = s->id;
    // The power goes while the journal is still open, so nothing done at closing can be what kept
    // the record.
    ASSERT_FALSE(fs.Crash());
    fs.Restart();
  }
  std::vector<Summary> after = summaries();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, kept);

  // A second change cut off at every call: the first record is always
  // there, the second only when its change went through.
  for (int n = 1;; ++n) {
    fs.Restart();
    fs.CrashAtCall(n);
    bool acknowledged = false;
    {
      // Opened directly and not through open(), which would report a failure when the crash falls
      // inside Open. In that case acknowledged stays false.
      auto j = Journal::Open(dir_, kTestKey, options_);
      if (j.ok()) acknowledged = (*j)->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "Two.")})).ok();
    }
    bool crashed = fs.crashed();
    fs.Restart();
    std::vector<Summary> got = summaries();
    ASSERT_GE(got.size(), 1u) << "crash at call " << n;
    EXPECT_EQ(got[0].id, kept) << "crash at call " << n;
    // The rule runs one way: a change whose answer was lost may still be on disk, but an
    // acknowledged one must be.
    if (acknowledged) {
      EXPECT_EQ(got.size(), 2u) << "crash at call " << n;
    }
    if (got.size() == 2) {
      // Drop the second record again for the next round.
      WriteSealedDocument(dir_, kTestKey, options_.identity, [&] {
        // The argument is evaluated before the call, so the current document is read before its
        // shortened copy replaces it.
        internal::Document d = ReadDocument(dir_, kTestKey, options_.identity);
        d.records.resize(1);
        return d;
      }());
    }
    if (!crashed) break;  // the change ran to its end before call n
  }
}

TEST_F(JournalCrashTest, AFailedFolderSyncLeavesTheJournalUnusable) {
  auto j = open();
  ASSERT_TRUE(j);
  base::Context ctx;
  Summary s = *j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")}));
  {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    // Only syncs of the folder itself fail, so the new file is written, synced and renamed before
    // the error comes.
    fs.FailOnPath(base::FsOp::kSync, dir_, EIO);
    auto got = j->Admit(ctx, s.id, s.digest, "key", false);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().SameAs(ErrStorage()));
  }
  // The faulty file system is gone by now and the calls still fail: the open journal remembers
  // that it cannot know whether its rename would last. A newly opened one reads the file afresh
  // and works.
  EXPECT_TRUE(j->Get(ctx, s.id).error().SameAs(ErrStorage()));
  EXPECT_TRUE(j->List(ctx, "").error().SameAs(ErrStorage()));
  EXPECT_TRUE(j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")})).error().SameAs(ErrStorage()));
  EXPECT_FALSE(j->Close());
  std::vector<Summary> got = summaries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].state, kRunning);  // the rename had happened
  EXPECT_EQ(tempFiles(dir_), 0);
}

TEST_F(JournalCrashTest, AWriteThatFailsBeforeTheRenameKeepsTheOldDocument) {
  auto j = open();
  ASSERT_TRUE(j);
  base::Context ctx;
  std::string before = FileBytes(dir_ + "/journal");
  // Each round has its own fault file system, so "call 1" is the first such call of that Prepare.
  // The journal stays the same throughout, and these failures, unlike a failed folder sync, must
  // not disable it.
  for (base::FsOp op : {base::FsOp::kWrite, base::FsOp::kSync, base::FsOp::kRename}) {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.FailCall(op, 1, ENOSPC);
    auto got = j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")}));
    ASSERT_FALSE(got.ok()) << base::FsOpName(op);
    EXPECT_TRUE(got.error().SameAs(ErrStorage())) << base::FsOpName(op);
    EXPECT_EQ(FileBytes(dir_ + "/journal"), before) << base::FsOpName(op);
    EXPECT_EQ(tempFiles(dir_), 0) << base::FsOpName(op);
  }
  EXPECT_TRUE(j->List(ctx, "")->empty());  // still usable
  EXPECT_TRUE(j->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")})).ok());
}

}  // namespace
}  // namespace sceneread
