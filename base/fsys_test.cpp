/*
 * Runs the file system interface against the real kernel, mostly in a temporary directory per
 * test, and checks the outcome both through the interface and around it with lstat, fcntl and
 * /proc/self/fd. An Error is true when it holds a failure, so EXPECT_FALSE around a call asserts
 * that it succeeded. Error messages are compared in full where the path is known: the operation,
 * the path or paths, then the reason in lower case. The fault-injecting double takes the place of
 * the real file system for failures that are hard to provoke, and counts the calls it gets.
 */
#include "base/fsys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/ring_reads.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

mode_t ModeOf(const std::string& path) {
  // lstat describes the entry itself, so a link would show its own mode and not its target's.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular file's
  // 0100600 becomes 0600.
  return st.st_mode & 07777;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in the same call. The mask belongs to the
  // whole process, so files that other threads create during the scope are affected too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FsysTest, CreateTempMakesFreshPrivateFiles) {
  ScopedTempDir dir;
  // With nothing masked, the 0600 checked below can only be the mode CreateTemp itself asks for.
  ScopedUmask mask(0);
  FileSystem& fs = PosixFs();
  std::set<std::string> names;
  // The files stay in the directory, so each new name has to differ from those already made.
  for (int i = 0; i < 20; ++i) {
    Result<File> f = fs.CreateTemp(dir.path(), ".pre-");
    ASSERT_TRUE(f.ok()) << f.error().message();
    std::string name = f->path.substr(dir.path().size() + 1);
    ASSERT_EQ(f->path.substr(0, dir.path().size() + 1), dir.path() + "/");
    // rfind from position 0 can match only at the start, which makes it a prefix test that does
    // not search the rest of the name.
    ASSERT_EQ(name.rfind(".pre-", 0), 0u) << name;
    // The search starts at index 5, just past ".pre-", so npos means that only digits follow. An
    // empty rest would pass here too, hence the size check after it.
    EXPECT_EQ(name.find_first_not_of("0123456789", 5), std::string::npos) << name;
    EXPECT_GT(name.size(), 5u);
    EXPECT_TRUE(IsTempName(name, ".pre-")) << name;
    EXPECT_EQ(ModeOf(f->path), 0600u);
    // The descriptor must close on exec, or a child process started meanwhile would inherit it.
    EXPECT_EQ(::fcntl(f->fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    names.insert(name);
    EXPECT_FALSE(fs.Close(*f));
  }
  // The set drops duplicates, so a repeated name would leave fewer than 20.
  EXPECT_EQ(names.size(), 20u);

  Result<File> missing = fs.CreateTemp(dir.path() + "/no", ".pre-");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
  // The number in the name is not known when the open fails, so the message is checked in two
  // halves around it.
  const std::string& msg = missing.error().message();
  EXPECT_EQ(msg.rfind("open " + dir.path() + "/no/.pre-", 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with(": no such file or directory")) << msg;
}

// Only a name CreateTemp could have made is one of its temporary names.
TEST(FsysTest, IsTempNameTakesOnlyThePrefixAndA32BitNumber) {
  // 4294967295 is the largest 32-bit value and 4294967296 the first that does not fit. A lone 0
  // counts, but 012 does not, since a number printed in decimal has no leading zero.
  const struct {
    const char* name;
    bool temp;
  } cases[] = {
      {".pre-0", true},    {".pre-4294967295", true}, {".pre-4294967296", false}, {".pre-", false},
      {".pre-012", false}, {".pre--1", false},        {".pre-+1", false},         {".pre-12x", false},
      {".pre-12 ", false}, {".PRE-12", false},        {"x.pre-12", false},        {".pre-notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTempName(c.name, ".pre-"), c.temp) << c.name;
}

TEST(FsysTest, WriteChmodSyncCloseAndReadBack) {
  ScopedTempDir dir;
  // Takes the group and other bits from the 0644 asked for below and leaves 0600, so that creation
  // and the later Chmod give different modes.
  ScopedUmask mask(077);
  FileSystem& fs = PosixFs();
  std::string path = dir.path() + "/f";
  Result<File> f = fs.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(ModeOf(path), 0600u);  // the umask applies at creation
  // 3 MiB is large enough that a single write may come up short. The pattern repeats every 251
  // bytes, which matches no power-of-two block size, so a block lost, repeated or swapped changes
  // the bytes read back.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  EXPECT_FALSE(fs.WriteAll(*f, big));
  // An empty write succeeds and adds nothing; the comparison with big below would show any extra
  // byte.
  EXPECT_FALSE(fs.WriteAll(*f, ""));
  EXPECT_FALSE(fs.Sync(*f));
  EXPECT_FALSE(fs.Chmod(*f, 0644));
  EXPECT_EQ(ModeOf(path), 0644u);  // but not to chmod
  // Close overwrites f->fd with -1, so the number is kept to ask the kernel whether the descriptor
  // is really gone.
  int fd = f->fd;
  EXPECT_FALSE(fs.Close(*f));
  EXPECT_EQ(f->fd, -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  Result<std::string> back = ReadFile(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, big);

  // A directory opens for a sync.
  Result<File> d = fs.Open(dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(fs.Sync(*d));
  EXPECT_FALSE(fs.Close(*d));
}

// The error of an open; a file that did open is closed again.
Error OpenError(Result<File> r) {
  if (r.ok()) {
    (void)PosixFs().Close(*r);
    // An empty Error has no message, so an open that should have failed shows up in the caller's
    // message comparison.
    return Error();
  }
  return r.error();
}

// A failed ASSERT returns from this function only: the calling test is marked as failed but runs
// on.
void MakeFile(const std::string& path, std::string_view bytes) {
  Result<File> f = PosixFs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_FALSE(PosixFs().WriteAll(*f, bytes));
  ASSERT_FALSE(PosixFs().Close(*f));
}

TEST(FsysTest, FailuresAreClassifiedSysErrors) {
  ScopedTempDir dir;
  FileSystem& fs = PosixFs();
  const std::string a = dir.path() + "/a", b = dir.path() + "/b", d = dir.path() + "/d";
  const std::string none = dir.path() + "/none";
  ASSERT_FALSE(fs.Mkdir(d, 0755));
  // Keeps d from being empty, so that the Rmdir below is refused.
  MakeFile(d + "/inner", "x");
  MakeFile(a, "A");
  MakeFile(b, "B");

  struct Case {
    Error err;
    std::string message;
    // Points at the object that the sentinel's function returns by reference; the check below
    // compares addresses.
    const Error* sentinel;  // null: none
  };
  // The calls run here, in order, while the table is built. Each one has to fail, so that the
  // cases after it still find a, b and d as they were set up. A directory that is not empty counts
  // as ErrExist, while the wrong kind of file matches no sentinel.
  const Case cases[] = {
      {OpenError(fs.Open(a, O_WRONLY | O_CREAT | O_EXCL, 0644)), "open " + a + ": file exists", &ErrExist()},
      {OpenError(fs.Open(none, O_RDONLY, 0)), "open " + none + ": no such file or directory", &ErrNotExist()},
      {OpenError(fs.Open(a, O_RDONLY | O_DIRECTORY, 0)), "open " + a + ": not a directory", nullptr},
      {fs.Link(a, b), "link " + a + " " + b + ": file exists", &ErrExist()},
      {fs.Rename(none, b), "rename " + none + " " + b + ": no such file or directory", &ErrNotExist()},
      {fs.Rename(a, d), "rename " + a + " " + d + ": is a directory", nullptr},
      {fs.Remove(none), "remove " + none + ": no such file or directory", &ErrNotExist()},
      {fs.Mkdir(d, 0755), "mkdir " + d + ": file exists", &ErrExist()},
      {fs.Rmdir(d), "remove " + d + ": directory not empty", &ErrExist()},
      {fs.Rmdir(a), "remove " + a + ": not a directory", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.message);
    EXPECT_NE(As<SysErrorInfo>(c.err), nullptr) << c.message;
    // Each error is tried against all three sentinels, so one that matches a second sentinel fails
    // as well; with a null sentinel none may match.
    for (const Error* s : {&ErrExist(), &ErrNotExist(), &ErrPermission()}) {
      EXPECT_EQ(Is(c.err, *s), s == c.sentinel) << c.message << " / " << s->message();
    }
  }
  // Nothing above changed the files.
  EXPECT_EQ(*ReadFile(a), "A");
  EXPECT_EQ(*ReadFile(b), "B");
}

TEST(FsysTest, RenameReplacesLinkSharesRemoveAndRmdirDelete) {
  ScopedTempDir dir;
  FileSystem& fs = PosixFs();
  const std::string a = dir.path() + "/a", b = dir.path() + "/b", c = dir.path() + "/c";
  MakeFile(a, "new");
  MakeFile(b, "old");
  ASSERT_FALSE(fs.Rename(a, b));
  EXPECT_EQ(*ReadFile(b), "new");
  EXPECT_TRUE(Is(ReadFile(a).error(), ErrNotExist()));
  ASSERT_FALSE(fs.Link(b, c));
  // Removes one of the file's two names; the bytes stay reachable through c.
  ASSERT_FALSE(fs.Remove(b));
  EXPECT_EQ(*ReadFile(c), "new");
  ASSERT_FALSE(fs.Mkdir(dir.path() + "/sub", 0755));
  ASSERT_FALSE(fs.Rmdir(dir.path() + "/sub"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sub"));
}

// Entries named relative to an open directory: a listing starts from the
// beginning each time, a removal takes a file or an empty directory, and
// each failure names the directory's path and the entry; through the fault
// double a removal is a remove or an rmdir of that path, a listing a
// readdir.
TEST(FsysTest, RemoveAtAndReadDirAtNameEntriesRelativeToAnOpenDirectory) {
  ScopedTempDir dir;
  FileSystem& fs = PosixFs();
  const std::string d = dir.path();
  MakeFile(d + "/f", "x");
  ASSERT_FALSE(fs.Mkdir(d + "/sub", 0755));
  MakeFile(d + "/sub/g", "y");
  Result<File> top = fs.Open(d, O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(top.ok());
  // Sorts by name, because a directory's own order is not defined. A failed listing is recorded as
  // a test failure and then compared as an empty one.
  auto listed = [&fs](const File& at) {
    Result<std::vector<DirEntry>> entries = fs.ReadDirAt(at);
    EXPECT_TRUE(entries.ok()) << entries.error().message();
    std::vector<DirEntry> out = entries.ok() ? *entries : std::vector<DirEntry>();
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  };
  const std::vector<DirEntry> both = {{"f", S_IFREG}, {"sub", S_IFDIR}};
  EXPECT_EQ(listed(*top), both);
  // The same descriptor again: if its position carried over from the first listing, this one would
  // come back empty.
  EXPECT_EQ(listed(*top), both);
  // The last argument says whether to remove a directory. With true, a folder that still has
  // entries and a plain file are both refused.
  EXPECT_EQ(fs.RemoveAt(*top, "sub", true).message(), "remove " + d + "/sub: directory not empty");
  EXPECT_EQ(fs.RemoveAt(*top, "f", true).message(), "remove " + d + "/f: not a directory");
  {
    FaultInjectingFileSystem faults;
    // Faults are matched on the directory's path joined with the entry's name, so top, which the
    // real file system opened, serves the double as well.
    faults.FailOnPath(FsOp::kRemove, d + "/f", EACCES);
    faults.FailOnPath(FsOp::kRmdir, d + "/sub", EBUSY);
    faults.FailOnPath(FsOp::kReadDir, d, EIO);
    EXPECT_EQ(faults.RemoveAt(*top, "f", false).message(), "remove " + d + "/f: permission denied");
    EXPECT_EQ(SysErrorCode(faults.RemoveAt(*top, "sub", true)), EBUSY);
    EXPECT_EQ(faults.ReadDirAt(*top).error().message(), "readdirent " + d + ": input/output error");
    // A call that a fault struck is counted too.
    EXPECT_EQ(faults.Calls(FsOp::kRemove), 1);
    EXPECT_EQ(faults.Calls(FsOp::kRmdir), 1);
  }
  // The injected failures came in place of the removals, so both entries are still there.
  EXPECT_EQ(listed(*top), both);
  Result<File> sub = fs.OpenAt(*top, "sub", O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(sub.ok());
  // sub has to be emptied through its own descriptor before the rmdir below can succeed.
  EXPECT_FALSE(fs.RemoveAt(*sub, "g", false));
  EXPECT_FALSE(fs.Close(*sub));
  EXPECT_FALSE(fs.RemoveAt(*top, "sub", true));
  EXPECT_FALSE(fs.RemoveAt(*top, "f", false));
  EXPECT_TRUE(listed(*top).empty());
  EXPECT_TRUE(Is(fs.RemoveAt(*top, "f", false), ErrNotExist()));
  EXPECT_FALSE(fs.Close(*top));
}

TEST(FsysTest, ReadFileReportsSysErrors) {
  ScopedTempDir dir;
  Result<std::string> missing = ReadFile(dir.path() + "/x");
  EXPECT_EQ(missing.error().message(), "open " + dir.path() + "/x: no such file or directory");
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
  // A directory can be opened for reading, so the failure comes from the read and the message
  // names that operation.
  Result<std::string> of_dir = ReadFile(dir.path());
  EXPECT_EQ(of_dir.error().message(), "read " + dir.path() + ": is a directory");
  MakeFile(dir.path() + "/empty", "");
  // An empty file is a success with an empty string, not an error.
  EXPECT_EQ(*ReadFile(dir.path() + "/empty"), "");
}

TEST(FsysTest, ReadSideOperations) {
  ScopedTempDir dir;
  FileSystem& fs = PosixFs();
  const std::string d = dir.path();
  MakeFile(d + "/f", "0123456789");
  ASSERT_FALSE(fs.Mkdir(d + "/sub", 0755));
  // The target is relative and resolves within d, so the link leads to the file f made above.
  ASSERT_EQ(::symlink("f", (d + "/link").c_str()), 0);

  Result<File> dirf = fs.Open(d, O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(dirf.ok());
  Result<File> f = fs.OpenAt(*dirf, "f", O_RDONLY, 0);
  ASSERT_TRUE(f.ok()) << f.error().message();
  // The path is put together from the directory's path and the name, which is what later error
  // messages show.
  EXPECT_EQ(f->path, d + "/f");
  char buf[16];
  // Asks for 3 bytes from offset 4 of "0123456789", which are "456".
  EXPECT_EQ(*fs.ReadAt(*f, buf, 3, 4), 3u);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(*fs.Read(*f, buf, sizeof buf), 10u);  // pread left the position alone
  // At the end of the file a read gives 0 bytes and no error.
  EXPECT_EQ(*fs.Read(*f, buf, sizeof buf), 0u);
  EXPECT_EQ(fs.Fstat(*f)->st_size, 10);
  EXPECT_FALSE(fs.Flock(*f, LOCK_SH | LOCK_NB));
  EXPECT_FALSE(fs.Flock(*f, LOCK_UN));
  EXPECT_FALSE(fs.Close(*f));
  EXPECT_TRUE(Is(fs.OpenAt(*dirf, "none", O_RDONLY, 0).error(), ErrNotExist()));
  EXPECT_EQ(fs.OpenAt(*dirf, "link", O_RDONLY | O_NOFOLLOW, 0).error().message(),
            "open " + d + "/link: too many levels of symbolic links");
  EXPECT_FALSE(fs.Close(*dirf));

  // Stat follows the link to the regular file, while Lstat reports the link itself.
  EXPECT_TRUE(S_ISREG(fs.Stat(d + "/link")->st_mode));
  EXPECT_TRUE(S_ISLNK(fs.Lstat(d + "/link")->st_mode));
  EXPECT_EQ(fs.Stat(d + "/none").error().message(), "stat " + d + "/none: no such file or directory");
  EXPECT_EQ(fs.Lstat(d + "/none").error().message(), "lstat " + d + "/none: no such file or directory");

  Result<std::vector<DirEntry>> entries = fs.ReadDir(d);
  ASSERT_TRUE(entries.ok());
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // The link is listed with its own type, not that of the file it points to.
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"f", S_IFREG}, {"link", S_IFLNK}, {"sub", S_IFDIR}}));
  EXPECT_EQ(fs.ReadDir(d + "/none").error().message(), "open " + d + "/none: no such file or directory");

  // A second descriptor's exclusive lock conflicts under LOCK_NB.
  Result<File> a = fs.Open(d + "/f", O_RDONLY, 0), b = fs.Open(d + "/f", O_RDONLY, 0);
  ASSERT_TRUE(a.ok() && b.ok());
  // An flock belongs to the open file and not to the process, so two opens within one process
  // conflict as two processes would.
  EXPECT_FALSE(fs.Flock(*a, LOCK_EX | LOCK_NB));
  EXPECT_EQ(SysErrorCode(fs.Flock(*b, LOCK_EX | LOCK_NB)), EWOULDBLOCK);
  EXPECT_FALSE(fs.Close(*a));
  EXPECT_FALSE(fs.Close(*b));
}

TEST(FsysTest, OpenBeneathFollowsNoLinkAndNeverLeavesTheDirectory) {
  ScopedTempDir dir;
  FileSystem& fs = PosixFs();
  const std::string d = dir.path();
  ASSERT_FALSE(fs.Mkdir(d + "/a", 0755));
  ASSERT_FALSE(fs.Mkdir(d + "/a/b", 0755));
  MakeFile(d + "/a/b/f", "bytes");
  MakeFile(d + "/outside", "x");
  // Both links point to places inside the directory, so their refusal below is for being links and
  // not for leading out.
  ASSERT_EQ(::symlink("b", (d + "/a/lb").c_str()), 0);
  ASSERT_EQ(::symlink("f", (d + "/a/b/lf").c_str()), 0);
  Result<File> dirf = fs.Open(d, O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(dirf.ok());
  Result<File> f = fs.OpenBeneath(*dirf, "a/b/f", O_RDONLY);
  // A kernel or sandbox without openat2 gets a message of its own, so that it is not mistaken for
  // a fault in path handling.
  if (!f.ok() && SysErrorCode(f.error()) == ENOSYS) GTEST_FAIL() << "openat2 is not available here";
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->path, d + "/a/b/f");
  char buf[8];
  EXPECT_EQ(*fs.Read(*f, buf, sizeof buf), 5u);
  EXPECT_FALSE(fs.Close(*f));
  // A link gives ELOOP wherever it stands in the path, and a step above the starting directory
  // gives EXDEV. "a/../../outside" goes down one level and up two, which ends above it.
  const struct {
    const char* rel;
    int code;
  } refused[] = {
      {"a/lb/f", ELOOP},      // a link on the way
      {"a/b/lf", ELOOP},      // a link at the end
      {"a/b/f/x", ENOTDIR},   // a file on the way
      {"a/none", ENOENT},     //
      {"../outside", EXDEV},  // out of the directory
      {"a/../../outside", EXDEV},
  };
  for (const auto& c : refused) {
    Result<File> r = fs.OpenBeneath(*dirf, c.rel, O_RDONLY);
    ASSERT_FALSE(r.ok()) << c.rel;
    EXPECT_EQ(SysErrorCode(r.error()), c.code) << c.rel << ": " << r.error().message();
  }
  // A file system that does not resolve that way says so, and the caller
  // walks instead.
  FaultInjectingFileSystem other;
  // The same path opened through the real file system above, so the refusal comes from the double
  // and not from the path.
  EXPECT_EQ(SysErrorCode(other.OpenBeneath(*dirf, "a/b/f", O_RDONLY).error()), ENOSYS);
  EXPECT_FALSE(fs.Close(*dirf));
}

// A large directory comes in several batches whose entries, in turn, are
// ReadDir's; a file system that lists only whole directories hands its
// listing over as one batch, faults included.
TEST(FsysTest, ReadDirBatchesHandsOverReadDirsEntriesInOrderUntilTheCallerStops) {
  ScopedTempDir tmp;
  const std::string d = tmp.path();
  // The names have 25 to 28 characters and come to about 83,000 in all, enough for the real file
  // system to need more than one batch.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(::mkdir((d + "/folder-with-a-long-name-" + std::to_string(i)).c_str(), 0755), 0);
  }
  const int f = ::open((d + "/f").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(f, 0);
  ::close(f);
  struct Case {
    const char* name;
    FileSystem* fs;
    bool batched;  // several batches expected
  };
  FaultInjectingFileSystem whole;
  const Case cases[] = {{"posix", &PosixFs(), true}, {"whole listings", &whole, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Left unsorted on purpose: the directory does not change in between, so the batches must give
    // the same entries in the same order.
    Result<std::vector<DirEntry>> want = c.fs->ReadDir(d);
    ASSERT_TRUE(want.ok());
    std::vector<DirEntry> got;
    int batches = 0;
    ASSERT_FALSE(c.fs->ReadDirBatches(d, [&](std::vector<DirEntry> batch) {
      ++batches;
      EXPECT_FALSE(batch.empty());
      got.insert(got.end(), batch.begin(), batch.end());
      // True asks for the next batch.
      return true;
    }));
    EXPECT_EQ(got, *want);
    // With several batches expected there must be at least two; otherwise no more than one.
    EXPECT_EQ(batches > 1, c.batched) << batches;
    // A caller that has seen enough stops the listing after its first batch.
    std::vector<DirEntry> first;
    batches = 0;
    ASSERT_FALSE(c.fs->ReadDirBatches(d, [&](std::vector<DirEntry> batch) {
      ++batches;
      first = std::move(batch);
      return false;
    }));
    EXPECT_EQ(batches, 1);
    // The first batch is only a part of the real file system's listing, but the whole of the
    // double's.
    EXPECT_EQ(first.size() < want->size(), c.batched) << first.size();
    // Compares as many entries as first has: a listing stopped early is the beginning of the full
    // one.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), want->begin()));
    batches = 0;
    EXPECT_EQ(c.fs->ReadDirBatches(d + "/none",
                                   [&](std::vector<DirEntry>) {
                                     ++batches;
                                     return true;
                                   })
                  .message(),
              "open " + d + "/none: no such file or directory");
    // The failure arrives as the return value alone, without a call for an empty batch.
    EXPECT_EQ(batches, 0);
  }
  whole.FailOnPath(FsOp::kReadDir, d, EACCES);
  // Listing by path reports the injected fault as a failed open, while ReadDirAt on an open
  // directory reports it as readdirent.
  EXPECT_EQ(whole
                .ReadDirBatches(d,
                                [](std::vector<DirEntry>) {
                                  ADD_FAILURE() << "a batch of a failed listing";
                                  return true;
                                })
                .message(),
            "open " + d + ": permission denied");
}

// The iterator has /proc/self/fd open while it counts and so counts its own descriptor. The result
// is one too high each time, which cancels out when two counts are compared.
int openDescriptors() {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

// A batch of 1,000 files, through the ring and through the threads that
// stand in where no ring can be had: each one durable or failing with its
// own error (a pipe cannot be synced), and no descriptor left behind.
TEST(FsysTest, SyncAllReportsEachFilesOwnResult) {
  ScopedTempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<File> files;
  for (int i = 0; i < 1000; ++i) {
    // Picks 7, 257, 507 and 757. All four share the pipe's read end and differ only in path, so
    // the path in the message shows whose result it is.
    if (i % 250 == 7) {
      files.push_back(File{pipe_fds[0], "pipe-" + std::to_string(i)});
      continue;
    }
    Result<File> f = PosixFs().CreateTemp(dir.path(), "s-");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(PosixFs().WriteAll(*f, "bytes " + std::to_string(i)));
    files.push_back(*f);
  }
  (void)PosixFs().SyncAll(std::span<const File>(files.data(), 2));  // the ring pool's own descriptor
  for (bool ring : {true, false}) {
    SCOPED_TRACE(ring ? "ring" : "threads");
    // Refuses rings for one round only, since it is destroyed at the end of the loop body.
    std::optional<ScopedRingsRefusedForTesting> refused;
    if (!ring) refused.emplace();
    if (ring) {
      // Without this check the ring round could pass on the threads and test the same thing twice.
      ASSERT_TRUE(RingReadsAvailable()) << "io_uring cannot be set up here";
    }
    const int before = openDescriptors();
    std::vector<Error> errs = PosixFs().SyncAll(files);
    // errs[i] belongs to files[i], so the sizes must agree before the loop indexes both.
    ASSERT_EQ(errs.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      if (i % 250 == 7) {
        EXPECT_EQ(errs[i].message(), "sync pipe-" + std::to_string(i) + ": invalid argument");
      } else {
        EXPECT_FALSE(errs[i]) << i << ": " << errs[i].message();
      }
    }
    EXPECT_EQ(openDescriptors(), before);
  }
  for (File& f : files) {
    // The pipe's read end stands in four entries and is closed once, after the loop.
    if (f.fd != pipe_fds[0]) {
      EXPECT_FALSE(PosixFs().Close(f));
    }
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Through a double each file is one sync call, in order: a fault strikes
// its own file, the others pass to the target together.
TEST(FsysTest, SyncAllAndSyncDirectoriesThroughADouble) {
  ScopedTempDir dir;
  std::vector<File> files;
  for (int i = 0; i < 5; ++i) {
    Result<File> f = PosixFs().CreateTemp(dir.path(), "s-");
    ASSERT_TRUE(f.ok());
    files.push_back(*f);
  }
  FaultInjectingFileSystem fs;
  // Calls are counted from 1, so the third sync is files[2].
  fs.FailCall(FsOp::kSync, 3, EIO);
  std::vector<Error> errs = fs.SyncAll(files);
  EXPECT_EQ(fs.Calls(FsOp::kSync), 5);
  for (size_t i = 0; i < errs.size(); ++i) {
    EXPECT_EQ(errs[i].message(), i == 2 ? "sync " + files[i].path + ": input/output error" : "") << i;
  }
  for (File& f : files) (void)PosixFs().Close(f);

  // Sets the call counts back to zero; the 5 syncs from above would otherwise add to those checked
  // below.
  fs.Reset();
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/a"));
  // The missing directory stands in the middle, to show that its failure does not keep the one
  // after it from being synced.
  const std::vector<std::string> dirs = {dir.path() + "/a", dir.path() + "/missing", dir.path()};
  errs = SyncDirectories(fs, dirs);
  EXPECT_FALSE(errs[0]);
  EXPECT_TRUE(Is(errs[1], ErrNotExist())) << errs[1].message();
  EXPECT_FALSE(errs[2]);
  // All three opens are tried; the missing directory fails there, which leaves two to sync and
  // close.
  EXPECT_EQ(fs.Calls(FsOp::kOpen), 3);
  EXPECT_EQ(fs.Calls(FsOp::kSync), 2);
  EXPECT_EQ(fs.Calls(FsOp::kClose), 2);
}

TEST(FsysTest, ScopedFileSystemSwapsAndRestores) {
  EXPECT_EQ(&Fs(), &PosixFs());
  // Declared before the scopes that install them, so both outlive their time as the current file
  // system.
  FaultInjectingFileSystem outer, inner;
  {
    ScopedFileSystemForTesting use_outer(outer);
    EXPECT_EQ(&Fs(), &outer);
    {
      ScopedFileSystemForTesting use_inner(inner);
      EXPECT_EQ(&Fs(), &inner);
    }
    // The inner scope puts back what it found, the outer double, and not the real file system.
    EXPECT_EQ(&Fs(), &outer);
  }
  EXPECT_EQ(&Fs(), &PosixFs());
}

}  // namespace
}  // namespace base
