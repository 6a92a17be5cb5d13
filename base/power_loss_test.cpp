/*
 * Tests the power-loss double first, then the table built on it. The PowerLossTest cases act on a
 * temporary folder through PowerLossFileSystem, lose power by Crash() or at an armed call, write
 * or step, and compare the real folder with what had been made durable. Put never syncs and
 * SyncPath does nothing else, so a case can leave out exactly the sync it is about. The table's
 * test works the other way round: it hands over replacements that lack a sync and expects
 * failures, which it intercepts and inspects.
 */
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/fileio.h"
#include "base/power_loss_table_testing.h"
#include "base/power_loss_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

// The tree under root: each file's bytes, "<dir>" for each directory.
std::map<std::string, std::string> Tree(const std::string& root) {
  // A map makes the comparison independent of the order of iteration and shows missing and extra
  // entries alike.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root);
    out[rel] = e.is_directory() ? "<dir>" : *ReadFile(e.path());
  }
  return out;
}

// Makes three calls on fs: open, write and close. Passing O_APPEND replaces the default O_TRUNC,
// so the old bytes stay in front of the new ones. A failed ASSERT leaves only this helper; the
// calling test goes on.
void Put(FileSystem& fs, const std::string& path, std::string_view bytes, int flags = O_TRUNC) {
  Result<File> f = fs.Open(path, O_WRONLY | O_CREAT | flags, 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_FALSE(fs.WriteAll(*f, bytes));
  ASSERT_FALSE(fs.Close(*f));
}

// Opening read-only works for files and directories alike. Syncing a file makes its bytes durable
// whichever descriptor wrote them; syncing a directory makes its entries durable.
void SyncPath(FileSystem& fs, const std::string& path) {
  Result<File> f = fs.Open(path, O_RDONLY, 0);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_FALSE(fs.Sync(*f));
  ASSERT_FALSE(fs.Close(*f));
}

// Each case starts from root holding "old" = "OLD" and "keep/kept" =
// "KEPT" (all synced), acts under the double, loses power and compares the
// tree with what must survive.
TEST(PowerLossTest, KeepsExactlyWhatWasSynced) {
  using Action = std::function<void(FileSystem & fs, const std::string& root)>;
  struct Case {
    const char* name;
    size_t keep;
    Action act;
    std::map<std::string, std::string> want;  // besides keep/ and keep/kept
  };
  const std::map<std::string, std::string> base = {{"old", "OLD"}};
  // Lays changes over the starting tree: a value replaces or adds an entry, and "<gone>" removes
  // one, so {"old", "<gone>"} leaves an empty map.
  auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> m = base;
    for (auto& [k, v] : changes) {
      if (v == "<gone>") {
        m.erase(k);
      } else {
        m[k] = v;
      }
    }
    return m;
  };
  // The rows rest on one rule: a file's bytes and the name that leads to it become durable
  // separately. A synced file without a synced directory has no name after the crash, and a synced
  // directory without a synced file has a name with no bytes.
  const Case cases[] = {
      {"created, file and directory synced", 0,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/new", "NEW");
         SyncPath(fs, r + "/new");
         SyncPath(fs, r);
       },
       with({{"new", "NEW"}})},
      {"created and file synced, directory not: entry lost", 0,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/new", "NEW");
         SyncPath(fs, r + "/new");
       },
       base},
      {"created, directory synced, file not: empty file", 0,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/new", "NEW");
         SyncPath(fs, r);
       },
       with({{"new", ""}})},
      {"unsynced append dropped", 0,
       [](FileSystem& fs, const std::string& r) { Put(fs, r + "/old", "+more", O_APPEND); }, base},
      {"unsynced append torn after 3 bytes", 3,
       [](FileSystem& fs, const std::string& r) { Put(fs, r + "/old", "+more", O_APPEND); }, with({{"old", "OLD+mo"}})},
      {"unsynced append kept whole", PowerLossFileSystem::kKeepAll,
       [](FileSystem& fs, const std::string& r) { Put(fs, r + "/old", "+more", O_APPEND); },
       with({{"old", "OLD+more"}})},
      {"unsynced truncate and rewrite dropped", 0,
       [](FileSystem& fs, const std::string& r) { Put(fs, r + "/old", "new bytes"); }, base},
      {"unsynced truncate and rewrite torn", 4,
       [](FileSystem& fs, const std::string& r) { Put(fs, r + "/old", "new bytes"); }, with({{"old", "new "}})},
      {"synced rewrite survives", 0,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/old", "new bytes");
         SyncPath(fs, r + "/old");
       },
       with({{"old", "new bytes"}})},
      {"rename over an existing file undone", PowerLossFileSystem::kKeepAll,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/tmp", "NEW");
         SyncPath(fs, r + "/tmp");
         // Keeping all unsynced bytes does not keep unsynced entries. The rename is undone, and
         // tmp goes as well, since its own creation never reached a synced directory.
         ASSERT_FALSE(fs.Rename(r + "/tmp", r + "/old"));
       },
       base},
      {"rename over an existing file synced", 0,
       [](FileSystem& fs, const std::string& r) {
         Put(fs, r + "/tmp", "NEW");
         SyncPath(fs, r + "/tmp");
         ASSERT_FALSE(fs.Rename(r + "/tmp", r + "/old"));
         SyncPath(fs, r);
       },
       with({{"old", "NEW"}})},
      {"rename between directories, only the target synced", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Rename(r + "/old", r + "/keep/moved"));
         // Only the new name is made durable. The removal of the old name belongs to the root,
         // which is not synced, so the file survives under both names.
         SyncPath(fs, r + "/keep");
       },
       with({{"keep/moved", "OLD"}})},
      {"unsynced remove undone", 0, [](FileSystem& fs, const std::string& r) { ASSERT_FALSE(fs.Remove(r + "/old")); },
       base},
      {"synced remove", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Remove(r + "/old"));
         SyncPath(fs, r);
       },
       with({{"old", "<gone>"}})},
      {"unsynced link undone, synced link kept", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Link(r + "/old", r + "/a"));
         // Falls between the two links, so a is durable and b is not.
         SyncPath(fs, r);
         ASSERT_FALSE(fs.Link(r + "/old", r + "/b"));
       },
       with({{"a", "OLD"}})},
      {"unsynced mkdir undone with what it holds", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Mkdir(r + "/d", 0755));
         Put(fs, r + "/d/f", "F");
         SyncPath(fs, r + "/d/f");
         // Syncing d secures the entry f inside it, but the entry d itself lies in the root.
         // Without a sync there, the folder and all below it are lost.
         SyncPath(fs, r + "/d");
       },
       base},
      {"nested directories synced child first", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Mkdir(r + "/d", 0755));
         ASSERT_FALSE(fs.Mkdir(r + "/d/e", 0755));
         Put(fs, r + "/d/e/f", "F");
         SyncPath(fs, r + "/d/e/f");
         SyncPath(fs, r + "/d/e");
         SyncPath(fs, r);  // d is durable, but its entry e is not
       },
       with({{"d", "<dir>"}})},
      {"nested directories synced all the way", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Mkdir(r + "/d", 0755));
         ASSERT_FALSE(fs.Mkdir(r + "/d/e", 0755));
         Put(fs, r + "/d/e/f", "F");
         SyncPath(fs, r + "/d/e/f");
         SyncPath(fs, r + "/d/e");
         SyncPath(fs, r + "/d");
         SyncPath(fs, r);
       },
       with({{"d", "<dir>"}, {"d/e", "<dir>"}, {"d/e/f", "F"}})},
      {"unsynced rmdir undone", 0,
       [](FileSystem& fs, const std::string& r) {
         ASSERT_FALSE(fs.Remove(r + "/keep/kept"));
         // Neither removal was synced, so both the folder and its file must return; the check
         // below adds them to every row.
         ASSERT_FALSE(fs.Rmdir(r + "/keep"));
       },
       base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string& root = dir.path();
    // Written without a sync, yet durable for the test: the double counts what is on the disk when
    // it starts as synced.
    Put(PosixFs(), root + "/old", "OLD");
    ASSERT_FALSE(PosixFs().Mkdir(root + "/keep", 0755));
    Put(PosixFs(), root + "/keep/kept", "KEPT");
    PowerLossFileSystem fs;
    // Counts from the start of the unsynced bytes: 3 of "+more" give "OLD+mo", and 4 of "new
    // bytes" after a truncate give "new ". With 0 the truncate is undone too, and "OLD" comes
    // back.
    fs.SetUnsyncedBytesKept(c.keep);
    c.act(fs, root);
    // Crash() rewrites the real folder to what survived and returns an error if that fails, so
    // Tree can read the disk directly.
    EXPECT_FALSE(fs.Crash()) << fs.recovery_error().message();
    std::map<std::string, std::string> want = c.want;
    want["keep"] = "<dir>";
    want["keep/kept"] = "KEPT";
    EXPECT_EQ(Tree(root), want);
  }
}

TEST(PowerLossTest, CrashAtACallStopsForwardingAndNamesThePoint) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/f";
  PowerLossFileSystem fs;
  fs.CrashAtCall(3);
  Result<File> f = fs.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);  // call 1
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(fs.WriteAll(*f, "abc"));  // call 2
  Error synced = fs.Sync(*f);            // call 3: the power fails first
  EXPECT_EQ(synced.message(), "sync " + path + ": input/output error");
  EXPECT_TRUE(fs.crashed());
  EXPECT_EQ(fs.crash_point(), "call 3: sync " + path);
  EXPECT_FALSE(fs.recovery_error());
  // Once the power is gone each call fails with EIO until Restart(), and none reaches the disk.
  EXPECT_EQ(SysErrorCode(fs.WriteAll(*f, "more")), EIO);
  EXPECT_EQ(SysErrorCode(fs.Rename(path, path + "2")), EIO);
  // Kept so that fcntl can ask about the number after Close has reported its error.
  const int fd = f->fd;
  EXPECT_EQ(SysErrorCode(fs.Close(*f)), EIO);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);    // released all the same
  EXPECT_TRUE(Tree(dir.path()).empty());  // the unsynced create is gone
  // The call that met the crash is logged; the ones refused after it are not.
  EXPECT_EQ(fs.Log(), (std::vector<std::string>{"open " + path, "write " + path, "sync " + path}));

  // After a restart the disk as it is counts as synced, and calls run again.
  fs.Restart();
  EXPECT_FALSE(fs.crashed());
  Put(fs, path, "x");
  // The count starts again at Restart(): open, write, close. The crash armed at call 3 is gone as
  // well, or this close would have failed inside Put.
  EXPECT_EQ(fs.calls(), 3);
}

TEST(PowerLossTest, TornWriteAndStepCrashes) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/f";
  Put(PosixFs(), path, "0123");
  PowerLossFileSystem fs;
  fs.SetUnsyncedBytesKept(PowerLossFileSystem::kKeepAll);
  // Call 1 is the open and call 2 the write, of which "abc" reaches the file.
  fs.CrashInWrite(2, 3);
  Result<File> f = fs.Open(path, O_WRONLY | O_APPEND, 0);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(SysErrorCode(fs.WriteAll(*f, "abcdef")), EIO);
  EXPECT_EQ(fs.crash_point(), "torn write (3 of 6 bytes): call 2: write " + path);
  EXPECT_FALSE(fs.Close(*f).ok());
  EXPECT_EQ(*ReadFile(path), "0123abc");  // all unsynced bytes kept: the torn prefix

  fs.Restart();
  // With no unsynced bytes kept, the truncate and "gone" below must vanish. What comes back is
  // "0123abc", so the torn bytes became durable at the restart.
  fs.SetUnsyncedBytesKept(0);
  fs.CrashAtStep("middle");
  Put(fs, path, "gone");
  // A step of another name passes without a crash.
  fs.Step("before");
  fs.Step("middle");
  EXPECT_EQ(fs.crash_point(), "step middle");
  EXPECT_EQ(*ReadFile(path), "0123abc");
  EXPECT_EQ(fs.Log().back(), "step middle");
}

// A file that lost its last name can give its inode number to a new file;
// the old file's durable bytes still come back under the old name.
TEST(PowerLossTest, RemovedFileKeepsItsBytesWhenItsNumberIsReused) {
  ScopedTempDir dir;
  const std::string a = dir.path() + "/a", b = dir.path() + "/b";
  Put(PosixFs(), a, "AAAA");
  PowerLossFileSystem fs;
  for (int i = 0; i < 5; ++i) {
    // Each round frees a file's inode number just before Put creates a file that may receive it.
    // The first round removes a, the later ones the b of the round before.
    ASSERT_FALSE(fs.Remove(i == 0 ? a : b));
    Put(fs, b, "B" + std::to_string(i));
    // Syncs the bytes of b but never the folder. After the crash the folder's entries are
    // therefore those of the start: a alone, with its first bytes.
    SyncPath(fs, b);
  }
  EXPECT_FALSE(fs.Crash());
  EXPECT_EQ(Tree(dir.path()), (std::map<std::string, std::string>{{"a", "AAAA"}}));
}

// A replacement by rename, with or without its two syncs, for the table's
// own test.
Error ReplaceByRename(const std::string& dir, bool sync_file, bool sync_dir) {
  // Fs() gives the double while the table runs the operation, so every call below is counted and
  // can be the one that crashes.
  FileSystem& fs = Fs();
  Result<File> f = fs.Open(dir + "/tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f.ok()) return f.error();
  Error err = fs.WriteAll(*f, "new bytes");
  if (!err && sync_file) err = fs.Sync(*f);
  // Closes even when the write or sync failed, so the descriptor is not leaked; the earlier error
  // is the one returned.
  Error closed = fs.Close(*f);
  if (err) return err;
  if (closed) return closed;
  // Comes after the file's sync: were the new name durable before the bytes, a crash could leave
  // doc empty or cut short.
  if (Error renamed = fs.Rename(dir + "/tmp", dir + "/doc")) return renamed;
  if (!sync_dir) return Error();
  // Only a sync of the directory makes the new name durable. Until then a power loss brings the
  // old doc back, which is allowed before the return but not after it.
  Result<File> d = fs.Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!d.ok()) return d.error();
  err = fs.Sync(*d);
  closed = fs.Close(*d);
  return err ? err : closed;
}

// The table passes a sound replacement and fails one that lacks either
// sync, naming the crash points where the state was lost or mixed.
TEST(PowerLossTableTest, CatchesAMissingFileOrDirectorySync) {
  struct Case {
    const char* name;
    bool sync_file, sync_dir;
    std::vector<std::string> failures;  // each failure holds one; each is seen
  };
  // Without the directory sync only the last point fails, as the old state is still accepted at
  // the earlier ones. Without the file sync the new name can outlive its bytes: keeping none
  // leaves "doc = " and keeping one leaves "doc = n", which match neither state.
  const Case cases[] = {
      {"both syncs", true, true, {}},
      {"no directory sync", true, false, {"crash point \"after return\"", "its result was lost"}},
      {"no file sync", false, true, {"neither the old state nor the new one survived", "its result was lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    PowerLossTable t;
    t.root = dir.path();
    t.setup = [&] { WriteTree(dir.path(), {{"doc", "old"}}); };
    t.op = [&] { return ReplaceByRename(dir.path(), c.sync_file, c.sync_dir); };
    // Nothing is skipped, so a leftover tmp would count as a third state and fail the table.
    t.state = [&] { return TreeText(dir.path()); };
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // The expected texts are in the form TreeText gives. Failures raised here go into the array
      // instead of failing this test; the interceptor ends with the block, so the checks after it
      // count again.
      RunPowerLossTable(t, "doc = old\n", "doc = new bytes\n");
    }
    std::set<std::string> seen;
    for (int i = 0; i < failures.size(); ++i) {
      const std::string message = failures.GetTestPartResult(i).message();
      bool known = false;
      for (const std::string& want : c.failures) {
        // The text searched includes the SCOPED_TRACE of the table, which is how the name of a
        // crash point can be matched.
        if (message.find(want) == std::string::npos) continue;
        known = true;
        seen.insert(want);
      }
      EXPECT_TRUE(known) << message;
    }
    // Checks the other direction: each expected text must have turned up. For the sound
    // replacement the list is empty, so a single failure of the table breaks the case above.
    EXPECT_EQ(seen, std::set<std::string>(c.failures.begin(), c.failures.end()));
  }
}

}  // namespace
}  // namespace base
