// Batches of small reads through the POSIX file system's rings.
#include "base/ring_reads.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr int64_t kLimit = 100;

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A tree with every kind of path a batch meets, and the bytes of each
// path that must be read (absent: left unread).
struct Tree {
  ScopedTempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> paths;

  Tree() {
    const std::string d = dir.path();
    std::filesystem::create_directories(d + "/a/b");
    MakeFile(d + "/outside", "x");
    const std::pair<const char*, std::string> files[] = {
        {"a/empty", ""},
        {"a/one", "1"},
        {"a/b/full", std::string(kLimit, 'f')},
        {"a/b/over", std::string(kLimit + 1, 'o')},
    };
    for (const auto& [rel, bytes] : files) MakeFile(d + "/" + rel, bytes);
    EXPECT_EQ(::symlink("one", (d + "/a/link").c_str()), 0);
    EXPECT_EQ(::symlink("a", (d + "/linkdir").c_str()), 0);
    EXPECT_EQ(::mkfifo((d + "/a/pipe").c_str(), 0600), 0);
    paths = {
        {"a/empty", ""},
        {"a/one", "1"},
        {"a/b/full", std::string(kLimit, 'f')},
        {"a/b/over", std::nullopt},     // more than the limit
        {"a/link", std::nullopt},       // a link at the end
        {"linkdir/one", std::nullopt},  // a link on the way
        {"a/pipe", std::nullopt},       // not a regular file, and never waited on
        {"a/b", std::nullopt},          // a directory
        {"a/none", std::nullopt},       // missing
        {"a/one/x", std::nullopt},      // a file on the way
        {"../outside", std::nullopt},   // out of the directory
    };
  }

  static void MakeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

// Each path read is read whole, with the status of the file it opened;
// every other is left unread; nothing stays open, over several
// submissions' worth of paths.
TEST(RingReadsTest, ReadsSmallRegularFilesWholeAndLeavesTheRestUnread) {
  ASSERT_TRUE(RingReadsAvailable()) << "io_uring cannot be set up here";
  Tree tree;
  Result<File> dir = PosixFs().Open(tree.dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(dir.ok());
  std::vector<std::string_view> rels;
  std::vector<const std::optional<std::string>*> want;
  for (int round = 0; round < 5; ++round) {
    for (const auto& [rel, bytes] : tree.paths) {
      rels.push_back(rel);
      want.push_back(&bytes);
    }
  }
  const int open_before = OpenDescriptors();
  SmallReadBatch batch;
  ASSERT_TRUE(PosixFs().ReadSmallBeneath(*dir, rels, kFlags, kLimit, batch));
  EXPECT_EQ(OpenDescriptors(), open_before);
  ASSERT_EQ(batch.files.size(), rels.size());
  for (size_t i = 0; i < rels.size(); ++i) {
    const SmallFile& f = batch.files[i];
    ASSERT_EQ(f.read, want[i]->has_value()) << rels[i];
    if (!f.read) continue;
    EXPECT_EQ(batch.bytes(i), **want[i]) << rels[i];
    struct stat st {};
    ASSERT_EQ(::lstat((tree.dir.path() + "/" + std::string(rels[i])).c_str(), &st), 0);
    EXPECT_EQ(f.status.st_ino, st.st_ino) << rels[i];
    EXPECT_EQ(f.status.st_size, st.st_size) << rels[i];
    EXPECT_TRUE(S_ISREG(f.status.st_mode)) << rels[i];
  }
  // An empty batch reads nothing.
  SmallReadBatch none;
  EXPECT_TRUE(PosixFs().ReadSmallBeneath(*dir, {}, kFlags, kLimit, none));
  EXPECT_TRUE(none.files.empty());
  EXPECT_FALSE(PosixFs().Close(*dir));
}

// A forked child reads through a ring of its own, and its parent's ring
// goes on serving the parent afterwards.
TEST(RingReadsTest, AForkedChildReadsThroughARingOfItsOwn) {
  Tree tree;
  Result<File> dir = PosixFs().Open(tree.dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(dir.ok());
  const std::vector<std::string_view> rels = {"a/one", "a/b/full", "a/none"};
  auto readsRight = [&] {
    SmallReadBatch batch;
    return PosixFs().ReadSmallBeneath(*dir, rels, kFlags, kLimit, batch) && batch.files.size() == 3 &&
           batch.files[0].read && batch.bytes(0) == "1" && batch.files[1].read &&
           batch.bytes(1) == std::string(kLimit, 'f') && !batch.files[2].read;
  };
  ASSERT_TRUE(readsRight());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(readsRight() && readsRight() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(readsRight());
  EXPECT_FALSE(PosixFs().Close(*dir));
}

// File systems that do not read in batches say so, and read nothing: the
// caller then makes the one-file calls the double sees.
TEST(RingReadsTest, DoublesDoNotReadInBatches) {
  Tree tree;
  Result<File> dir = PosixFs().Open(tree.dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(dir.ok());
  const std::vector<std::string_view> rels = {"a/one"};
  FaultInjectingFileSystem faults;
  ForwardingFileSystem forwarding;
  for (FileSystem* fs : {static_cast<FileSystem*>(&faults), static_cast<FileSystem*>(&forwarding)}) {
    SmallReadBatch batch;
    EXPECT_FALSE(fs->ReadSmallBeneath(*dir, rels, kFlags, kLimit, batch));
    EXPECT_TRUE(batch.files.empty());
  }
  EXPECT_FALSE(PosixFs().Close(*dir));
}

}  // namespace
}  // namespace base
