// Publication of immutable history files, within one process and between
// racing processes.
#include "tolqprotocol/history/immutable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {
namespace {

using historytest::FilesUnder;
using historytest::PutFile;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits and keeps the permission bits with setuid, setgid and sticky. When lstat
// fails the expectation is recorded, the test goes on, and the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ImmutableFileTest, PublishesOnceAndAcceptsOnlyTheSameBytes) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  const std::string target = root + "/history/blobs/sha256/ab";
  StagedDirs staged;
  // An error converts to true when it is set, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(writeImmutableSnapshotFile(root, target, "first", &staged));
  EXPECT_EQ(*base::ReadFile(target), "first");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_EQ(ModeOf(root + "/history/blobs"), 0755u);
  // Each created directory's parent and the target's directory are staged.
  EXPECT_EQ(staged.paths(),
            (std::set<std::string>{root, root + "/history", root + "/history/blobs", root + "/history/blobs/sha256"}));
  // Publishing again with equal bytes counts as success, which lets a caller repeat a publication
  // without first looking for the file. Different bytes at the same path are refused, and the
  // first content must still be there afterwards.
  ASSERT_FALSE(writeImmutableSnapshotFile(root, target, "first", nullptr));
  base::Error err = writeImmutableSnapshotFile(root, target, "other", nullptr);
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_EQ(err.message(), "tolq: document does not conform: immutable snapshot file already has different bytes");
  EXPECT_EQ(*base::ReadFile(target), "first");
  EXPECT_EQ(FilesUnder(root), (std::set<std::string>{"history/blobs/sha256/ab"}));
}

TEST(ImmutableFileTest, RefusesEscapesAndUnrealDirectories) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/pkg";
  std::filesystem::create_directories(root);
  // The second target begins with the package root's own text and leaves it only through "..", so
  // comparing prefixes alone would let it pass.
  for (const std::string& target : {dir.path() + "/outside", root + "/../x", std::string("/elsewhere/x")}) {
    EXPECT_EQ(writeImmutableSnapshotFile(root, target, "x", nullptr).message(),
              "tolq: document does not conform: immutable snapshot path escapes package")
        << target;
  }
  std::filesystem::create_directories(dir.path() + "/real");
  // The link leads to a directory that exists, so following it would succeed and write outside the
  // package. The refusal therefore has to come from noticing the link itself.
  ASSERT_EQ(::symlink((dir.path() + "/real").c_str(), (root + "/history").c_str()), 0);
  EXPECT_EQ(writeImmutableSnapshotFile(root, root + "/history/blobs/x", "x", nullptr).message(),
            "tolq: document does not conform: snapshot directory is not a real directory");
  PutFile(root, "graph", "a file");
  EXPECT_EQ(writeImmutableSnapshotFile(root, root + "/graph/x", "x", nullptr).message(),
            "tolq: document does not conform: snapshot directory is not a real directory");
  EXPECT_TRUE(FilesUnder(dir.path() + "/real").empty());
}

// Every failing step leaves no temporary file and either no target or the
// earlier publication's bytes.
TEST(ImmutableFileTest, FailuresLeaveNoTemporaryFile) {
  struct Case {
    base::FsOp op;
    const char* want;
  };
  const Case cases[] = {
      {base::FsOp::kCreateTemp, "tolq: stage immutable snapshot file: "},
      {base::FsOp::kWrite, "tolq: write immutable snapshot file: "},
      {base::FsOp::kSync, "tolq: sync immutable snapshot file: "},
      {base::FsOp::kClose, "tolq: close immutable snapshot file: "},
      {base::FsOp::kLink, "tolq: publish immutable snapshot file: "},
  };
  for (const Case& c : cases) {
    base::ScopedTempDir dir;
    // With the parent directory already there, none has to be made, and the first call of the
    // chosen kind belongs to the file's own steps.
    std::filesystem::create_directories(dir.path() + "/history");
    base::FaultInjectingFileSystem fs;
    // Declared after fs and dir, so it is destroyed first: the override ends while fs is still
    // alive, and the temporary directory outlives both.
    base::ScopedFileSystemForTesting use(fs);
    fs.FailCall(c.op, 1, EIO);
    base::Error err = writeImmutableSnapshotFile(dir.path(), dir.path() + "/history/x", "bytes", nullptr);
    // Only the prefix is compared, which names the failing step; the text of the cause behind it
    // is left open.
    EXPECT_EQ(err.message().substr(0, std::string(c.want).size()), c.want) << base::FsOpName(c.op);
    EXPECT_TRUE(FilesUnder(dir.path()).empty()) << base::FsOpName(c.op);
  }
}

// A gate's refusal takes back what the call made: the temporary file and
// the directories made for the target, not those that were there. A gate
// made inside another's scope stands in for it until it ends.
TEST(ImmutableFileTest, AGatesRefusalLeavesNothingAndInnerGatesStandIn) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // Made before the call, so it must outlive the refusal, while sha256 and t below it are made by
  // the call and must go.
  std::filesystem::create_directories(root + "/history/snapshot-deltas");
  const base::Error refusal = base::Error::New("checks failed");
  int asked = 0;
  {
    ScopedImmutableLinkGate outer([&] {
      ++asked;
      return refusal;
    });
    base::Error err = writeImmutableSnapshotFile(root, root + "/history/snapshot-deltas/sha256/t/r.json", "x", nullptr);
    // The gate's error comes back as it was given, with no step prefix such as the file system
    // failures carry.
    EXPECT_EQ(err.message(), "checks failed");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(FilesUnder(root).empty());
    EXPECT_TRUE(std::filesystem::exists(root + "/history/snapshot-deltas"));
    EXPECT_FALSE(std::filesystem::exists(root + "/history/snapshot-deltas/sha256"));
    {
      // An empty error from a gate permits the link. The count staying at 1 shows that the outer
      // gate is not asked as well.
      ScopedImmutableLinkGate inner([] { return base::Error(); });
      EXPECT_FALSE(writeImmutableSnapshotFile(root, root + "/history/blobs/a", "a", nullptr));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(writeImmutableSnapshotFile(root, root + "/history/blobs/b", "b", nullptr).message(), "checks failed");
    EXPECT_EQ(asked, 2);
  }
  // With both scopes ended no gate is asked, so the count stays at 2 and the file is published.
  EXPECT_FALSE(writeImmutableSnapshotFile(root, root + "/history/blobs/c", "c", nullptr));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FilesUnder(root), (std::set<std::string>{"history/blobs/a", "history/blobs/c"}));
}

// Several processes publish the same object at the same moment: every one
// succeeds, one file remains and no temporary file does.
TEST(ImmutableFileProcessTest, RacingPublishersAllSucceed) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  const std::string target = root + "/history/blobs/sha256/0123";
  const std::string bytes(200000, 'q');
  constexpr int kChildren = 8;
  for (int round = 0; round < 5; ++round) {
    // Clearing the tree makes the children race in each round to create the directories as well as
    // the file.
    std::filesystem::remove_all(root + "/history");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child closes its copy of the write end, since its read could not reach end of file
      // while it held one open itself. It leaves through _exit, so neither the copied
      // ScopedTempDir's destructor nor the rest of the test runs in the child.
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        // Nothing is ever written to the pipe. The read blocks until the last write end is closed
        // and then returns 0; only an interruption by a signal repeats it.
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(writeImmutableSnapshotFile(root, target, bytes, nullptr) ? 1 : 0);
      }
      pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate for every child at once
    // One deadline covers all the children of a round, not each child in turn.
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
    for (pid_t pid : pids) {
      int status = -1;
      while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      // The child exits with 0 only when its publication returned no error, so losing the race
      // must count as success too.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_EQ(FilesUnder(root), (std::set<std::string>{"history/blobs/sha256/0123"}));
    EXPECT_EQ(*base::ReadFile(target), bytes);
  }
}

}  // namespace
}  // namespace tolq
