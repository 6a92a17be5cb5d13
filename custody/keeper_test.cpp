/*
 * Drives FileKeeper's Load, Save and Lock against real files in a TestStore, and pins the mode
 * bits, the stored text and the reason, detail, source and remedy of refusals. Failures that a
 * crafted file cannot provoke come through the file system seam: FaultInjectingFileSystem fails
 * the nth call of one kind, while HookFs lets a call succeed with a different effect. Either is in
 * force while its ScopedFileSystemForTesting lives, so a test that needs a crafted store writes it
 * first. Store refusals pass through unavailable(), which turns an error into the typed value that
 * the checks compare.
 */
#include "custody/keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "base/fault_fs_testing.h"
#include "base/fsys.h"
#include "custody/custody_testing.h"
#include "custody/errors.h"

namespace custody {
namespace {

// Keeps the permission bits and drops the file type, so a regular file with st_mode 0100600 gives
// 0600. A path that cannot be read by stat gives 0, which DirectoryModes uses to show that no
// store was written.
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Returns a copy, because callers pass temporaries and the pointer from As must not outlive the
// error it was found in. An error of another type fails the test here and yields a blank value, so
// the caller's comparisons fail too instead of following a null pointer.
UnavailableError unavailable(const base::Error& err) {
  UnavailableError none;
  const UnavailableError* u = base::As<UnavailableError>(err);
  EXPECT_NE(u, nullptr) << err.message();
  // The typed value and the sentinel are checked apart, since callers may test for either one.
  EXPECT_TRUE(base::Is(err, ErrStoreUnavailable()));
  return u ? *u : none;
}

// A file system that passes everything to POSIX except where a hook says.
class HookFs : public base::FileSystem {
 public:
  // An empty std::function tests false, so a hook that is left unset falls through to POSIX. A
  // hook replaces the whole call and must call PosixFs() itself if the real effect is wanted as
  // well.
  std::function<base::Result<base::File>(const std::string&, int, mode_t)> open;
  std::function<base::Error(const base::File&, mode_t)> chmod;
  std::function<base::Error(const std::string&, const std::string&)> rename;
  base::Result<base::File> Open(const std::string& p, int f, mode_t m) override {
    return open ? open(p, f, m) : base::PosixFs().Open(p, f, m);
  }
  base::Result<base::File> CreateTemp(const std::string& d, std::string_view p) override {
    return base::PosixFs().CreateTemp(d, p);
  }
  base::Error WriteAll(const base::File& f, std::string_view b) override { return base::PosixFs().WriteAll(f, b); }
  base::Error Sync(const base::File& f) override { return base::PosixFs().Sync(f); }
  base::Error Chmod(const base::File& f, mode_t m) override {
    return chmod ? chmod(f, m) : base::PosixFs().Chmod(f, m);
  }
  base::Error Close(base::File& f) override { return base::PosixFs().Close(f); }
  base::Error Rename(const std::string& a, const std::string& b) override {
    return rename ? rename(a, b) : base::PosixFs().Rename(a, b);
  }
  base::Error Link(const std::string& a, const std::string& b) override { return base::PosixFs().Link(a, b); }
  base::Error Remove(const std::string& p) override { return base::PosixFs().Remove(p); }
  base::Error Mkdir(const std::string& p, mode_t m) override { return base::PosixFs().Mkdir(p, m); }
  base::Error Rmdir(const std::string& p) override { return base::PosixFs().Rmdir(p); }
  base::Result<base::File> OpenAt(const base::File& d, const std::string& n, int f, mode_t m) override {
    return base::PosixFs().OpenAt(d, n, f, m);
  }
  base::Error RemoveAt(const base::File& d, const std::string& n, bool dir) override {
    return base::PosixFs().RemoveAt(d, n, dir);
  }
  base::Result<std::vector<base::DirEntry>> ReadDirAt(const base::File& d) override {
    return base::PosixFs().ReadDirAt(d);
  }
  base::Result<size_t> Read(const base::File& f, char* b, size_t n) override { return base::PosixFs().Read(f, b, n); }
  base::Result<size_t> ReadAt(const base::File& f, char* b, size_t n, int64_t o) override {
    return base::PosixFs().ReadAt(f, b, n, o);
  }
  base::Result<struct stat> Stat(const std::string& p) override { return base::PosixFs().Stat(p); }
  base::Result<struct stat> Lstat(const std::string& p) override { return base::PosixFs().Lstat(p); }
  base::Result<struct stat> Fstat(const base::File& f) override { return base::PosixFs().Fstat(f); }
  base::Result<std::vector<base::DirEntry>> ReadDir(const std::string& d) override {
    return base::PosixFs().ReadDir(d);
  }
  base::Error Flock(const base::File& f, int op) override { return base::PosixFs().Flock(f, op); }
};

TEST(FileKeeperLoad, RefusalsOfCraftedFiles) {
  // craft and remedy are functions because the store's path is known only once the case's own
  // TestStore exists. craft must return void for ASSERT_EQ to compile inside it, and a failed
  // assertion there leaves only the lambda, not the test.
  struct Case {
    const char* name;
    std::function<void(TestStore&)> craft;
    const char* reason;
    const char* detail;
    std::function<std::string(const TestStore&)> remedy;
  };
  auto inspect = [](const TestStore& s) { return "inspect " + s.path() + " and repair or remove it"; };
  // The rows separate the stages of Load. A symbolic link is refused at open, while a directory
  // opens and fails at the read. The two mode rows hold a body that loads under 0600, so only the
  // mode can be the cause, and 0604 shows that a bit for others is enough without one for the
  // group. An array is valid JSON but not an object, and shares the detail of an empty file. A
  // missing version counts as 0.
  std::vector<Case> cases = {
      {"symlinked store", [](TestStore& s) { ASSERT_EQ(::symlink("/etc/hostname", s.path().c_str()), 0); },
       kReasonUnreadable, "cannot open store",
       [](const TestStore& s) { return "check that " + s.path() + " is readable by this user"; }},
      {"directory as store", [](TestStore& s) { ASSERT_EQ(::mkdir(s.path().c_str(), 0700), 0); }, kReasonUnreadable,
       "cannot read store", [](const TestStore& s) { return "check that " + s.path() + " is readable by this user"; }},
      {"mode 0644", [](TestStore& s) { s.Write("{\"version\":2}", 0644); }, kReasonInsecure,
       "mode is 0644, must not be group- or world-accessible",
       [](const TestStore& s) { return "chmod 600 " + s.path(); }},
      {"mode 0604", [](TestStore& s) { s.Write("{\"version\":2}", 0604); }, kReasonInsecure,
       "mode is 0604, must not be group- or world-accessible",
       [](const TestStore& s) { return "chmod 600 " + s.path(); }},
      {"empty file", [](TestStore& s) { s.Write(""); }, kReasonCorrupt, "store is not valid JSON", inspect},
      {"array", [](TestStore& s) { s.Write("[]"); }, kReasonCorrupt, "store is not valid JSON", inspect},
      {"bad v2 form", [](TestStore& s) { s.Write("{\"version\":2,\"records\":[]}"); }, kReasonCorrupt,
       "store is not valid JSON", inspect},
      {"version 3", [](TestStore& s) { s.Write("{\"version\":3}"); }, kReasonCorrupt,
       "store format version 3, this build understands 2",
       [](const TestStore& s) { return "upgrade zarnu-custody, or inspect " + s.path(); }},
      {"no version", [](TestStore& s) { s.Write("{}"); }, kReasonCorrupt,
       "store format version 0, this build understands 2",
       [](const TestStore& s) { return "upgrade zarnu-custody, or inspect " + s.path(); }},
      {"unknown class",
       [](TestStore& s) { s.Write(R"({"version":2,"records":{"a":{"class":"password","values":{"k":"v"}}}})"); },
       kReasonCorrupt, "account \"a\" has unknown class", inspect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    c.craft(s);
    base::Result<Store> r = s.keeper().Load(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.reason, c.reason);
    EXPECT_EQ(u.source, s.path());
    EXPECT_EQ(u.detail, c.detail);
    EXPECT_EQ(u.remedy, c.remedy(s));
    // The message is exactly the text of the typed error, with no prefix added on the way out of
    // Load.
    EXPECT_EQ(r.error().message(), u.Text());
  }
}

// A store that does not exist yet is an empty store and not an error, and the same holds when its
// directory is missing too. This is what lets a first login start from nothing.
TEST(FileKeeperLoad, AbsentAndOwnerOnlyModes) {
  TestStore s;
  base::Result<Store> r = s.keeper().Load(base::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->records.empty());
  FileKeeper nodir(s.dir() + "/missing/custody.json");
  EXPECT_TRUE(nodir.Load(base::Background()).ok());
  // Owner bits are free to vary as long as the group and other bits are zero. A failure prints the
  // mode in decimal: 256, 384 or 448.
  for (unsigned mode : {0400u, 0600u, 0700u}) {
    s.Write("{\"version\":2}", mode);
    EXPECT_TRUE(s.keeper().Load(base::Background()).ok()) << mode;
  }
}

TEST(FileKeeperLoad, StatAndReadFailuresThroughTheSeam) {
  struct Case {
    base::FsOp op;
    const char* detail;
    // Says whether the message ends in a remedy; a failed stat offers none, a failed read does.
    bool remedy;
  };
  const Case cases[] = {
      {base::FsOp::kFstat, "cannot stat store", false},
      {base::FsOp::kRead, "cannot read store", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    TestStore s;
    s.Write("{\"version\":2}", 0600);
    // Installed after the store is written, so the planned failure meets the first fstat or read
    // that Load makes.
    base::FaultInjectingFileSystem fs;
    fs.FailCall(c.op, 1, EIO);
    base::ScopedFileSystemForTesting use(fs);
    base::Result<Store> r = s.keeper().Load(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.reason, kReasonUnreadable);
    EXPECT_EQ(u.detail, c.detail);
    std::string want = "custody: " + s.path() + " unavailable (unreadable): " + c.detail;
    if (c.remedy) want += "; remedy: check that " + s.path() + " is readable by this user";
    // Pins the whole message, including the order of path, reason, detail and remedy, and that the
    // remedy part is dropped altogether when there is none.
    EXPECT_EQ(r.error().message(), want);
  }
}

// In version 1 the credentials sit under "accounts"; in version 2 they sit under "records", and
// "accounts" holds references with a provider and a label. Load has to move them across, or the
// old credentials would be read as references.
TEST(FileKeeperLoad, VersionOneIsReadAndRewrittenAsTwo) {
  TestStore s({KeyAccount("a")});
  s.Write(R"({"version":1,"accounts":{"a":{"class":"api_key","values":{"key":"k1"}}}})");
  base::Result<Credential> c = s.custody().Resolve(base::Background(), "a");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->values.at("key").Expose(), "k1");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(s.custody().Set(base::Background(), "a", {{"key", Secret("k2")}}));
  // The exact text fixes the key order, the two-space indent, the empty sections and the final
  // newline. "accounts" comes out empty, which shows that the version 1 entry was moved and not
  // copied.
  EXPECT_EQ(s.Text(), R"({
  "version": 2,
  "providers": {},
  "accounts": {},
  "records": {
    "a": {
      "class": "api_key",
      "values": {
        "key": "k2"
      }
    }
  },
  "pending": {}
}
)");
}

// Set changes one record but rewrites the whole file, so the sections it does not touch must be
// carried through the load and the save. Losing "pending" would break a login that is halfway
// done.
TEST(FileKeeperSave, PendingAndReferencesSurviveWrites) {
  TestStore s({KeyAccount("a")});
  s.Write(R"({"version":2,"accounts":{"w":{"provider":"a","label":"work"}},
    "pending":{"p1":{"account":"a","verifier":"v","redirect_uri":"http://x","expires_at_unix":5}}})");
  ASSERT_FALSE(s.custody().Set(base::Background(), "a", {{"key", Secret("k")}}));
  base::Result<Store> r = s.keeper().Load(base::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->accounts.at("w").label, "work");
  EXPECT_EQ(r->pending.at("p1").verifier, "v");
  EXPECT_EQ(r->pending.at("p1").expires_at_unix, 5);
  EXPECT_EQ(modeOf(s.path()), 0600u);
}

// The rows follow the order of steps in Save: create, write, sync, chmod and close the temporary
// file, rename it, then sync the directory. The first sync is the file's and the second the
// directory's, hence the 2 in the last row. Adding an earlier call of the same kind to Save shifts
// these counts.
TEST(FileKeeperSave, RefusalsThroughTheSeam) {
  struct Case {
    const char* name;
    std::function<void(base::FaultInjectingFileSystem&)> plan;
    const char* reason;
    const char* detail;
    // Failures on the temporary file name that file as their source; the others name the
    // directory, or the store itself for the rename.
    bool source_is_temp;
  };
  std::vector<Case> cases = {
      {"temp create", [](auto& fs) { fs.FailCall(base::FsOp::kOpen, 1, EACCES); }, kReasonUnreadable,
       "cannot create temporary file", false},
      {"write", [](auto& fs) { fs.FailCall(base::FsOp::kWrite, 1, ENOSPC); }, kReasonUnreadable,
       "cannot write temporary store", true},
      {"sync", [](auto& fs) { fs.FailCall(base::FsOp::kSync, 1, EIO); }, kReasonUnreadable,
       "cannot write temporary store", true},
      {"chmod", [](auto& fs) { fs.FailCall(base::FsOp::kChmod, 1, EPERM); }, kReasonWriteVerification,
       "cannot set store mode", true},
      {"close", [](auto& fs) { fs.FailCall(base::FsOp::kClose, 1, EIO); }, kReasonUnreadable,
       "cannot close temporary store", true},
      {"rename", [](auto& fs) { fs.FailCall(base::FsOp::kRename, 1, EXDEV); }, kReasonUnreadable,
       "cannot replace store", false},
      {"directory sync", [](auto& fs) { fs.FailCall(base::FsOp::kSync, 2, EIO); }, kReasonUnreadable,
       "cannot sync custody directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    // The old record differs from the empty Store saved below, so unchanged text proves that the
    // store was not replaced.
    s.Write("{\"version\":2,\"records\":{\"old\":{\"class\":\"api_key\",\"values\":{\"key\":\"x\"}}}}");
    const std::string before = s.Text();
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    c.plan(fs);
    base::Error err = s.keeper().Save(base::Background(), Store{});
    UnavailableError u = unavailable(err);
    EXPECT_EQ(u.reason, c.reason);
    EXPECT_EQ(u.detail, c.detail);
    if (c.source_is_temp) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The name
      // between prefix and suffix is chosen at run time and cannot be compared.
      EXPECT_EQ(u.source.rfind(s.dir() + "/.custody-", 0), 0u) << u.source;
      EXPECT_EQ(u.source.substr(u.source.size() - 4), ".tmp");
    } else if (std::string(c.detail) == "cannot replace store") {
      EXPECT_EQ(u.source, s.path());
    } else {
      EXPECT_EQ(u.source, s.dir());
    }
    // The directory is synced after the rename, when the new content is already in place, so only
    // the earlier failures can promise the old text.
    if (std::string(c.name) != "directory sync") {
      EXPECT_EQ(s.Text(), before);
    }
    // No temporary file is left behind.
    base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(s.dir());
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    for (const base::DirEntry& e : *entries) EXPECT_EQ(e.name.find(".custody-"), std::string::npos) << e.name;
  }
}

TEST(FileKeeperSave, VerificationAfterRename) {
  {
    SCOPED_TRACE("wrong mode");
    TestStore s;
    HookFs fs;
    // Reports success but sets 0640 instead of the mode asked for. Save can notice this only by
    // reading the mode back after the write.
    fs.chmod = [](const base::File& f, mode_t) { return base::PosixFs().Chmod(f, 0640); };
    base::ScopedFileSystemForTesting use(fs);
    UnavailableError u = unavailable(s.keeper().Save(base::Background(), Store{}));
    EXPECT_EQ(u.reason, kReasonWriteVerification);
    EXPECT_EQ(u.detail, "store mode is 0640 after write, wanted 0600");
    EXPECT_EQ(u.remedy, "chmod 600 " + s.path());
  }
  {
    SCOPED_TRACE("vanished");
    TestStore s;
    HookFs fs;
    // The rename really happens and reports success, then the file is gone before Save looks at
    // it. The error must come from the check that follows the rename.
    fs.rename = [](const std::string& a, const std::string& b) {
      base::Error err = base::PosixFs().Rename(a, b);
      ::unlink(b.c_str());
      return err;
    };
    base::ScopedFileSystemForTesting use(fs);
    UnavailableError u = unavailable(s.keeper().Save(base::Background(), Store{}));
    EXPECT_EQ(u.reason, kReasonWriteVerification);
    EXPECT_EQ(u.detail, "cannot verify store mode after write");
    EXPECT_EQ(u.source, s.path());
  }
}

TEST(FileKeeperSave, DirectoryRefusals) {
  {
    SCOPED_TRACE("cannot create");
    TestStore s;
    // A regular file stands where a parent directory is needed, so creating "sub" beneath it fails
    // whatever rights the user has.
    s.Write("not a directory");
    FileKeeper k(s.path() + "/sub/custody.json");
    UnavailableError u = unavailable(k.Save(base::Background(), Store{}));
    EXPECT_EQ(u.reason, kReasonUnreadable);
    EXPECT_EQ(u.detail, "cannot create custody directory");
    EXPECT_EQ(u.source, s.path() + "/sub");
  }
  {
    SCOPED_TRACE("own directory cannot be tightened");
    TestStore s;
    std::string dir = s.dir() + "/.zarnu";
    // mkdir applies the umask, so the chmod that follows is what makes the mode exactly 0755. Both
    // go straight to the system and do not count as calls on the seam.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ::chmod(dir.c_str(), 0755);
    // The true marks the directory as the store's own, which Save must tighten. That makes the
    // directory's chmod the first one, ahead of the temporary file's, and so the one that fails.
    FileKeeper k(dir + "/custody.json", true);
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.FailCall(base::FsOp::kChmod, 1, EPERM);
    UnavailableError u = unavailable(k.Save(base::Background(), Store{}));
    EXPECT_EQ(u.reason, kReasonWriteVerification);
    EXPECT_EQ(u.detail, "cannot tighten custody directory");
    EXPECT_EQ(u.remedy, "chmod 700 " + dir);
  }
}

TEST(FileKeeperSave, DirectoryModes) {
  TestStore s;
  // The store's own folder is tightened, from 0755 to 0700.
  std::string own = s.dir() + "/.zarnu";
  // Created narrow and then widened by chmod, which ignores the umask, so each starting mode below
  // is exact on any machine.
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ::chmod(own.c_str(), 0755);
  ASSERT_FALSE(FileKeeper(own + "/custody.json", true).Save(base::Background(), Store{}));
  EXPECT_EQ(modeOf(own), 0700u);
  // Another folder keeps its mode.
  std::string shared = s.dir() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ::chmod(shared.c_str(), 0755);
  ASSERT_FALSE(FileKeeper(shared + "/custody.json").Save(base::Background(), Store{}));
  EXPECT_EQ(modeOf(shared), 0755u);
  EXPECT_EQ(modeOf(shared + "/custody.json"), 0600u);
  // One that others may write to is refused and left alone.
  std::string open = s.dir() + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ::chmod(open.c_str(), 0777);
  UnavailableError u = unavailable(FileKeeper(open + "/custody.json").Save(base::Background(), Store{}));
  EXPECT_EQ(u.detail, "cannot tighten custody directory");
  EXPECT_EQ(modeOf(open), 0777u);
  // A mode of 0 means that the file is absent: the refusal came before anything was written.
  EXPECT_EQ(modeOf(open + "/custody.json"), 0u);
  // Directories the store creates are 0700.
  ASSERT_FALSE(FileKeeper(s.dir() + "/a/b/custody.json").Save(base::Background(), Store{}));
  // The intermediate directory gets the same mode as the last one.
  EXPECT_EQ(modeOf(s.dir() + "/a"), 0700u);
  EXPECT_EQ(modeOf(s.dir() + "/a/b"), 0700u);
}

TEST(FileKeeperLock, Refusals) {
  {
    SCOPED_TRACE("lock directory");
    TestStore s;
    s.Write("file");
    FileKeeper k(s.path() + "/x/custody.json");
    base::Result<Unlock> r = k.Lock(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.detail, "cannot create custody directory for the store lock");
    EXPECT_EQ(u.remedy, "check that " + s.path() + "/x can be created as a directory by this user");
  }
  {
    SCOPED_TRACE("lock file is a symbolic link");
    TestStore s;
    // The link sits at the lock's path, beside the store, and points to a directory that exists,
    // so the refusal does not come from a dangling target.
    ASSERT_EQ(::symlink("/tmp", (s.path() + ".lock").c_str()), 0);
    base::Result<Unlock> r = s.keeper().Lock(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.detail, "cannot open store lock");
    EXPECT_EQ(u.source, s.path() + ".lock");
    EXPECT_EQ(u.remedy, "check that " + s.path() + ".lock is writable by this user");
  }
  {
    SCOPED_TRACE("lock attempt fails");
    TestStore s;
    HookFs fs;
    fs.open = [](const std::string& p, int, mode_t) -> base::Result<base::File> {
      // An O_PATH descriptor names a file without opening it for use, so the open succeeds and
      // flock on it fails with EBADF. This reaches the lock step without a special file system.
      int fd = ::open(p.c_str(), O_PATH | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) fd = ::open("/", O_PATH | O_CLOEXEC);
      return base::File{fd, p};
    };
    base::ScopedFileSystemForTesting use(fs);
    base::Result<Unlock> r = s.keeper().Lock(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.detail, "cannot take store lock");
    EXPECT_EQ(u.remedy, "check that " + s.path() + ".lock is on a filesystem that supports file locks");
  }
  {
    SCOPED_TRACE("held past the deadline");
    TestStore s;
    base::Result<Unlock> held = s.keeper().Lock(base::Background());
    ASSERT_TRUE(held.ok());
    // flock locks belong to an open file description and not to a process, so a second keeper that
    // opens the lock file itself competes with the first even in one process.
    FileKeeper other(s.path());
    // Long enough for several attempts, short enough to keep the test quick.
    other.set_lock_wait(std::chrono::milliseconds(30));
    int contended = 0;
    other.set_on_contended([&] { ++contended; });
    base::Result<Unlock> r = other.Lock(base::Background());
    ASSERT_FALSE(r.ok());
    UnavailableError u = unavailable(r.error());
    EXPECT_EQ(u.reason, kReasonLocked);
    EXPECT_EQ(u.source, s.path());
    EXPECT_EQ(u.detail, "another writer holds the store lock");
    EXPECT_EQ(u.remedy, "retry; if it persists, find the holder with `lsof " + s.path() + ".lock`");
    // The callback runs for each attempt that finds the lock taken, so at least two calls show
    // that the waiter retried before giving up.
    EXPECT_GE(contended, 2);
    (*held)();
    // After the holder lets go, the same keeper succeeds: the attempt that timed out left nothing
    // behind that blocks it.
    base::Result<Unlock> again = other.Lock(base::Background());
    ASSERT_TRUE(again.ok());
    (*again)();
  }
}

TEST(FileKeeperLock, CancelledWaitGivesTheContextError) {
  TestStore s;
  base::Result<Unlock> held = s.keeper().Lock(base::Background());
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  FileKeeper other(s.path());
  // Cancelling from the callback guarantees that the waiter has already met the held lock, without
  // a second thread or a sleep. The init-capture copies cancel, because a structured binding
  // cannot portably be captured by name.
  other.set_on_contended([c = cancel] { c(); });
  base::Result<Unlock> r = other.Lock(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));
  // A cancelled wait says nothing about the store, so callers must be able to tell it from a store
  // that is unavailable.
  EXPECT_FALSE(base::Is(r.error(), ErrStoreUnavailable()));
  (*held)();
}

}  // namespace
}  // namespace custody
