#include "base/path_walk.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/filepath.h"
#include "base/place_spellings_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// The kernel's own answer for a path without links below its existing
// part: realpath of the deepest part that exists, and the rest as text.
std::string kernelPlace(const std::string& plain) {
  std::string rest;
  std::string at = filepath::Clean(plain);
  char resolved[PATH_MAX];
  while (::realpath(at.c_str(), resolved) == nullptr) {
    rest = rest.empty() ? filepath::Base(at) : filepath::Base(at) + "/" + rest;
    at = filepath::Dir(at);
  }
  return rest.empty() ? resolved : filepath::Join({resolved, rest});
}

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { spellings_ = WalkSpellings(root_); }

  ScopedTempDir dir_;
  const std::string root_ = dir_.path() + "/a folder";  // a space on the way
  std::vector<PlaceSpelling> spellings_;
};

// Every spelling ends where the kernel goes: the place of its plain
// spelling, reached by a path without links.
TEST_F(PathWalkTest, EverySpellingEndsWhereTheKernelGoes) {
  for (const PlaceSpelling& s : spellings_) {
    Result<PathWalk> walk = WalkPath(s.other);
    ASSERT_TRUE(walk.ok()) << s.name << ": " << walk.error().message();
    EXPECT_EQ(walk->place(), kernelPlace(s.plain)) << s.name << ": " << s.other;
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(walk->reached.c_str(), resolved), nullptr) << s.name;
    EXPECT_EQ(walk->reached, resolved) << s.name;
  }

  // What is missing below the place reached, which tells whether one mkdir
  // makes the place.
  const std::string films = kernelPlace(root_ + "/films");
  const struct {
    std::string path;
    std::string reached;
    bool folder;
    std::vector<std::string> missing;
    int passed;
  } rows[] = {
      {root_ + "/alias.tolq", films, true, {"new.tolq"}, 1},
      {root_ + "/link/old.tolq", films + "/old.tolq", true, {}, 0},
      {root_ + "/chain/notes.txt", films + "/notes.txt", false, {}, 0},
      {root_ + "/link/a/../new.tolq", films, true, {"new.tolq"}, 2},
      {root_ + "/link/a/b/new.tolq", films, true, {"a", "b", "new.tolq"}, 3},
      {root_ + "/alias.tolq/..", films, true, {}, 1},
  };
  for (const auto& r : rows) {
    Result<PathWalk> walk = WalkPath(r.path);
    ASSERT_TRUE(walk.ok()) << r.path << ": " << walk.error().message();
    EXPECT_EQ(walk->reached, r.reached) << r.path;
    EXPECT_EQ(walk->reached_folder, r.folder) << r.path;
    EXPECT_EQ(walk->missing, r.missing) << r.path;
    EXPECT_EQ(walk->missing_passed, r.passed) << r.path;
  }
}

// A path the kernel cannot walk fails with the kernel's errno; 40 links in
// one walk are followed, as the kernel follows them, and the 41st is not.
TEST_F(PathWalkTest, APathThatCannotBeWalkedFails) {
  for (const UnwalkablePath& u : UnwalkablePaths(root_)) {
    Result<PathWalk> walk = WalkPath(u.path);
    ASSERT_FALSE(walk.ok()) << u.path;
    EXPECT_EQ(SysErrorCode(walk.error()), u.code) << u.path << ": " << walk.error().message();
  }
  EXPECT_EQ(WalkPath(root_ + "/loop-a").error().message(),
            "walk " + root_ + "/loop-a: too many levels of symbolic links");

  fs::create_directory_symlink("films", root_ + "/c1");
  for (int i = 2; i <= 41; ++i) {
    fs::create_directory_symlink("c" + std::to_string(i - 1), root_ + "/c" + std::to_string(i));
  }
  struct stat st;
  EXPECT_EQ(::stat((root_ + "/c40").c_str(), &st), 0);  // the kernel follows 40 links
  ASSERT_EQ(::stat((root_ + "/c41").c_str(), &st), -1);
  EXPECT_EQ(errno, ELOOP);  // but not 41
  Result<PathWalk> forty = WalkPath(root_ + "/c40/new.tolq");
  ASSERT_TRUE(forty.ok()) << forty.error().message();
  EXPECT_EQ(forty->place(), kernelPlace(root_ + "/films/new.tolq"));
  Result<PathWalk> more = WalkPath(root_ + "/c41/new.tolq");
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(SysErrorCode(more.error()), ELOOP);
}

}  // namespace
}  // namespace base
