// Undo and restore by Git on a package of the library's own: what they
// leave, what Git writes (in place and on a copy of the package), stopped
// at every point where a process can go (a kill before Git, Git cut short,
// a kill after it, a kill part-way through the removal), what the next
// holder of the lock makes of it without running Git, where the record
// lies, and a test of the repository that fails; history/ across a
// takeover by Git LFS (a round trip, objects missing or not holding the
// bytes their names give, their real bytes not on hand) and Git's index
// after a round trip that removes files.
#include "tolqprotocol/transaction/story_rewind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/file_marks_testing.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/held_lock_testing.h"
#include "base/lookpath.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/exclusive_hold.h"
#include "tolqprotocol/transaction/recovery.h"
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
constexpr char kChangedText[] = "INT. KITCHEN - DAY\n\nAnna pours coffee and sits.\n";
constexpr char kImageAttributes[] = "assets/**/*.png filter=lfs diff=lfs merge=lfs -text\n";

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
  // checkpoint first_), with attributes when given, then a change that adds
  // two scenes and changes the screenplay.
  void Fresh(const std::string& attributes = "") {
    pkg_ = std::make_unique<Package>();
    pkg_->Import(1);
    if (!attributes.empty()) pkg_->Write(".gitattributes", attributes);
    gittest::plainGit(pkg_->root(), {"init", "-q"});
    gittest::plainGit(pkg_->root(), {"add", "-A"});
    gittest::plainGit(pkg_->root(), {"commit", "-q", "-m", "import"});
    first_ = head();
    imported_ = pkg_->LedgerBytes();
    base::Result<LedgerChange> c =
        commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg_->root(), changedFiles(), {},
                                                        std::nullopt, 0, {}, Template(2, "authoredEdit"), nullptr);
    ASSERT_TRUE(c.ok()) << c.error().message();
  }

  // Fresh, its first checkpoint's attributes keeping only images in Git
  // LFS, as `tolq init` writes them; then Git LFS takes history/ over, as
  // the daemon's first checkpoint does: the attributes name it too, and
  // every file is committed anew (taken_), history/'s as Git LFS pointers.
  // The first checkpoint holds each history file as its bytes.
  void FreshTakenOver() {
    Fresh(kImageAttributes);
    const std::string& root = pkg_->root();
    gittest::plainGit(root, {"lfs", "install", "--local"});
    pkg_->Write(".gitattributes", std::string(kImageAttributes) + "history/** filter=lfs diff=lfs merge=lfs -text\n");
    gittest::plainGit(root, {"add", "--renormalize", "."});
    gittest::plainGit(root, {"add", "-A"});
    gittest::plainGit(root, {"commit", "-q", "-m", "taken over"});
    taken_ = head();
    const std::string pointer = gittest::plainGit(root, {"show", "HEAD:" + std::string(kPackageFormatPath)});
    ASSERT_EQ(pointer.rfind("version https://git-lfs.github.com/spec/v1", 0), 0u) << pointer;
  }

  // The commit at the package's HEAD.
  std::string head() const {
    std::string hash = gittest::plainGit(pkg_->root(), {"rev-parse", "HEAD"});
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    return hash;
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
  // it was killed there (or, not stopped, when it succeeded). A Git cut
  // short does what cut_short says (by default it puts back the ledger
  // alone), then is killed with its caller.
  bool runStopped(
      bool undo, Stop stop,
      const std::string& cut_short = "subprocess.run([real] + args[:args.index('--') + 1] + ['story/ledger.json'])\n") {
    if (stop == Stop::kGitCutShort) {
      fakeCheckout(cut_short +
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

  // Whether a rewind's record waits, where the library keeps it or where
  // an earlier release did.
  bool recorded() const {
    std::optional<std::string> record = storyRewindRecordPath(pkg_->root());
    return (record && gittest::exists(*record)) || gittest::exists(pkg_->Path(kLegacyStoryRewindRecordPath));
  }

  // The files of the change Fresh made, as served.
  static std::map<std::string, std::string> changedFiles() {
    std::map<std::string, std::string> files = StoryFiles();
    files[kAddedA] = kAddedBytes;
    files[kAddedB] = kOtherBytes;
    files["text.fountain"] = kChangedText;
    return files;
  }

  base::ScopedTempDir tools_;
  std::string git_, bin_;
  std::unique_ptr<Package> pkg_;
  std::string first_, imported_;
  std::string taken_;  // FreshTakenOver's takeover
};

TEST_F(StoryRewindTest, StoppedAnywhereTheNextHolderTakesItAsFarAsItWent) {
  // What the next holder makes of the stop: nothing began (the package is
  // the change's, whole), Git was cut short (nothing more is done: the
  // story check names a file, and only the next rewind mends it), or Git's
  // command ran to its end (the removal is finished).
  enum class After { kUntouched, kCutShort, kFinished };
  struct Row {
    Stop stop;
    After after;
  };
  const Row rows[] = {
      {Stop::kNone, After::kFinished},         {Stop::kBeforeGit, After::kUntouched},
      {Stop::kGitCutShort, After::kCutShort},  {Stop::kAfterGit, After::kFinished},
      {Stop::kInTheRemoval, After::kFinished},
  };
  // The next holder: an edit, a second rewind of the same kind, a read.
  enum class Next { kEdit, kAgain, kRead };
  for (bool undo : {true, false}) {
    for (const Row& row : rows) {
      for (Next next : {Next::kEdit, Next::kAgain, Next::kRead}) {
        SCOPED_TRACE(std::string(undo ? "undo" : "restore") + ", " + stopName(row.stop) + ", then " +
                     (next == Next::kEdit    ? "an edit"
                      : next == Next::kAgain ? "the same again"
                                             : "a read"));
        Fresh();
        const std::string changed = pkg_->LedgerBytes();
        const std::set<std::string> history = namesUnder(pkg_->Path("history"));
        ASSERT_TRUE(runStopped(undo, row.stop));
        EXPECT_EQ(recorded(), row.stop != Stop::kNone);
        EXPECT_FALSE(lockHeld(pkg_->root()));

        // What the package is once the next holder has judged the record.
        std::map<std::string, std::string> expected = row.after == After::kFinished ? StoryFiles() : changedFiles();
        std::string ledger = row.after == After::kUntouched ? changed : imported_;
        std::string check = row.after == After::kCutShort
                                ? "tolq: story data differs from committed snapshot at " + std::string(kAddedA) + ", " +
                                      kAddedB + ", text.fountain"
                                : "";
        switch (next) {
          case Next::kEdit: {
            // The story the ledger names, edited; after a cut-short Git the
            // screenplay Git did not put back stands in its way.
            std::map<std::string, std::string> edited = row.after == After::kUntouched ? changedFiles() : StoryFiles();
            edited["text.fountain"] = "INT. KITCHEN - NIGHT\n\nAnna pours tea.\n";
            base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
                base::Background(), pkg_->root(), edited, {}, std::nullopt, 0, {}, Template(3, "authoredEdit"),
                nullptr);
            if (row.after == After::kCutShort) {
              ASSERT_FALSE(c.ok()) << "an edit went through a story that differs from its ledger";
              EXPECT_NE(c.error().message().find("text.fountain"), std::string::npos) << c.error().message();
              break;
            }
            ASSERT_TRUE(c.ok()) << c.error().message();
            EXPECT_EQ(c->parent_seq, row.after == After::kUntouched ? 2 : 1);
            expected = edited;
            ledger = pkg_->LedgerBytes();
            break;
          }
          case Next::kAgain:
            ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(undo)));
            expected = StoryFiles();
            ledger = imported_;
            check = "";
            break;
          case Next::kRead:
            EXPECT_EQ(storyCheck(pkg_->root()), check);
            break;
        }
        EXPECT_FALSE(recorded());
        EXPECT_EQ(ServedFiles(pkg_->root()), expected);
        EXPECT_EQ(pkg_->LedgerBytes(), ledger);
        EXPECT_EQ(storyCheck(pkg_->root()), check);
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

// A copy of the package at from, at to, made as `cp -a` makes it (a
// backup, a move to another disk): every file keeps its bytes and times,
// and gets an inode of its own.
void copyPackage(const std::string& from, const std::string& to) {
  base::ChildSpec cp;
  cp.argv = {"cp", "-a", "--", from, to};
  base::Error err = base::RunChild(base::Background(), cp);
  ASSERT_FALSE(err) << "cp -a: " << err.message();
}

// The bytes of every regular file of the package outside its Git folder.
std::map<std::string, std::string> bytesOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [path, mark] : base::FileMarksOf(root)) out[path] = *base::ReadFile(root + "/" + path);
  return out;
}

// The files that were written between two looks (marks, base::FileMarksOf)
// though they hold the bytes they had.
std::set<std::string> rewrittenWithTheirBytes(const std::map<std::string, std::string>& marks_before,
                                              const std::map<std::string, std::string>& bytes_before,
                                              const std::map<std::string, std::string>& marks_after,
                                              const std::map<std::string, std::string>& bytes_after) {
  std::set<std::string> out;
  const std::set<std::string> changed = base::ChangedPaths(bytes_before, bytes_after);
  for (const std::string& path : base::ChangedPaths(marks_before, marks_after)) {
    if (changed.count(path) == 0) out.insert(path);
  }
  return out;
}

// An undo or a restore in place, or of a copy of the package (a backup, a
// move to another disk), whose every file keeps its bytes and has new file
// information: Git writes only the files whose bytes differ, never one of
// history/ or a story file that keeps its bytes, and the story is the
// first checkpoint's.
TEST_F(StoryRewindTest, GitWritesOnlyTheFilesWhoseBytesDifferOnACopyAndInPlace) {
  for (bool undo : {true, false}) {
    for (bool copied : {false, true}) {
      SCOPED_TRACE(std::string(undo ? "undo" : "restore") + (copied ? " of a copy" : " in place"));
      Fresh();
      base::ScopedTempDir elsewhere;
      const std::string root = copied ? elsewhere.path() + "/copied story.tolq" : pkg_->root();
      if (copied) copyPackage(pkg_->root(), root);
      if (HasFatalFailure()) return;
      const std::map<std::string, std::string> marks = base::FileMarksOf(root), bytes = bytesOf(root);
      ASSERT_FALSE(marks.empty());
      base::Error err = RewindStory(base::Background(), root, rewind(undo));
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(rewrittenWithTheirBytes(marks, bytes, base::FileMarksOf(root), bytesOf(root)), std::set<std::string>());
      std::set<std::string> history_gone;
      for (const auto& [path, mark] : marks) {
        if (path.rfind("history/", 0) == 0 && !gittest::exists(root + "/" + path)) history_gone.insert(path);
      }
      EXPECT_EQ(history_gone, std::set<std::string>()) << "a history file went";
      EXPECT_EQ(ServedFiles(root), StoryFiles());
      EXPECT_EQ(*base::ReadFile(root + "/story/ledger.json"), imported_);
      EXPECT_EQ(storyCheck(root), "");
    }
  }
}

// A restore to the checkpoint before Git LFS took the history over, then
// back, in place and on a copy: the first leaves that checkpoint's
// attributes, which keep history/ out of Git LFS, and the second finds
// every history entry a pointer there. Neither writes, removes or renames
// a history file; each holds the bytes its name gives, Git finds nothing
// changed, and the story takes the next change.
TEST_F(StoryRewindTest, ARoundTripAcrossATakeoverByGitLfsLeavesEveryHistoryFileAsItStands) {
  for (bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "on a copy" : "in place");
    FreshTakenOver();
    if (HasFatalFailure()) return;
    base::ScopedTempDir elsewhere;
    const std::string root = copied ? elsewhere.path() + "/copied story.tolq" : pkg_->root();
    if (copied) copyPackage(pkg_->root(), root);
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> marks = base::FileMarksOf(root + "/history");
    const std::string taken_ledger = *base::ReadFile(root + "/story/ledger.json");
    StoryRewindDone done;
    base::Error err = RewindStory(base::Background(), root, rewind(false), &done);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(*base::ReadFile(root + "/story/ledger.json"), imported_);
    EXPECT_EQ(*base::ReadFile(root + "/.gitattributes"), kImageAttributes);
    err = RewindStory(base::Background(), root, {StoryRewindKind::kRestore, taken_, "taken over"}, &done);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(done.mended_history, std::vector<std::string>());
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(root + "/history")), std::set<std::string>())
        << "a history file was written or removed";
    EXPECT_EQ(historytest::MisnamedHistoryFiles(root), std::set<std::string>());
    EXPECT_EQ(gittest::plainGit(root, {"status", "--porcelain"}), "");
    EXPECT_EQ(*base::ReadFile(root + "/story/ledger.json"), taken_ledger);
    EXPECT_EQ(storyCheck(root), "");
    base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
        base::Background(), root, StoryFiles(), {}, std::nullopt, 0, {}, Template(3, "authoredEdit"), nullptr);
    EXPECT_TRUE(c.ok()) << c.error().message();
  }
}

// An undo, and a restore of the checkpoint from before Git LFS took the
// history over, over what earlier stops and releases left in history/: an
// object emptied, one holding its pointer's text (restore only: an undo
// finds that one's file as its index entry has it, and never looks at
// it), one removed, and a format file that is no marker. Each history
// file whose bytes stand is left as it is; the removed object is written
// with its bytes, each whose bytes do not hash to its name is replaced by
// the bytes that do, and the format file by the index's on the undo, each
// named; the restore's commit holds no format file, so it stays.
TEST_F(StoryRewindTest, AMissingHistoryObjectIsWrittenAndOneThatDiffersFromItsNameIsMended) {
  for (bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undo" : "restore");
    FreshTakenOver();
    if (HasFatalFailure()) return;
    const std::string& root = pkg_->root();
    const std::string taken_ledger = pkg_->LedgerBytes();
    if (undo) {
      // A change since the takeover, for the undo to put back.
      base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
          base::Background(), root, StoryFiles(), {}, std::nullopt, 0, {}, Template(3, "authoredEdit"), nullptr);
      ASSERT_TRUE(c.ok()) << c.error().message();
    }
    std::vector<std::string> objects;
    std::istringstream held(gittest::plainGit(root, {"ls-tree", "-r", "--name-only", first_, "--", "history"}));
    for (std::string path; std::getline(held, path);) {
      if (path.rfind("history/blobs/sha256/", 0) == 0) objects.push_back(path);
    }
    ASSERT_GE(objects.size(), 3u);
    const std::string emptied = objects[0], removed = objects[1], pointed = objects[2];
    std::map<std::string, std::string> was;
    for (const std::string& path : {emptied, removed, pointed}) was[path] = *base::ReadFile(root + "/" + path);
    pkg_->Write(emptied, "");
    fs::remove(root + "/" + removed);
    std::set<std::string> differing = {emptied, removed, std::string(kPackageFormatPath)};
    std::vector<std::string> mended = {emptied};
    if (undo) mended.push_back(std::string(kPackageFormatPath));
    if (!undo) {
      pkg_->Write(pointed, gittest::plainGit(root, {"show", "HEAD:" + pointed}));
      differing.insert(pointed);
      mended.push_back(pointed);
      std::sort(mended.begin(), mended.end());
    }
    ASSERT_EQ(gittest::plainGit(root, {"ls-tree", "--name-only", first_, "--", std::string(kPackageFormatPath)}), "");
    const std::string another = "{\"another\":\"release\"}\n";
    const std::string marker = undo ? *base::ReadFile(root + "/" + std::string(kPackageFormatPath)) : another;
    pkg_->Write(std::string(kPackageFormatPath), another);
    std::map<std::string, std::string> marks = base::FileMarksOf(root + "/history");
    for (const std::string& path : differing) marks.erase(path.substr(std::string("history/").size()));

    StoryRewindDone done;
    base::Error err = RewindStory(base::Background(), root, rewind(undo), &done);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(done.mended_history, mended);
    std::map<std::string, std::string> now = base::FileMarksOf(root + "/history");
    for (const std::string& path : differing) now.erase(path.substr(std::string("history/").size()));
    EXPECT_EQ(base::ChangedPaths(marks, now), std::set<std::string>()) << "a history file that stood was written";
    for (const auto& [path, bytes] : was) {
      if (undo && path == pointed) continue;
      EXPECT_EQ(*base::ReadFile(root + "/" + path), bytes) << path;
    }
    EXPECT_EQ(*base::ReadFile(root + "/" + std::string(kPackageFormatPath)), marker);
    EXPECT_EQ(gittest::plainGit(root, {"diff-index", "--cached", "--name-only", "--diff-filter=MDT",
                                       undo ? "HEAD" : first_, "--", "history"}),
              "")
        << "the index does not hold the entries of history/ that the rewind puts there";
    EXPECT_EQ(pkg_->LedgerBytes(), undo ? taken_ledger : imported_);
    EXPECT_EQ(storyCheck(root), "");
  }
}

// Where neither Git nor its Git LFS store holds the real bytes of a
// history file the rewind must write (an undo of a taken-over history,
// whose index holds every history file as a pointer, its Git LFS object
// gone), the rewind refuses naming the file, and changes nothing.
TEST_F(StoryRewindTest, AHistoryFileWhoseBytesAreNotOnHandIsRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    bool emptied;  // else removed
    const char* words;
  };
  const Case cases[] = {
      {"an emptied object", true,
       "git checkout: tolq: history file %s holds bytes that do not hash to its name, and neither Git nor its Git "
       "LFS store holds the right ones: nothing is changed; put the file back from a backup of the package"},
      {"a removed object", false,
       "git checkout: tolq: history object was fetched without its Git LFS bytes; run git lfs pull: %s: the package "
       "has no Git remote for git lfs pull to fetch them from, and no checkpoint holds them: nothing is changed; put "
       "the file back from a backup of the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTakenOver();
    if (HasFatalFailure()) return;
    const std::string& root = pkg_->root();
    base::Result<LedgerChange> change = commitExistingStoryDataWithPreparedActionAtBase(
        base::Background(), root, StoryFiles(), {}, std::nullopt, 0, {}, Template(3, "authoredEdit"), nullptr);
    ASSERT_TRUE(change.ok()) << change.error().message();
    std::string object;
    std::istringstream held(gittest::plainGit(root, {"ls-files", "--", "history/blobs"}));
    std::getline(held, object);
    ASSERT_FALSE(object.empty());
    const std::string hex = object.substr(object.rfind('/') + 1);
    ASSERT_TRUE(fs::remove(root + "/.git/lfs/objects/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex));
    if (c.emptied) {
      pkg_->Write(object, "");
    } else {
      fs::remove(root + "/" + object);
    }
    const std::string ledger = pkg_->LedgerBytes();
    const std::map<std::string, std::string> served = ServedFiles(root);
    const std::map<std::string, std::string> marks = base::FileMarksOf(root + "/history");

    base::Error err = RewindStory(base::Background(), root, rewind(true));
    std::string words = c.words;
    words.replace(words.find("%s"), 2, object);
    EXPECT_EQ(err.message(), words);
    EXPECT_EQ(base::Is(err, ErrLFSPointer()), !c.emptied) << "callers tell a Git LFS object not downloaded by identity";
    EXPECT_FALSE(recorded());
    EXPECT_EQ(pkg_->LedgerBytes(), ledger);
    EXPECT_EQ(ServedFiles(root), served);
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(root + "/history")), std::set<std::string>());
    EXPECT_EQ(gittest::exists(root + "/" + object), c.emptied);
  }
}

// A file system that counts the bytes read from Git LFS's store.
class StoreReadCountingFs final : public base::ForwardingFileSystem {
 public:
  base::Result<size_t> Read(const base::File& file, char* buf, size_t size) override {
    base::Result<size_t> n = ForwardingFileSystem::Read(file, buf, size);
    if (n.ok() && file.path.find("/.git/lfs/") != std::string::npos) read_ += *n;
    return n;
  }
  size_t read() const { return read_; }

 private:
  size_t read_ = 0;
};

// Git LFS's store is outside input. A history file is missing whose bytes
// only Git LFS holds (an object of the change made after the first
// checkpoint, which no commit holds as its bytes), and the store's file
// for it is hostile: a link to a device, a FIFO, a sparse file far larger
// than its pointer gives, a file of the right size with other bytes, a
// link to a file of the right bytes, a link on the way to it, or nothing.
// The undo and the restore each refuse at once, naming the history file
// and the store's file, never opening a FIFO or a device nor reading more
// than the pointer's size from the store; nothing changes and no record is
// left.
TEST_F(StoryRewindTest, AHostileGitLfsStoreIsRefusedBeforeItIsReadAndNothingChanges) {
  constexpr char kNotRegular[] = "is not a regular file";
  constexpr char kOtherBytes[] = "holds other bytes";
  // A link in the store, which the Git runner may refuse before the rewind
  // looks (git/folder_links.h): either refusal names the store's folder.
  constexpr char kLink[] = "";
  struct Case {
    const char* name;
    const char* said;  // what the refusal says of the store's file; null: not downloaded
    // Makes the store's file at object, given the bytes it must hold and a
    // scratch folder outside the store.
    std::function<void(const std::string& object, const std::string& bytes, const std::string& aside)> make;
  };
  const Case cases[] = {
      {"a link to a device", kLink,
       [](const std::string& o, const std::string&, const std::string&) { fs::create_symlink("/dev/zero", o); }},
      {"a FIFO", kNotRegular,
       [](const std::string& o, const std::string&, const std::string&) { ASSERT_EQ(::mkfifo(o.c_str(), 0644), 0); }},
      {"a sparse file of a gibibyte", kOtherBytes,
       [](const std::string& o, const std::string&, const std::string&) {
         gittest::writeFile(o, "");
         fs::resize_file(o, uintmax_t{1} << 30);
       }},
      {"other bytes of the right size", kOtherBytes,
       [](const std::string& o, const std::string& bytes, const std::string&) {
         gittest::writeFile(o, std::string(bytes.size(), 'x'));
       }},
      {"a link to the right bytes", kLink,
       [](const std::string& o, const std::string& bytes, const std::string& aside) {
         gittest::writeFile(aside + "/object", bytes);
         fs::create_symlink(aside + "/object", o);
       }},
      {"a link on the way", kLink,
       [](const std::string& o, const std::string& bytes, const std::string& aside) {
         const fs::path dir = fs::path(o).parent_path();
         fs::create_directories(aside + "/fan");
         gittest::writeFile(aside + "/fan/" + fs::path(o).filename().string(), bytes);
         fs::remove(dir);
         fs::create_directory_symlink(aside + "/fan", dir);
       }},
      {"nothing", nullptr, [](const std::string&, const std::string&, const std::string&) {}},
  };
  for (const Case& c : cases) {
    for (bool undo : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (undo ? ", undo" : ", restore"));
      FreshTakenOver();
      if (HasFatalFailure()) return;
      const std::string& root = pkg_->root();
      std::set<std::string> first;
      std::istringstream was(gittest::plainGit(root, {"ls-tree", "-r", "--name-only", first_, "--", "history/blobs"}));
      for (std::string path; std::getline(was, path);) first.insert(path);
      std::string path;
      std::istringstream now(gittest::plainGit(root, {"ls-tree", "-r", "--name-only", taken_, "--", "history/blobs"}));
      for (std::string p; path.empty() && std::getline(now, p);) {
        if (first.count(p) == 0) path = p;
      }
      ASSERT_FALSE(path.empty()) << "every object of the takeover is in the first checkpoint";
      const std::string hex = path.substr(path.rfind('/') + 1);
      const std::string object = ".git/lfs/objects/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex;
      const std::string bytes = *base::ReadFile(root + "/" + path);
      fs::remove(root + "/" + path);
      ASSERT_TRUE(fs::remove(root + "/" + object));
      const std::string aside = tools_.path() + "/aside";
      fs::remove_all(aside);
      fs::create_directories(aside);
      c.make(root + "/" + object, bytes, aside);
      if (HasFatalFailure()) return;
      const std::string ledger = pkg_->LedgerBytes();
      const std::map<std::string, std::string> served = ServedFiles(root);
      const std::map<std::string, std::string> marks = base::FileMarksOf(root + "/history");
      const std::string index = *base::ReadFile(root + "/.git/index");

      StoreReadCountingFs counting;
      base::Error err;
      {
        base::ScopedFileSystemForTesting use(counting);
        err = RewindStory(base::Background(), root,
                          undo ? rewind(true) : StoryRewind{StoryRewindKind::kRestore, taken_, "taken"});
      }
      EXPECT_LE(counting.read(), bytes.size()) << "the store was read past the pointer's size";
      const std::string command = undo ? "git checkout: " : "git checkout taken: ";
      if (c.said == kLink) {
        EXPECT_NE(err.message().find(object.substr(0, object.rfind('/'))), std::string::npos) << err.message();
      } else if (c.said != nullptr) {
        EXPECT_EQ(err.message(), command + "tolq: history file " + path +
                                     " is missing, and Git LFS's copy of its bytes, " + object + ", " + c.said +
                                     ": nothing is changed; move that copy out of the package, then put the file back "
                                     "from a backup of the package");
      } else {
        EXPECT_TRUE(base::Is(err, ErrLFSPointer())) << err.message();
        EXPECT_NE(err.message().find(path + ": the package has no Git remote"), std::string::npos) << err.message();
      }
      EXPECT_FALSE(recorded());
      EXPECT_EQ(pkg_->LedgerBytes(), ledger);
      EXPECT_EQ(ServedFiles(root), served);
      EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(root + "/history")), std::set<std::string>());
      EXPECT_FALSE(gittest::exists(root + "/" + path));
    }
  }
}

// A file system that kills the process at the second file the rewind
// renames into history/blobs: part-way through its history step.
class MendStoppingFs final : public base::ForwardingFileSystem {
 public:
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (to.find("/history/blobs/") != std::string::npos && ++renames_ == 2) ::raise(SIGKILL);
    return ForwardingFileSystem::Rename(from, to);
  }

 private:
  int renames_ = 0;
};

// A restore killed part-way through mending history files that hold their
// pointers' text, as an earlier release left them: the next holder keeps
// what is left to mend, the checkpoint's refusal names those files and the
// restore that mends them; that restore, or an undo run instead, leaves
// none to mend and no record.
TEST_F(StoryRewindTest, AStopPartWayThroughTheHistoryMendIsNamedUntilTheRewindMendsIt) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the restore named" : "an undo instead");
    FreshTakenOver();
    if (HasFatalFailure()) return;
    const std::string& root = pkg_->root();
    std::vector<std::string> pointed;
    std::istringstream held(gittest::plainGit(root, {"ls-tree", "-r", "--name-only", first_, "--", "history/blobs"}));
    for (std::string path; pointed.size() < 3 && std::getline(held, path);) {
      pkg_->Write(path, gittest::plainGit(root, {"show", "HEAD:" + path}));
      pointed.push_back(path);
    }
    ASSERT_EQ(pointed.size(), 3u);
    const pid_t pid = ::fork();
    if (pid == 0) {
      MendStoppingFs stopping;
      base::ScopedFileSystemForTesting use(stopping);
      base::Error err = RewindStory(base::Background(), root, rewind(false));
      ::_exit(err ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restore was not stopped in its mend";
    const std::set<std::string> waiting = historytest::MisnamedHistoryFiles(root);
    ASSERT_EQ(waiting.size(), 2u);

    const std::string refusal = "tolq: a restore of " + first_ +
                                " that stopped part-way left 2 history files to mend (" + *waiting.begin() + ", " +
                                *waiting.rbegin() + "): nothing is committed; run zarnu-tools tolq restore " +
                                base::ShellWord(root) + " --checkpoint " + first_ + " to mend them";
    for (int look = 0; look < 2; ++look) {
      base::Result<ExclusiveStoryHold> hold = TakeExclusiveStoryHold(base::Background(), root, LentHold::kNever);
      ASSERT_TRUE(hold.ok()) << hold.error().message();
      EXPECT_EQ(historyMendWaitsLocked(root).message(), refusal) << "look " << look;
    }
    ASSERT_FALSE(RewindStory(base::Background(), root, rewind(!named)));
    EXPECT_EQ(historytest::MisnamedHistoryFiles(root), std::set<std::string>());
    EXPECT_FALSE(recorded());
    base::Result<ExclusiveStoryHold> hold = TakeExclusiveStoryHold(base::Background(), root, LentHold::kNever);
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    EXPECT_FALSE(historyMendWaitsLocked(root));
  }
}

// A round trip of restores between a checkpoint with two scenes and a
// later one without them: the restore back removes the scenes that the
// first restore put back, and Git's index holds no entry of them
// afterwards; a file of the user's that the earlier checkpoint lacks
// stays, with its entry. Git then finds nothing changed.
TEST_F(StoryRewindTest, ARestoreLeavesNoIndexEntryOfAFileItRemoved) {
  Fresh();
  const std::string& root = pkg_->root();
  gittest::plainGit(root, {"add", "-A"});
  gittest::plainGit(root, {"commit", "-q", "-m", "with the scenes"});
  const std::string with = head();
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      base::Background(), root, StoryFiles(), {}, std::nullopt, 0, {}, Template(3, "authoredEdit"), nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_FALSE(gittest::exists(pkg_->Path(kAddedA)));
  pkg_->Write("notes.md", "mine\n");
  gittest::plainGit(root, {"add", "-A"});
  gittest::plainGit(root, {"commit", "-q", "-m", "without them"});
  const std::string without = head();

  ASSERT_FALSE(RewindStory(base::Background(), root, {StoryRewindKind::kRestore, with, "with"}));
  EXPECT_EQ(ServedFiles(root), changedFiles());
  EXPECT_EQ(gittest::plainGit(root, {"ls-files", "--", "notes.md"}), "notes.md\n");
  EXPECT_EQ(pkg_->Read("notes.md").value_or(""), "mine\n");
  ASSERT_FALSE(RewindStory(base::Background(), root, {StoryRewindKind::kRestore, without, "without"}));
  EXPECT_EQ(ServedFiles(root), StoryFiles());
  EXPECT_EQ(gittest::plainGit(root, {"ls-files", "--", kAddedA, kAddedB}), "");
  EXPECT_EQ(gittest::plainGit(root, {"status", "--porcelain"}), "");
  EXPECT_EQ(storyCheck(root), "");
}

// A restore writes a file whose entry in the commit differs from the
// index's anew, also when its bytes are the commit's already. Stopped once
// Git has removed that file, and before it wrote it back, the next holder
// finds it neither as the restore found it nor as Git leaves it: it says
// so, changes nothing, and the next restore mends the package.
TEST_F(StoryRewindTest, ARestoreStoppedWhileGitRewritesAFileWithItsOwnBytesIsJudgedByThatFile) {
  Fresh();
  gittest::plainGit(pkg_->root(), {"add", "-A"});
  gittest::plainGit(pkg_->root(), {"commit", "-q", "-m", "later"});
  const std::string screenplay = StoryFiles().at("text.fountain");
  pkg_->Write("text.fountain", screenplay);  // put back by hand, not committed
  // Git's command whole, but for the screenplay, which it writes last: the
  // file removed, not yet written.
  ASSERT_TRUE(runStopped(false, Stop::kGitCutShort,
                         "subprocess.run([real] + args, check=True)\n"
                         "os.remove(" +
                             quoted(pkg_->Path("text.fountain")) + ")\n"));
  ASSERT_TRUE(recorded());
  const std::map<std::string, std::string> stopped = ServedFiles(pkg_->root());
  std::vector<std::string> lines;
  SetStoryRecoveryLog([&](const std::string& line) { lines.push_back(line); });
  const std::string check = storyCheck(pkg_->root());
  SetStoryRecoveryLog(nullptr);
  EXPECT_EQ(lines,
            std::vector<std::string>{"tolq: dropped the record of an interrupted undo or restore of \"" + pkg_->root() +
                                     "\": its story files are neither as it found them nor as Git leaves them"});
  EXPECT_NE(check.find("text.fountain"), std::string::npos) << check;
  EXPECT_FALSE(recorded());
  EXPECT_EQ(ServedFiles(pkg_->root()), stopped);
  EXPECT_EQ(pkg_->LedgerBytes(), imported_);

  ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(false)));
  EXPECT_EQ(ServedFiles(pkg_->root()), StoryFiles());
  EXPECT_EQ(storyCheck(pkg_->root()), "");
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
  EXPECT_EQ(ServedFiles(pkg).at("text.fountain"), kChangedText);
  EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), imported_);
  EXPECT_FALSE(gittest::exists(pkg + "/" + std::string(kLegacyStoryRewindRecordPath)));
  EXPECT_FALSE(storyRewindRecordPath(pkg).has_value());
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

TEST_F(StoryRewindTest, TheRecordLiesInTheWorkingTreesGitFolderAndIsJudgedWithoutGit) {
  Fresh();
  ASSERT_TRUE(runStopped(true, Stop::kAfterGit));
  const std::optional<std::string> record = storyRewindRecordPath(pkg_->root());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, pkg_->Path(".git/" + std::string(kStoryRewindRecordName)));
  EXPECT_TRUE(gittest::exists(*record));
  // Git sees no such file to add: the record is in no commit, clone or push.
  const std::string status =
      gittest::plainGit(pkg_->root(), {"status", "--porcelain", "--ignored", "--untracked-files=all"});
  EXPECT_EQ(status.find("rewind"), std::string::npos) << status;
  // A copy of the folder carries the record in its Git folder: there it
  // names another package, and goes with nothing else done.
  base::ScopedTempDir elsewhere;
  const std::string copy = elsewhere.path() + "/copy.tolq";
  fs::copy(pkg_->root(), copy, fs::copy_options::recursive);
  const std::map<std::string, std::string> copied = ServedFiles(copy);
  EXPECT_EQ(storyCheck(copy),
            "tolq: story data differs from committed snapshot at " + std::string(kAddedA) + ", " + kAddedB);
  EXPECT_FALSE(gittest::exists(copy + "/.git/" + std::string(kStoryRewindRecordName)));
  EXPECT_EQ(ServedFiles(copy), copied);
  // The package's own record is judged with no git to be found.
  {
    gittest::ScopedEnv path("PATH", bin_);
    EXPECT_EQ(storyCheck(pkg_->root()), "");
  }
  EXPECT_FALSE(recorded());
  EXPECT_EQ(ServedFiles(pkg_->root()), StoryFiles());
}

TEST_F(StoryRewindTest, AnAlternativesRecordIsItsOwn) {
  Fresh();
  ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(true)));
  gittest::plainGit(pkg_->root(), {"worktree", "add", "-q", pkg_->Path(".alternatives/other"), "-b", "alt/other"});
  const std::string alt = pkg_->Path(".alternatives/other");
  const std::optional<std::string> own = storyRewindRecordPath(pkg_->root());
  const std::optional<std::string> its = storyRewindRecordPath(alt);
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(its.has_value());
  EXPECT_NE(*own, *its);
  EXPECT_EQ(fs::canonical(fs::path(*its).parent_path()), fs::canonical(pkg_->Path(".git/worktrees/other")));
  EXPECT_FALSE(storyTransactionsPending(alt));
  gittest::writeFile(*its, "{");
  EXPECT_TRUE(storyTransactionsPending(alt));
  EXPECT_FALSE(storyTransactionsPending(pkg_->root()));
}

TEST_F(StoryRewindTest, ATestOfTheRepositoryThatFailsFailsTheCommandBeforeAnythingChanges) {
  struct Case {
    const char* name;
    const char* script;  // what git does for `rev-parse --show-toplevel`
    const char* words;
  };
  const Case cases[] = {
      {"ends with a status of its own", "sys.stderr.write('fatal: cannot tell\\n')\nsys.exit(128)\n",
       "git: exit status 128: fatal: cannot tell"},
      {"is killed", "os.kill(os.getpid(), signal.SIGKILL)\n", "git: signal: killed: "},
  };
  for (const Case& c : cases) {
    for (bool undo : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (undo ? ", undo" : ", restore"));
      Fresh();
      const std::string changed = pkg_->LedgerBytes();
      gittest::writeFile(bin_ + "/git",
                         "#!/usr/bin/env python3\n"
                         "import os, signal, sys\n"
                         "real = " +
                             quoted(git_) +
                             "\n"
                             "if '--show-toplevel' not in sys.argv:\n"
                             "    os.execv(real, [real] + sys.argv[1:])\n" +
                             c.script,
                         0755);
      base::Error err;
      {
        gittest::ScopedEnv path("PATH", bin_ + ":" + std::getenv("PATH"));
        err = RewindStory(base::Background(), pkg_->root(), rewind(undo));
      }
      EXPECT_EQ(err.message(), std::string(undo ? "git checkout: " : "git checkout first: ") + c.words);
      EXPECT_FALSE(recorded());
      EXPECT_EQ(ServedFiles(pkg_->root()), changedFiles());
      EXPECT_EQ(pkg_->LedgerBytes(), changed);
      EXPECT_EQ(storyCheck(pkg_->root()), "");
      fs::remove(bin_ + "/git");
    }
  }
}

TEST_F(StoryRewindTest, ARecordThatCannotBeReadStopsEveryHolder) {
  struct Case {
    const char* bytes;
    const char* error;
  };
  const Case cases[] = {
      {"{", "tolq: document does not conform: decode story rewind record"},
      {R"({"schemaVersion":"tolq.story-rewind.v2","op":"restore","commit":"--orphan","package":"1:2","undone":{"path":"","digest":""},"files":[],"checkedOut":false})",
       "tolq: document does not conform: invalid story rewind record"},
      {R"({"schemaVersion":"tolq.story-rewind.v2","op":"undo","commit":"","package":"1:2","undone":{"path":"","digest":""},"files":[{"path":"../x","found":"","foundSize":0,"put":"-","putSize":0}],"checkedOut":false})",
       "tolq: document does not conform: invalid story rewind record"},
      {R"({"schemaVersion":"tolq.story-rewind.v1","op":"undo","commit":"","undone":{"path":"","digest":""},"checkedOut":false})",
       "tolq: document does not conform: invalid story rewind record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Fresh();
    const std::string record = *storyRewindRecordPath(pkg_->root());
    gittest::writeFile(record, c.bytes);
    EXPECT_EQ(storyCheck(pkg_->root()).rfind(c.error + (" " + record), 0), 0u) << storyCheck(pkg_->root());
    EXPECT_EQ(pkg_->Read(kAddedA).value_or(""), kAddedBytes);
    EXPECT_TRUE(recorded());
  }
}

TEST_F(StoryRewindTest, ARecordAnEarlierReleaseLeftInThePackageGoesWithoutGit) {
  // Whatever it holds, even a command Git could run: it may have come with
  // a commit or a clone from another package.
  for (
      const char* bytes :
      {"{",
       R"({"schemaVersion":"tolq.story-rewind.v1","op":"undo","commit":"","undone":{"path":"","digest":""},"checkedOut":false})"}) {
    SCOPED_TRACE(bytes);
    Fresh();
    pkg_->Write(kLegacyStoryRewindRecordPath, bytes);
    const std::string changed = pkg_->LedgerBytes();
    {
      gittest::ScopedEnv path("PATH", bin_);
      EXPECT_EQ(storyCheck(pkg_->root()), "");
    }
    EXPECT_FALSE(recorded());
    EXPECT_EQ(ServedFiles(pkg_->root()), changedFiles());
    EXPECT_EQ(pkg_->LedgerBytes(), changed);
  }
  // One that a commit took, which Git's command puts back: the undo and
  // the restore take it away again.
  for (bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "committed, then an undo" : "committed, then a restore");
    Fresh();
    pkg_->Write(kLegacyStoryRewindRecordPath, "{");
    gittest::plainGit(pkg_->root(), {"add", std::string(kLegacyStoryRewindRecordPath)});
    gittest::plainGit(pkg_->root(), {"commit", "-q", "-m", "an earlier release's record"});
    if (!undo) first_ = gittest::plainGit(pkg_->root(), {"rev-parse", "HEAD"}).substr(0, 40);
    ASSERT_FALSE(RewindStory(base::Background(), pkg_->root(), rewind(undo)));
    EXPECT_FALSE(recorded());
    EXPECT_EQ(storyCheck(pkg_->root()), "");
  }
}

}  // namespace
}  // namespace tolq
