#include "base/place_key.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/filepath.h"
#include "base/place_spellings_testing.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// A folder of places and the links that lead to them.
class PlaceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { spellings_ = WalkSpellings(root_); }

  ScopedTempDir dir_;
  const std::string root_ = dir_.path() + "/a folder";  // a space on the way
  std::vector<PlaceSpelling> spellings_;
};

// Every spelling of one place, existing or not yet, gives one key; other
// places give other keys.
TEST_F(PlaceKeyTest, EverySpellingOfOnePlaceGivesOneKey) {
  for (const PlaceSpelling& s : spellings_)
    EXPECT_EQ(PlaceKey(s.other), PlaceKey(s.plain)) << s.name << ": " << s.other;

  const std::string films = root_ + "/films";
  struct Apart {
    std::string a, b;
  } apart[] = {
      {films + "/new.tolq", films + "/other.tolq"},
      // The kernel takes ".." after a link from the link's target.
      {root_ + "/lnk/../p.tolq", root_ + "/p.tolq"},
      {films + "/old.tolq", films + "/new.tolq"},
      {films, root_ + "/real"},
      // A missing name is text: its case counts, on any volume.
      {films + "/new.tolq", films + "/New.tolq"},
  };
  for (const Apart& c : apart) EXPECT_NE(PlaceKey(c.a), PlaceKey(c.b)) << c.a << " and " << c.b;

  // A place keeps its key as the folders on the way to it are made, so
  // that work that took a turn by it before and work that asks after
  // agree.
  const std::string before = PlaceKey(films + "/new/deeper/p.tolq");
  fs::create_directories(films + "/new/deeper/p.tolq");
  EXPECT_EQ(PlaceKey(root_ + "/link/new/deeper/p.tolq"), before);
  EXPECT_EQ(PlaceKey(films + "/new/deeper/p.tolq"), before);
}

// A path the kernel cannot walk keys by its cleaned text, which no walked
// path's key equals.
TEST_F(PlaceKeyTest, APathThatCannotBeWalkedKeysByItsText) {
  for (const UnwalkablePath& u : UnwalkablePaths(root_)) {
    EXPECT_EQ(PlaceKey(u.path), "path:" + filepath::Clean(u.path)) << u.path;
  }
  EXPECT_NE(PlaceKey(root_ + "/loop-a"), PlaceKey(root_ + "/loop-b"));
  EXPECT_EQ(PlaceKey(root_ + "/loop-a/"), PlaceKey(root_ + "//loop-a"));

  // A folder that cannot be searched, where permissions bind this user.
  const std::string locked = root_ + "/locked";
  fs::create_directories(locked + "/inner");
  ::chmod(locked.c_str(), 0);
  struct stat st;
  const bool denied = ::lstat((locked + "/inner").c_str(), &st) != 0 && errno == EACCES;
  if (denied) {
    EXPECT_EQ(PlaceKey(locked + "/inner/x.tolq"), "path:" + locked + "/inner/x.tolq");
  } else {
    std::cout << "[ note     ] a folder without permissions is searchable by this user: that row is not checked\n";
  }
  ::chmod(locked.c_str(), 0755);
}

// What the bind mount row found in a child of its own: "same", "apart", or
// why the child could not make the mount.
std::string bindMountRow(const std::string& source, const std::string& mount_point) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // A user and mount namespace of the child's own; real root may lack
    // user namespaces and still make a mount namespace.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      say(std::string("unshare: ") + std::strerror(errno));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::string("make / private: ") + std::strerror(errno));
    }
    if (::mount(source.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      say(std::string("bind mount: ") + std::strerror(errno));
    }
    say(PlaceKey(mount_point + "/new.tolq") == PlaceKey(source + "/new.tolq") &&
                PlaceKey(mount_point + "/old.tolq/x/../y") == PlaceKey(source + "/old.tolq/y")
            ? "same"
            : "apart");
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid < 0 ? "no fork" : out;
}

// A bind mount of a folder is that folder, for the names below it too.
TEST_F(PlaceKeyTest, ABindMountOfAFolderIsThatFolder) {
  fs::create_directory(root_ + "/mnt");
  const std::string row = bindMountRow(root_ + "/films", root_ + "/mnt");
  if (row != "same" && row != "apart") GTEST_SKIP() << "no bind mount can be made here (" << row << ")";
  EXPECT_EQ(row, "same");
}

}  // namespace
}  // namespace base
