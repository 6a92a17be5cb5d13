// Process-level tests of the report's durability: an assembling child is
// killed at each step of the file replacement and at arbitrary moments, and
// the report file must then hold a whole report, the old one or a new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>

#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::coverage {
namespace {

// Kills the process before the k-th file operation counted from the
// creation of the temporary file (the first step of the replacement).
class KillInsideReplace final : public base::ForwardingFileSystem {
 public:
  explicit KillInsideReplace(int k) : k_(k) {}
  base::Result<base::File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    started_ = true;
    count();
    return ForwardingFileSystem::CreateTemp(dir, prefix);
  }
  base::Result<base::File> Open(const std::string& path, int flags, mode_t mode) override {
    count();
    return ForwardingFileSystem::Open(path, flags, mode);
  }
  base::Error WriteAll(const base::File& f, std::string_view bytes) override {
    count();
    return ForwardingFileSystem::WriteAll(f, bytes);
  }
  base::Error Sync(const base::File& f) override {
    count();
    return ForwardingFileSystem::Sync(f);
  }
  base::Error Chmod(const base::File& f, mode_t mode) override {
    count();
    return ForwardingFileSystem::Chmod(f, mode);
  }
  base::Error Close(base::File& f) override {
    count();
    return ForwardingFileSystem::Close(f);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    count();
    return ForwardingFileSystem::Rename(from, to);
  }

 private:
  void count() {
    if (started_ && ++seen_ == k_) ::kill(::getpid(), SIGKILL);
  }
  int k_;
  bool started_ = false;
  int seen_ = 0;
};

// The operations of one replacement, in order: create the temporary file,
// set its mode, write, sync, close, rename, open the folder, sync it, close it.
constexpr const char* kSteps[] = {"create temp", "chmod",    "write",    "sync",     "close",
                                  "rename",      "open dir", "sync dir", "close dir"};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_ = testing::Import(dir_.path(), "two", testing::kTwoScenes);
    testing::WriteEveryAnalysis(pkg_);
    AssembleOptions o;
    o.Random = testing::CountingRandom(1);
    base::Result<CoverageReport> old = AssembleCoverageReport(base::Background(), pkg_, o);
    ASSERT_TRUE(old.ok()) << old.error().message();
    old_id_ = old->report_id;
  }

  // The id of the report the file holds; fails the test when it is not a
  // whole report.
  std::string storedID() const {
    const std::string bytes = testing::ReadBytes(tolqpkg::CoverageReportPath(pkg_));
    base::Result<CoverageReport> r = DecodeReport(bytes);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message()) << ": " << bytes.substr(0, 80);
    return r.ok() ? r->report_id : std::string();
  }

  base::ScopedTempDir dir_;
  std::string pkg_;
  std::string old_id_;
};

TEST_F(CrashTest, KilledAtEachStepOfTheReplace) {
  const std::string new_id = *newReportID(testing::CountingRandom(200));
  int killed = 0;
  for (int k = 1; k <= static_cast<int>(std::size(kSteps)) + 1; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KillInsideReplace fs(k);
      base::ScopedFileSystemForTesting use(fs);
      AssembleOptions o;
      o.Force = true;
      o.Random = testing::CountingRandom(200);
      base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, o);
      _exit(r.ok() && r->warnings.empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const char* step = k <= static_cast<int>(std::size(kSteps)) ? kSteps[k - 1] : "after the replace";
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << step;
      ++killed;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << step;
    }
    const std::string id = storedID();
    EXPECT_TRUE(id == old_id_ || id == new_id) << step << ": " << id;
    // Up to the rename the old report stands; from then on the new one.
    EXPECT_EQ(id, k <= 6 ? old_id_ : new_id) << step;
  }
  EXPECT_EQ(killed, static_cast<int>(std::size(kSteps)));
}

TEST_F(CrashTest, KilledAtRandomMoments) {
  std::mt19937 rng(20261227);
  std::set<std::string> ids = {old_id_};
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      AssembleOptions o;
      o.Force = true;
      for (bool told = false;; told = true) {
        (void)AssembleCoverageReport(base::Background(), pkg_, o);
        if (!told) (void)!write(ready[1], "x", 1);
      }
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Spin for a random while, so the kill lands anywhere in a later assembly.
    const int spins = std::uniform_int_distribution<int>(0, 20000)(rng);
    for (std::atomic<int> i = 0; i < spins; ++i) sched_yield();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string id = storedID();
    EXPECT_EQ(id.size(), 36u) << "round " << round;
  }
}

TEST_F(CrashTest, ALinkAtTheReportPathIsReplacedNotFollowed) {
  const std::string victim = dir_.path() + "/victim.txt";
  testing::WriteAnalysis(pkg_, "scene", testing::Model(pkg_).scenes[0].id, "changed");
  graph::WriteTestFile(victim, "keep me");
  const std::string path = tolqpkg::CoverageReportPath(pkg_);
  ASSERT_TRUE(std::filesystem::remove(path));
  std::filesystem::create_symlink(victim, path);
  AssembleOptions o;
  o.Force = true;
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(testing::ReadBytes(victim), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(storedID(), r->report_id);
}

}  // namespace
}  // namespace tools::bot::coverage
