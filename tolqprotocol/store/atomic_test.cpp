/*
 * Checks atomicWrite, syncDir, stageDirectory and StagedDirs on real temporary directories, with a
 * fault-injecting file system that counts calls, fails the nth call of one kind or kills the
 * process there. Setup writes are made before it is installed, or are followed by Reset, so that
 * they neither count nor fail. Within one atomicWrite the first sync and the first close are the
 * temporary file's, the second sync is the directory's, and so is the only open. The death tests
 * run the writer in a child process and judge it by what the parent finds on disk.
 */
#include "tolqprotocol/store/atomic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace tolq {
namespace {

using base::FaultInjectingFileSystem;
using base::FsOp;
using base::ScopedFileSystemForTesting;
using base::ScopedTempDir;

// Tests that count or fail syncs need the durability switch on, as it is in
// every build but one made with the durability marker.
#define REQUIRE_DURABILITY() \
  if (!durabilityEnabled()) GTEST_SKIP() << "durability switch is off"

constexpr char kTempPrefix[] = ".tolq-tmp-";

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The count includes the descriptor the iterator itself holds on /proc/self/fd, so only the
// difference between two calls means anything.
int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Keeps the permission, set-id and sticky bits; if stat fails, the failure is recorded and the
// zeroed struct yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Distinct contents of distinct lengths, so a mixture or a truncation shows.
std::string Content(char base, size_t size) {
  std::string s(size, '\0');
  // Bytes cycle through 23 values from base on: 'a' runs to 'w' and 'B' to 'X', so contents from
  // these two bases share no byte. As 4096 % 23 is 2, a block landing 4096 bytes off its place
  // would show too.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(base + i % 23);
  return s;
}

// True for ".tolq-tmp-7", false for ".tolq-tmp-7a". The bare prefix needs its own test, since the
// digit search would start at its end, find no wrong character and accept it.
bool IsTempName(const std::string& name) {
  if (name.rfind(kTempPrefix, 0) != 0 || name.size() == sizeof kTempPrefix - 1) return false;
  return name.find_first_not_of("0123456789", sizeof kTempPrefix - 1) == std::string::npos;
}

TEST(RevisionTest, FirstSixteenHexDigitsOfSha256) {
  EXPECT_EQ(revisionOf(""), "rev_e3b0c44298fc1c14");
  EXPECT_EQ(revisionOf("abc"), "rev_ba7816bf8f01cfea");
  EXPECT_EQ(revisionOf("{}\n").size(), 20u);
}

TEST(DurabilityTest, OnlyAMarkerBuildListensToTolqFsync) {
  struct Case {
    bool marker;
    const char* env;
    bool on;
  };
  // Without the marker the variable is ignored, even "0". With it only the exact text "1" turns
  // syncing on: " 1", "1 " and "11" show that nothing is trimmed, matched by prefix or taken as
  // any nonzero number.
  const Case cases[] = {
      {false, nullptr, true}, {false, "0", true}, {false, "", true},     {true, nullptr, false},
      {true, "1", true},      {true, "0", false}, {true, "true", false}, {true, " 1", false},
      {true, "1 ", false},    {true, "", false},  {true, "11", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(durabilityDecision(c.marker, c.env), c.on)
        << "marker=" << c.marker << " env=" << (c.env ? c.env : "(unset)");
  }
  // The value is fixed for the run.
  EXPECT_EQ(durabilityEnabled(), durabilityEnabled());
}

TEST(DurabilityTest, SyncsHappenExactlyWhenTheSwitchIsOn) {
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  fs.FailFrom(FsOp::kSync, 1, EIO);  // any sync that runs fails
  const bool on = durabilityEnabled();
  // With the switch on, the error comes from the temporary file's sync, so the write stops before
  // the directory's; stageDirectory and syncFile add one each, which makes the 3 expected below.
  EXPECT_EQ(static_cast<bool>(atomicWrite(dir.path() + "/doc.json", "x")), on);
  EXPECT_EQ(static_cast<bool>(stageDirectory(dir.path())), on);
  base::Result<base::File> f = base::Fs().Open(dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(static_cast<bool>(syncFile(*f)), on);
  EXPECT_FALSE(base::Fs().Close(*f));
  EXPECT_EQ(fs.Calls(FsOp::kSync), on ? 3 : 0);
}

TEST(AtomicWriteTest, ReplacesContentWithMode0644AndLeavesNoTemporaryFile) {
  REQUIRE_DURABILITY();
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  // A creation mode would be cut to 0600 by this mask, so 0644 in the end proves an explicit
  // chmod. The mask belongs to the whole process and is put back before the first ASSERT, which
  // could leave the test early.
  mode_t old_mask = ::umask(077);
  FaultInjectingFileSystem fs;
  base::Error first, second;
  {
    ScopedFileSystemForTesting use(fs);
    first = atomicWrite(target, "old");
    fs.Reset();
    second = atomicWrite(target, Content('a', 100000));
  }
  ::umask(old_mask);
  ASSERT_FALSE(first) << first.message();
  ASSERT_FALSE(second) << second.message();
  EXPECT_EQ(*base::ReadFile(target), Content('a', 100000));
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"doc.json"});

  // One file flush, one rename, one directory flush, in named steps.
  EXPECT_EQ(fs.Steps(), (std::vector<std::string>{"atomicWrite.created", "atomicWrite.written",
                                                  "atomicWrite.beforeRename", "atomicWrite.afterRename"}));
  EXPECT_EQ(fs.Calls(FsOp::kCreateTemp), 1);
  EXPECT_EQ(fs.Calls(FsOp::kWrite), 1);
  // The temporary file's sync and the directory's. The closes pair up the same way, but only the
  // directory counts as an open, since the temporary file comes from kCreateTemp.
  EXPECT_EQ(fs.Calls(FsOp::kSync), 2);
  EXPECT_EQ(fs.Calls(FsOp::kChmod), 1);
  EXPECT_EQ(fs.Calls(FsOp::kRename), 1);
  EXPECT_EQ(fs.Calls(FsOp::kOpen), 1);
  EXPECT_EQ(fs.Calls(FsOp::kClose), 2);
  EXPECT_EQ(fs.Calls(FsOp::kRemove), 0);
}

TEST(AtomicWriteTest, MissingDirectoryFailsAndCreatesNothing) {
  ScopedTempDir dir;
  const std::string target = dir.path() + "/missing/doc.json";
  base::Error err = atomicWrite(target, "x");
  ASSERT_TRUE(err);
  const base::SysErrorInfo* info = base::As<base::SysErrorInfo>(err);
  ASSERT_NE(info, nullptr);
  // 9 is the length of "/missing/"; the rest of the path is the random temporary name, which is
  // why the expected message is built from info->path.
  EXPECT_EQ(info->path.substr(0, dir.path().size() + 9), dir.path() + "/missing/");
  EXPECT_TRUE(IsTempName(info->path.substr(dir.path().size() + 9))) << info->path;
  EXPECT_EQ(err.message(), base::Sprintf("tolq: cannot create a temporary file beside %s: open %s: "
                                         "no such file or directory",
                                         target, info->path));
  EXPECT_TRUE(base::Is(err, base::ErrNotExist()));
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(AtomicWriteTest, DirectoryAsTargetFailsAtRenameAndCleansUp) {
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  ASSERT_TRUE(std::filesystem::create_directory(target));
  // rename refuses to put a regular file over a directory, so this reaches the rename and fails
  // there without an injected fault.
  base::Error err = atomicWrite(target, "x");
  ASSERT_TRUE(err);
  const base::SysErrorInfo* info = base::As<base::SysErrorInfo>(err);
  ASSERT_NE(info, nullptr);
  const std::string& tmp = info->path;
  EXPECT_TRUE(IsTempName(std::filesystem::path(tmp).filename())) << tmp;
  EXPECT_EQ(err.message(), base::Sprintf("tolq: cannot rename %s over %s: rename %s %s: "
                                         "is a directory",
                                         tmp, target, tmp, target));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"doc.json"});
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

// Every failure before the rename: its message, the cause kept for callers,
// the target untouched, the temporary file closed and removed.
TEST(AtomicWriteTest, FailureBeforeRenameLeavesTargetUntouched) {
  REQUIRE_DURABILITY();
  struct Case {
    FsOp op;
    int code;
    std::string expected;  // {tmp} and {target} stand for the two paths
  };
  const Case cases[] = {
      {FsOp::kWrite, ENOSPC, "tolq: cannot write {tmp}: write {tmp}: no space left on device"},
      {FsOp::kSync, EIO, "tolq: cannot sync {tmp}: sync {tmp}: input/output error"},
      {FsOp::kChmod, EPERM, "tolq: cannot set the mode of {tmp}: chmod {tmp}: operation not permitted"},
      {FsOp::kClose, EIO, "tolq: cannot close {tmp}: close {tmp}: input/output error"},
      {FsOp::kRename, EXDEV,
       "tolq: cannot rename {tmp} over {target}: rename {tmp} {target}: "
       "invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::FsOpName(c.op));
    ScopedTempDir dir;
    const std::string target = dir.path() + "/doc.json";
    ASSERT_FALSE(atomicWrite(target, "old bytes"));
    // Taken after the setup write and compared after the failure, so a descriptor left open on an
    // error path shows.
    const int fds = OpenFdCount();
    FaultInjectingFileSystem fs;
    fs.FailCall(c.op, 1, c.code);
    base::Error err;
    {
      ScopedFileSystemForTesting use(fs);
      err = atomicWrite(target, Content('n', 5000));
    }
    ASSERT_TRUE(err);
    const base::SysErrorInfo* info = base::As<base::SysErrorInfo>(err);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, c.code);
    std::string expected = c.expected;
    // Replaces each placeholder until none is left, as {tmp} occurs twice in each message. The
    // loop ends because neither path contains the placeholder it replaces.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{tmp}", info->path}, {"{target}", target}}) {
      for (size_t at; (at = expected.find(key)) != std::string::npos;) {
        expected.replace(at, key.size(), value);
      }
    }
    EXPECT_EQ(err.message(), expected);
    EXPECT_EQ(*base::ReadFile(target), "old bytes");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"doc.json"});
    EXPECT_EQ(OpenFdCount(), fds);
  }

  // A temporary file that cannot be created at all.
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  FaultInjectingFileSystem fs;
  fs.FailCall(FsOp::kCreateTemp, 1, ENOSPC);
  ScopedFileSystemForTesting use(fs);
  base::Error err = atomicWrite(target, "x");
  EXPECT_EQ(err.message().rfind("tolq: cannot create a temporary file beside " + target + ": ", 0), 0u)
      << err.message();
  EXPECT_EQ(base::SysErrorCode(err), ENOSPC);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// A file system that cannot sync directories (EINVAL, ENOTSUP) fails no
// write; one whose directory sync fails (EIO) fails atomicWrite and syncDir
// after the rename; stageDirectory reports every failure.
TEST(AtomicWriteTest, DirectorySyncFailures) {
  REQUIRE_DURABILITY();
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  struct Case {
    int code;
    bool fails;
  };
  // The target is shared by the three rounds, so each writes its own code into the content;
  // reading it back proves this round's rename and not an earlier one.
  for (const Case c : {Case{EINVAL, false}, Case{ENOTSUP, false}, Case{EIO, true}}) {
    SCOPED_TRACE(base::ErrnoText(c.code));
    FaultInjectingFileSystem fs;
    ScopedFileSystemForTesting use(fs);
    const std::string want =
        "tolq: cannot sync " + dir.path() + ": sync " + dir.path() + ": " + base::ErrnoText(c.code);
    fs.FailCall(FsOp::kSync, 2, c.code);  // the directory's sync
    base::Error err = atomicWrite(target, "new " + std::to_string(c.code));
    EXPECT_EQ(err.message(), c.fails ? want : "");
    // The directory's sync was tried and its error ignored, not skipped, in the two cases that
    // succeed.
    EXPECT_EQ(fs.Calls(FsOp::kSync), 2);
    EXPECT_EQ(*base::ReadFile(target), "new " + std::to_string(c.code));  // renamed all the same

    fs.Reset();
    fs.FailCall(FsOp::kSync, 1, c.code);
    err = syncDir(dir.path());
    EXPECT_EQ(err.message(), c.fails ? want : "");
    EXPECT_EQ(base::SysErrorCode(err), c.fails ? c.code : 0);
    EXPECT_EQ(fs.Calls(FsOp::kClose), 1);

    fs.Reset();
    fs.FailCall(FsOp::kSync, 1, c.code);
    err = stageDirectory(dir.path());
    // All three codes come back here, without the "tolq: cannot sync" text that syncDir puts in
    // front.
    EXPECT_EQ(err.message(), "sync " + dir.path() + ": " + base::ErrnoText(c.code));
    EXPECT_EQ(fs.Calls(FsOp::kClose), 1);
  }
}

TEST(AtomicWriteTest, DirectoryThatCannotBeOpenedAfterTheRenameIsReported) {
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  // The first open is the directory's, after the rename. An error from atomicWrite therefore does
  // not always mean the old bytes are still there.
  fs.FailCall(FsOp::kOpen, 1, EMFILE);
  base::Error err = atomicWrite(target, "new");
  EXPECT_EQ(err.message(), base::Sprintf("tolq: cannot open %s to sync it: open %s: "
                                         "too many open files",
                                         dir.path(), dir.path()));
  EXPECT_EQ(*base::ReadFile(target), "new");  // already in place
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(SyncDirTest, MissingDirectory) {
  ScopedTempDir dir;
  const std::string missing = dir.path() + "/none";
  base::Error err = syncDir(missing);
  EXPECT_EQ(err.message(),
            base::Sprintf("tolq: cannot open %s to sync it: open %s: no such file or directory", missing, missing));
  EXPECT_TRUE(base::Is(err, base::ErrNotExist()));
  // stageDirectory returns the bare cause.
  base::Error bare = stageDirectory(missing);
  EXPECT_EQ(bare.message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(base::Is(bare, base::ErrNotExist()));
}

TEST(StagedDirsTest, AbsentSetSyncsAtOncePresentSetOnceEach) {
  REQUIRE_DURABILITY();
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);

  // With no set there is nowhere to defer to, so the directory is synced inside the call and a
  // missing one fails at once.
  EXPECT_FALSE(stage(nullptr, dir.path()));
  EXPECT_EQ(fs.Calls(FsOp::kSync), 1);
  EXPECT_TRUE(base::Is(stage(nullptr, dir.path() + "/none"), base::ErrNotExist()));

  fs.Reset();
  StagedDirs set;
  EXPECT_FALSE(set.sync());  // empty: nothing to do
  EXPECT_FALSE(stage(&set, dir.path()));
  EXPECT_FALSE(stage(&set, dir.path()));
  EXPECT_FALSE(stage(&set, dir.path() + "/none"));  // recorded, not yet opened
  EXPECT_EQ(fs.Calls(FsOp::kOpen), 0);
  EXPECT_EQ(fs.Calls(FsOp::kSync), 0);
  EXPECT_EQ(set.paths().size(), 2u);

  // dir.path() sorts before dir.path() + "/none": one sync, then the failure.
  base::Error err = set.sync();
  EXPECT_TRUE(base::Is(err, base::ErrNotExist()));
  EXPECT_EQ(fs.Calls(FsOp::kSync), 1);
  // A path leaves the set once synced; the one that failed stays for a later sync.
  EXPECT_EQ(set.paths(), std::set<std::string>{dir.path() + "/none"});
}

TEST(StagedDirsTest, SyncGoesInByteOrderAndKeepsTheFailedAndLaterOnes) {
  REQUIRE_DURABILITY();
  ScopedTempDir dir;
  // Ascending byte order: "B" < "a" < "b" < "\xc3\xa9" (é).
  const std::vector<std::string> names = {"b", "\xc3\xa9", "B", "a"};
  StagedDirs set;
  for (const std::string& n : names) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/" + n));
    set.stage(dir.path() + "/" + n);
  }
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  // The third in order is "b": "B" and "a" are synced and dropped, "b" and "é" remain, and the
  // retry below makes exactly 2 syncs.
  fs.FailCall(FsOp::kSync, 3, EIO);
  base::Error err = set.sync();
  EXPECT_EQ(err.message(), "sync " + dir.path() + "/b: input/output error");
  EXPECT_EQ(set.paths(), (std::set<std::string>{dir.path() + "/b", dir.path() + "/\xc3\xa9"}));
  // A retry finishes the rest.
  fs.Reset();
  EXPECT_FALSE(set.sync());
  EXPECT_TRUE(set.paths().empty());
  EXPECT_EQ(fs.Calls(FsOp::kSync), 2);
}

// A writer killed at each named step or inside a durable call leaves the old
// bytes before the rename and the new bytes from the rename on.
TEST(AtomicWriteDeathTest, KillAtEachStepLeavesOldOrNewBytes) {
  REQUIRE_DURABILITY();
  struct Case {
    const char* step;  // or null for a call
    FsOp op;
    int k;
    bool replaced;
  };
  const Case cases[] = {
      {"atomicWrite.created", FsOp::kOpen, 0, false},
      {"atomicWrite.written", FsOp::kOpen, 0, false},
      {"atomicWrite.beforeRename", FsOp::kOpen, 0, false},
      {"atomicWrite.afterRename", FsOp::kOpen, 0, true},
      {nullptr, FsOp::kWrite, 1, false},
      {nullptr, FsOp::kSync, 1, false},
      {nullptr, FsOp::kRename, 1, false},
      {nullptr, FsOp::kOpen, 1, true},  // the directory, after the rename
      {nullptr, FsOp::kSync, 2, true},
  };
  const std::string old_bytes = Content('o', 70000), new_bytes = Content('N', 90000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step ? c.step : base::Sprintf("%s #%d", base::FsOpName(c.op), c.k));
    ScopedTempDir dir;
    const std::string target = dir.path() + "/doc.json";
    ASSERT_FALSE(atomicWrite(target, old_bytes));
    // The child gets its own copy of memory, so its file system object is lost with it and the
    // disk is the only evidence. Reaching std::exit means that the kill never happened, and
    // KilledBySignal then fails the case.
    EXPECT_EXIT(
        {
          FaultInjectingFileSystem fs;
          ScopedFileSystemForTesting use(fs);
          if (c.step) {
            fs.KillAtStep(c.step);
          } else {
            fs.KillAtCall(c.op, c.k);
          }
          (void)atomicWrite(target, new_bytes);
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(*base::ReadFile(target), c.replaced ? new_bytes : old_bytes);
    for (const std::string& name : ListDir(dir.path())) {
      // A killed writer cannot clean up, so its temporary file may remain before the rename. After
      // the rename that file is doc.json itself, and an extra name would be a failure.
      EXPECT_TRUE(name == "doc.json" || (!c.replaced && IsTempName(name))) << name;
    }
  }
}

// A writer rewriting one file in a loop, SIGKILLed at random moments: after
// each kill the file holds one of the two contents whole.
TEST(AtomicWriteDeathTest, RandomKillsNeverLeaveAMixture) {
  ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  const std::string a = Content('a', 200000), b = Content('B', 260000);
  ASSERT_FALSE(atomicWrite(target, a));
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  int killed = 0;
  for (int round = 0; round < 40; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports by exit status, 2 for a failed write and 3 for a failed pipe, and leaves
    // by _exit so that it runs none of the exit handlers and flushes none of the buffers it copied
    // from the parent.
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // 300 report bytes fit in the pipe's buffer, so the child never blocks on a parent that has
      // stopped reading.
      for (int i = 0; i < 300; ++i) {
        if (atomicWrite(target, i % 2 == 0 ? b : a)) ::_exit(2);
        char done = 'w';
        if (::write(pipe_fds[1], &done, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Let the child finish a few writes, then strike within a couple of
    // milliseconds.
    for (int w = static_cast<int>(rng() % 4); w > 0; --w) {
      char done;
      if (::read(pipe_fds[0], &done, 1) != 1) break;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 2500);
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping first guarantees that no write is still running when the file is read. If the child
    // had already ended, the signal does nothing, since the process id stays taken until this
    // call.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[0]);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      ++killed;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    base::Result<std::string> now = base::ReadFile(target);
    ASSERT_TRUE(now.ok()) << now.error().message();
    ASSERT_TRUE(*now == a || *now == b) << "round " << round << ": " << now->size() << " bytes";
    for (const std::string& name : ListDir(dir.path())) {
      if (name != "doc.json") {
        ASSERT_TRUE(IsTempName(name)) << name;
        std::filesystem::remove(dir.path() + "/" + name);
      }
    }
  }
  // If every child finished before its signal, the loop above would have tested no kill at all.
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace tolq
