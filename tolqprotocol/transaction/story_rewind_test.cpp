// Undo and restore by Git on a package of the library's own: what they
// leave, stopped at every point where a process can go (a kill before Git,
// Git cut short, a kill after it, a kill part-way through the removal),
// and what the next holder of the lock makes of it.
#include "tolqprotocol/transaction/story_rewind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/held_lock_testing.h"
#include "base/lookpath.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;
using txntest::Package;
using txntest::ServedFiles;
using txntest::StoryFiles;
using txntest::Template;

constexpr char kAddedA[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAW/scene.json";
constexpr char kAddedB[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAX/scene.json";
constexpr char kAddedBytes[] = "{\n  \"slugline\": \"EXT. GARDEN - DAY\"\n}\n";
constexpr char kOtherBytes[] = "{\n  \"slugline\": \"EXT. ROOF - NIGHT\"\n}\n";

// The story check of the library: "" when the served files equal the
// snapshot the ledger's last change names.
std::string storyCheck(const std::string& root) {
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), root);
  return read.ok() ? "" : read.error().message();
}

// Whether a hold other than this process's keeps an exclusive one from
// being had now.
bool lockHeld(const std::string& root) { return base::FlockState(StoryLockPath(root)) == "held"; }

std::set<std::string> namesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

bool includes(const std::set<std::string>& all, const std::set<std::string>& some) {
  return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

// Where a rewind run in a child process is stopped.
enum class Stop { kNone, kBeforeGit, kGitCutShort, kAfterGit, kInTheRemoval };

const char* stopName(Stop s) {
  switch (s) {
    case Stop::kNone:
      return "not stopped";
    case Stop::kBeforeGit:
      return "killed before Git's command";
    case Stop::kGitCutShort:
      return "Git cut short";
    case Stop::kAfterGit:
      return "killed after Git's command";
    case Stop::kInTheRemoval:
      return "killed part-way through the removal";
  }
  return "";
}

// A file system that kills the process at a step of the rewind, or at the
// second removal after Git's command.
class StoppingFs final : public base::ForwardingFileSystem {
 public:
  explicit StoppingFs(Stop stop) : stop_(stop) {}
  void Step(std::string_view name) override {
    if ((stop_ == Stop::kBeforeGit && name == "storyRewind.recorded") ||
        (stop_ == Stop::kAfterGit && name == "storyRewind.checkedOut")) {
      ::raise(SIGKILL);
    }
    if (name == "storyRewind.checkedOut") checked_out_ = true;
    ForwardingFileSystem::Step(name);
  }
  base::Error Remove(const std::string& path) override {
    if (stop_ == Stop::kInTheRemoval && checked_out_ && ++removes_ == 2) ::raise(SIGKILL);
    return ForwardingFileSystem::Remove(path);
  }

 private:
  Stop stop_;
  bool checked_out_ = false;
  int removes_ = 0;
};

class StoryRewindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> git = base::LookPath("git");
    ASSERT_TRUE(git.ok()) << git.error().message();
    git_ = *git;
    bin_ = tools_.path() + "/bin";
    fs::create_directories(bin_);
  }

  // A new package: its import committed to its own repository (the
  // checkpoint first_), then a change that adds two scenes.
  void Fresh() {
    pkg_ = std::make_unique<Package>();
    pkg_->Import(1);
    gittest::plainGit(pkg_->root(), {"init", "-q"});
    gittest::plainGit(pkg_->root(), {"add", "-A"});
    gittest::plainGit(pkg_->root(), {"commit", "-q", "-m", "import"});
    first_ = gittest::plainGit(pkg_->root(), {"rev-parse", "HEAD"});
    while (!first_.empty() && first_.back() == '\n') first_.pop_back();
    imported_ = pkg_->LedgerBytes();
    std::map<std::string, std::string> files = StoryFiles();
    files[kAddedA] = kAddedBytes;
    files[kAddedB] = kOtherBytes;
    base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
        base::Background(), pkg_->root(), files, {}, std::nullopt, 0, {}, Template(2, "authoredEdit"), nullptr);
    ASSERT_TRUE(c.ok()) << c.error().message();
  }

  StoryRewind rewind(bool undo) const {
    return undo ? StoryRewind{StoryRewindKind::kUndo, "", ""} : StoryRewind{StoryRewindKind::kRestore, first_, "first"};
  }

  // A git on PATH before the real one that runs checkouts as script says
  // (Python, given the real git's path as `real` and the arguments as
  // `args`) and every other command as the real one.
  void fakeCheckout(const std::string& script) {
    gittest::writeFile(bin_ + "/git",
                       "#!/usr/bin/env python3\n"
                       "import fcntl, os, signal, subprocess, sys\n"
                       "real = " +
                           quoted(git_) +
                           "\n"
                           "args = sys.argv[1:]\n"
                           "if 'checkout' not in args:\n"
                           "    os.execv(real, [real] + args)\n" +
                           script,
                       0755);
  }

  static std::string quoted(const std::string& s) { return "'" + s + "'"; }

  // Runs the rewind in a child process, stopped where stop says; true when
  // it was killed there (or, not stopped, when it succeeded).
  bool runStopped(bool undo, Stop stop) {
    if (stop == Stop::kGitCutShort) {
      // Git puts back the ledger alone and is killed with its caller.
      fakeCheckout(
          "subprocess.run([real] + args[:-1] + ['story/ledger.json'])\n"
          "os.kill(os.getppid(), signal.SIGKILL)\n"
          "os.kill(os.getpid(), signal.SIGKILL)\n");
    }
    const std::string path = bin_ + ":" + std::getenv("PATH");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (stop == Stop::kGitCutShort) ::setenv("PATH", path.c_str(), 1);
      StoppingFs stopping(stop);
      base::ScopedFileSystemForTesting use(stopping);
      base::Error err = RewindStory(base::Background(), pkg_->root(), rewind(undo));
      if (err) std::fprintf(stderr, "%s\n", err.message().c_str());
      ::_exit(err ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    fs::remove(bin_ + "/git");
    if (stop == Stop::kNone) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  bool recorded() const { return gittest::exists(pkg_->Path(kStoryRewindRecordPath)); }

  base::ScopedTempDir tools_;
  std::string git_, bin_;
  std::unique_ptr<Package> pkg_;
  std::string first_, imported_;
};

TEST_F(StoryRewindTest, StoppedAnywhereTheNextHolderFinishesIt) {
  // The next holder: an edit, a second rewind of the same kind, a read.
  enum class Next { kEdit, kAgain, kRead };
  const Stop stops[] = {Stop::kNone, Stop::kBeforeGit, Stop::kGitCutShort, Stop::kAfterGit, Stop::kInTheRemoval};
  for (bool undo : {true, false}) {
    for (Stop stop : stops) {
      for (Next next : {Next::kEdit, Next::kAgain, Next::kRead}) {
        SCOPED_TRACE(std::string(undo ? "undo" : "restore") + ", " + stopName(stop) + ", then " +
                     (next == Next::kEdit    ? "an edit"
                      : next == Next::kAgain ? "the same again"
                                             : "a read"));
        Fresh();
        const std::set<std::string> history = namesUnder(pkg_->Path("history"));
        ASSERT_TRUE(runStopped(undo, stop));
        EXPECT_EQ(recorded(), stop != Stop::kNone);
        EXPECT_FALSE(lockHeld(pkg_->root()));

        std::map<std::string, std::string> expected = StoryFiles();
        switch (next) {
          case Next::kEdit: {
            expected["text.fountain"] = "INT. KITCHEN - NIGHT\n\nAnna pours tea.\n";
            base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
                base::Background(), pkg_->root(), expected, {}, std::nullopt, 0, {}, Template(3, "authoredEdit"),
                nullptr);
            ASSERT_TRUE(c.ok()) << c.error().message();
            EXPECT_EQ(c->parent_seq, 1);
            break;
          }
          case Next::kAgain:
            ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(undo)));
            EXPECT_EQ(pkg_->LedgerBytes(), imported_);
            break;
          case Next::kRead:
            EXPECT_EQ(storyCheck(pkg_->root()), "");
            EXPECT_EQ(pkg_->LedgerBytes(), imported_);
            break;
        }
        EXPECT_FALSE(recorded());
        EXPECT_EQ(ServedFiles(pkg_->root()), expected);
        EXPECT_EQ(storyCheck(pkg_->root()), "");
        EXPECT_TRUE(includes(namesUnder(pkg_->Path("history")), history)) << "a history file went";
      }
    }
  }
}

TEST_F(StoryRewindTest, WhatGoesIsWhatASnapshotCommittedAtItsPath) {
  constexpr char kMine[] = "story/notes.txt";
  constexpr char kEmpty[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAY/scene.json";
  constexpr char kCopy[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAZ/scene.json";
  const std::string differs = "tolq: story data differs from committed snapshot at ";
  struct Case {
    const char* name;
    std::function<void()> before;             // after the change, before the undo
    std::map<std::string, std::string> kept;  // beside StoryFiles() afterwards
    std::string check;
  };
  const Case cases[] = {
      {"the added scenes", [] {}, {}, ""},
      {"a user's file among the story files",
       [&] { pkg_->Write(kMine, "mine\n"); },
       {{kMine, "mine\n"}},
       differs + kMine},
      {"an empty file", [&] { pkg_->Write(kEmpty, ""); }, {{kEmpty, ""}}, differs + kEmpty},
      {"a copy of an added scene at another path",
       [&] { pkg_->Write(kCopy, kAddedBytes); },
       {{kCopy, kAddedBytes}},
       differs + kCopy},
      {"an added scene changed by hand",
       [&] { pkg_->Write(kAddedA, "changed\n"); },
       {{kAddedA, "changed\n"}},
       differs + kAddedA},
      {"the added scenes, which Git ignores",
       [&] { gittest::writeFile(pkg_->Path(".git/info/exclude"), "story/scene/\n"); },
       {},
       ""},
      {"a plain checkout after the change, as an earlier release undid",
       [&] {
         gittest::plainGit(pkg_->root(), {"checkout", "--", "."});
       },
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.before();
    ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(true)));
    std::map<std::string, std::string> expected = StoryFiles();
    expected.insert(c.kept.begin(), c.kept.end());
    EXPECT_EQ(ServedFiles(pkg_->root()), expected);
    EXPECT_EQ(storyCheck(pkg_->root()), c.check);
    EXPECT_EQ(pkg_->LedgerBytes(), imported_);
    EXPECT_FALSE(recorded());
  }
}

TEST_F(StoryRewindTest, InsideAWiderRepositoryGitRunsAlone) {
  base::ScopedTempDir wider;
  Fresh();
  // The package at its change, inside a repository of the user's whose
  // commit holds the import's ledger.
  const std::string docs = wider.path() + "/docs", pkg = docs + "/story.tolq";
  fs::create_directories(docs);
  fs::copy(pkg_->root(), pkg, fs::copy_options::recursive);
  fs::remove_all(pkg + "/.git");
  const std::string changed = pkg_->LedgerBytes();
  gittest::plainGit(docs, {"init", "-q"});
  gittest::writeFile(pkg + "/story/ledger.json", imported_);
  gittest::plainGit(docs, {"add", "-A"});
  gittest::plainGit(docs, {"commit", "-q", "-m", "mine"});
  gittest::writeFile(pkg + "/story/ledger.json", changed);
  gittest::writeFile(pkg + "/text.fountain", "edited\n");
  base::Error err = RewindStory(base::Background(), pkg, rewind(true));
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(gittest::exists(pkg + "/" + kAddedA)) << "a file the change added went";
  EXPECT_EQ(ServedFiles(pkg).at("text.fountain"), StoryFiles().at("text.fountain"));
  EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), imported_);
  EXPECT_FALSE(gittest::exists(pkg + "/" + std::string(kStoryRewindRecordPath)));
}

TEST_F(StoryRewindTest, AGitThatFailsByItselfLeavesNothingToFinish) {
  Fresh();
  fakeCheckout("sys.stderr.write('error: refused\\n')\nsys.exit(1)\n");
  gittest::ScopedEnv path("PATH", bin_ + ":" + std::getenv("PATH"));
  base::Error err = RewindStory(base::Background(), pkg_->root(), rewind(true));
  EXPECT_EQ(err.message(), "git checkout: git: exit status 1: error: refused");
  err = RewindStory(base::Background(), pkg_->root(), rewind(false));
  EXPECT_EQ(err.message(), "git checkout first: git: exit status 1: error: refused");
  EXPECT_FALSE(recorded());
  EXPECT_EQ(pkg_->Read(kAddedA).value_or(""), kAddedBytes);
}

TEST_F(StoryRewindTest, GitHoldsTheLockAfterItsCallerIsKilled) {
  Fresh();
  // Git kills its caller first, then says whether another process could
  // take the lock, and only then checks out.
  const std::string said = tools_.path() + "/said";
  fakeCheckout(
      "os.kill(os.getppid(), signal.SIGKILL)\n"
      "f = open(" +
      quoted(StoryLockPath(pkg_->root())) +
      ")\n"
      "try:\n"
      "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "    word = 'free'\n"
      "except BlockingIOError:\n"
      "    word = 'held'\n"
      "subprocess.run([real] + args)\n"
      "open(" +
      quoted(said + ".tmp") +
      ", 'w').write(word)\n"
      "os.rename(" +
      quoted(said + ".tmp") + ", " + quoted(said) + ")\n");
  const std::string path = bin_ + ":" + std::getenv("PATH");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PATH", path.c_str(), 1);
    ::_exit(RewindStory(base::Background(), pkg_->root(), rewind(true)) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
  while (!gittest::exists(said) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  base::Result<std::string> word = base::ReadFile(said);
  ASSERT_TRUE(word.ok()) << "Git never said";
  EXPECT_EQ(*word, "held");
  // Git has ended: the lock is free, and the next holder finishes.
  while (lockHeld(pkg_->root()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(storyCheck(pkg_->root()), "");
  EXPECT_FALSE(recorded());
  EXPECT_EQ(ServedFiles(pkg_->root()), StoryFiles());
}

TEST_F(StoryRewindTest, ARecordOfAFolderNoLongerItsRepositorysTopGoesAndNothingElse) {
  Fresh();
  // Stopped after Git's command, then the repository taken away (a copy of
  // the folder, say): nothing here can finish it.
  ASSERT_TRUE(runStopped(true, Stop::kAfterGit));
  fs::remove_all(pkg_->Path(".git"));
  const std::map<std::string, std::string> served = ServedFiles(pkg_->root());
  EXPECT_EQ(storyCheck(pkg_->root()),
            "tolq: story data differs from committed snapshot at " + std::string(kAddedA) + ", " + kAddedB);
  EXPECT_FALSE(recorded());
  EXPECT_EQ(ServedFiles(pkg_->root()), served);
}

TEST_F(StoryRewindTest, ARecordThatCannotBeReadStopsEveryHolder) {
  struct Case {
    const char* bytes;
    const char* error;
  };
  const Case cases[] = {
      {"{", "tolq: document does not conform: decode story rewind record: "},
      {R"({"schemaVersion":"tolq.story-rewind.v1","op":"restore","commit":"--orphan","undone":{"path":"","digest":""},"checkedOut":false})",
       "tolq: document does not conform: invalid story rewind record"},
      {R"({"schemaVersion":"tolq.story-rewind.v2","op":"undo","commit":"","undone":{"path":"","digest":""},"checkedOut":false})",
       "tolq: document does not conform: invalid story rewind record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Fresh();
    pkg_->Write(kStoryRewindRecordPath, c.bytes);
    EXPECT_EQ(storyCheck(pkg_->root()).rfind(c.error, 0), 0u) << storyCheck(pkg_->root());
    EXPECT_EQ(pkg_->Read(kAddedA).value_or(""), kAddedBytes);
    EXPECT_TRUE(recorded());
  }
}

}  // namespace
}  // namespace tolq
