// The read model against concurrent and interrupted commits: every model is
// read from one committed version whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/forwarding_fs_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/story/scene_document.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;
using readmodeltest::Story;

constexpr int64_t kVersionStart = 100000;

// Version v of the fixture story: the first scene's slugline and the texts
// of the events its segment places say v, their start times are v *
// kVersionStart and on; odd versions place one event more, whose document
// even versions do not have.
readmodeltest::Files Version(int v) {
  Story s = readmodeltest::MakeStory();
  const std::string extra = readmodeltest::ID("action_", 99);
  std::vector<std::string> ids = {s.action1, s.dialogue1, s.dialogue2, s.dialogue3};
  if (v % 2 == 1) ids.push_back(extra);
  Segment& seg = s.composition.segments[2];
  seg.events.clear();
  for (size_t k = 0; k < ids.size(); ++k) {
    seg.events.push_back(PlacedEvent{ids[k], v * kVersionStart + static_cast<int64_t>(k), 10});
    Event e;
    e.id = ids[k];
    e.text = "version " + std::to_string(v);
    s.files[readmodeltest::EventPath(e.id)] = readmodeltest::Encode(e);
  }
  SceneDocument scene;
  scene.id = s.scene1;
  scene.slugline = "VERSION " + std::to_string(v);
  s.files[readmodeltest::ScenePath(s.scene1)] = readmodeltest::Encode(scene);
  s.Store();
  return s.files;
}

// The version a model was read from, or -1 (with a test failure) when it
// mixes versions or misses anything.
int CheckOneVersion(const Model& m) {
  EXPECT_TRUE(m.incomplete.empty()) << m.incomplete.front().id << ": " << m.incomplete.front().reason;
  if (m.scenes.size() != 2 || m.segments.size() != 4 || m.segments[2].events.empty()) {
    ADD_FAILURE() << "scenes " << m.scenes.size();
    return -1;
  }
  const int v = static_cast<int>(m.segments[2].events[0].start_ms / kVersionStart);
  const ModelScene& scene = m.scenes[0];
  EXPECT_EQ(scene.slugline, "VERSION " + std::to_string(v));
  EXPECT_EQ(scene.events.size(), v % 2 == 1 ? 5u : 4u);
  for (const ModelPlacedEvent& e : m.segments[2].events) {
    EXPECT_EQ(e.event.text, "version " + std::to_string(v));
    EXPECT_EQ(e.start_ms / kVersionStart, v);
  }
  return ::testing::Test::HasFailure() ? -1 : v;
}

// Commits version in a child process killed before its k-th rename, if it
// gets that far; the child's wait status.
int CommitKilledAtRename(const std::string& root, int k, int version) {
  pid_t pid = ::fork();
  if (pid == 0) {
    base::FaultInjectingFileSystem fault;
    fault.KillAtCall(base::FsOp::kRename, k);
    base::ScopedFileSystemForTesting use(fault);
    base::Error err = readmodeltest::CommitFiles(root, Version(version), static_cast<uint64_t>(version) + 1);
    ::_exit(err ? 1 : 0);
  }
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "fork or wait failed";
  return status;
}

class ReadModelLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    readmodeltest::BindTypes();
    base::Error err = readmodeltest::CommitFiles(root(), Version(0), 1);
    ASSERT_FALSE(err) << err.message();
  }
  const std::string& root() const { return dir_.path(); }
  // Commits version 1 in a child killed at its first rename that leaves
  // its intent waiting.
  void LeaveAnIntent() {
    for (int k = 1; k < 64; ++k) {
      const int status = CommitKilledAtRename(root(), k, 1);
      if (TransactionsWaiting()) return;
      ASSERT_TRUE(WIFSIGNALED(status)) << "no kill left an intent";
    }
    FAIL() << "no kill left an intent";
  }
  bool TransactionsWaiting() const {
    const fs::path dir = fs::path(root()) / "history" / "transactions";
    return fs::exists(dir) && !fs::is_empty(dir);
  }
  base::ScopedTempDir dir_;
};

// The POSIX file system, except that a rename onto a path ending in suffix
// holds the renaming thread after it is done until Release: a writer held
// in the middle of its publication, with some files of the new version
// served and others not.
class StallingFs final : public base::ForwardingFileSystem {
 public:
  explicit StallingFs(std::string suffix) : suffix_(std::move(suffix)) {}

  // Waits until a rename stalls; false after ten seconds (scaled) without one.
  bool WaitForStall() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, base::ScaledBound(std::chrono::seconds(10)), [&] { return stalled_; });
  }
  // Lets the stalled rename return.
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    stalled_ = false;
    released_ = true;
    cv_.notify_all();
  }

  base::Error Rename(const std::string& o, const std::string& n) override {
    base::Error err = ForwardingFileSystem::Rename(o, n);
    if (n.ends_with(suffix_)) {
      std::unique_lock<std::mutex> l(mu_);
      stalled_ = true;
      released_ = false;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    return err;
  }

 private:
  std::string suffix_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_ = false;
  bool released_ = false;
};

// Commit after commit stalls right after it published the composition,
// before the events and the scene; a reader started then, given time to
// finish, reads one version whole: the new one, once the commit is done.
TEST_F(ReadModelLockTest, ReaderAgainstCommitsStalledMidPublicationNeverMixesVersions) {
  StallingFs stalling("/" + readmodeltest::CompositionPath(readmodeltest::MakeStory().comp));
  base::ScopedFileSystemForTesting use(stalling);
  for (int v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    base::Error writer_err;
    std::thread writer(
        [&] { writer_err = readmodeltest::CommitFiles(root(), Version(v), static_cast<uint64_t>(v) + 1); });
    ASSERT_TRUE(stalling.WaitForStall());
    std::promise<base::Result<Model>> read;
    std::future<base::Result<Model>> model = read.get_future();
    std::thread reader([&] { read.set_value(ReadModel(base::Background(), root())); });
    // Time enough for a read that does not wait for the commit to end.
    model.wait_for(std::chrono::milliseconds(300));
    stalling.Release();
    writer.join();
    reader.join();
    ASSERT_FALSE(writer_err) << writer_err.message();
    base::Result<Model> m = model.get();
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(CheckOneVersion(*m), v);
  }
}

// A writer killed at the k-th rename of its commit, for every k that stops
// it: the next read recovers the package first and reads one version whole.
TEST_F(ReadModelLockTest, WriterKilledMidCommitIsRecoveredBeforeTheRead) {
  int version = 0;
  int killed = 0;
  for (int k = 1; k < 64; ++k) {
    const int next = version + 1;
    const int status = CommitKilledAtRename(root(), k, next);
    const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(was_killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "k " << k << " status " << status;
    const bool interrupted = was_killed && TransactionsWaiting();
    base::Result<Model> m = ReadModel(base::Background(), root());
    ASSERT_TRUE(m.ok()) << "k " << k << ": " << m.error().message();
    const int v = CheckOneVersion(*m);
    ASSERT_TRUE(v == version || v == next) << "k " << k << " read version " << v;
    EXPECT_FALSE(TransactionsWaiting()) << "k " << k;
    if (interrupted) ++killed;
    version = v;
    if (!was_killed) break;
  }
  // Some kills must have left an intent for the read to recover.
  EXPECT_GT(killed, 0);
}

// The mentions' committed read shares the read's hold: a package with bound
// references and an interrupted commit is recovered, then read with its
// mentions, well within the deadline.
TEST_F(ReadModelLockTest, MentionsOfARecoveredPackageComeWithinTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(LeaveAnIntent());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(20)));
  base::Result<Model> m = ReadModel(ctx, root());
  cancel();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_GE(CheckOneVersion(*m), 0);
  EXPECT_FALSE(TransactionsWaiting());
  const Story s = readmodeltest::MakeStory();
  ASSERT_EQ(m->characters.size(), 2u);
  EXPECT_EQ(m->characters[1].mentioned_scene_ids, (std::vector<std::string>{s.scene2}));
}

// An entry in history/transactions that is neither an intent nor a
// temporary file keeps the package pending, so every hold is taken
// exclusively for recovery first: a second acquisition by the reader would
// wait on its own shared hold until the deadline.
TEST_F(ReadModelLockTest, MentionsOfAPackageAlwaysPendingComeWithinTheDeadline) {
  const fs::path stray = fs::path(root()) / "history" / "transactions" / "stray";
  fs::create_directories(stray);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(5)));
  base::Result<Model> m = ReadModel(ctx, root());
  cancel();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_TRUE(m->incomplete.empty()) << m->incomplete.front().id << ": " << m->incomplete.front().reason;
  const Story s = readmodeltest::MakeStory();
  ASSERT_EQ(m->characters.size(), 2u);
  EXPECT_EQ(m->characters[1].mentioned_scene_ids, (std::vector<std::string>{s.scene2}));
}

// A commit interrupted mid-publication whose recovery then fails: the read
// fails with the recovery's error instead of reading the half-published
// files without the lock, and reads one version once recovery can run.
TEST_F(ReadModelLockTest, RefusedRecoveryIsTheReadsError) {
  ASSERT_NO_FATAL_FAILURE(LeaveAnIntent());
  {
    base::FaultInjectingFileSystem fault;
    fault.FailFrom(base::FsOp::kRename, 1, EIO);
    fault.FailFrom(base::FsOp::kRemove, 1, EIO);
    base::ScopedFileSystemForTesting use(fault);
    base::Result<Model> m = ReadModel(base::Background(), root());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(base::SysErrorCode(m.error()), EIO) << m.error().message();
    EXPECT_FALSE(ReadModelFor(base::Background(), root(), readmodeltest::MakeStory().comp).ok());
  }
  EXPECT_TRUE(TransactionsWaiting());
  base::Result<Model> m = ReadModel(base::Background(), root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_GE(CheckOneVersion(*m), 0);
}

TEST_F(ReadModelLockTest, FileSystemWithoutStoryTransactionsIsReadWithoutTheLock) {
  ScopedStoryLockFilesystemCheckForTesting no_locks([](const std::string&) { return false; });
  base::Result<Model> m = ReadModel(base::Background(), root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->scenes.size(), 2u);
  EXPECT_EQ(m->scenes[0].slugline, "VERSION 0");
  ASSERT_EQ(m->incomplete.size(), 1u);
  EXPECT_EQ(m->incomplete[0].id, "story/reference");
  EXPECT_EQ(m->incomplete[0].reason,
            "the committed references could not be read: tolq: story transactions require a local macOS or Linux "
            "filesystem");
}

}  // namespace
}  // namespace tolq
