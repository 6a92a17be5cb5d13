#include "base/resolved_path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "base/filepath.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Every spelling of one place, existing or not yet, gives one text: the
// resolved folder it lies in and the missing rest below it.
TEST(ResolvedPathTest, EverySpellingOfOnePlaceGivesOneText) {
  ScopedTempDir dir;
  fs::create_directories(dir.path() + "/films/old.tolq");
  fs::create_directory_symlink("films", dir.path() + "/link");
  fs::create_directory_symlink(dir.path() + "/link", dir.path() + "/chain");
  fs::create_directory_symlink("films/old.tolq", dir.path() + "/inner");
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string films = std::string(real) + "/films";
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {dir.path() + "/films/new.tolq", films + "/new.tolq"},
      {dir.path() + "/link/new.tolq", films + "/new.tolq"},
      {dir.path() + "/chain/new.tolq", films + "/new.tolq"},
      {dir.path() + "/link/new.tolq/", films + "/new.tolq"},
      {dir.path() + "//link/./x/../new.tolq", films + "/new.tolq"},
      {dir.path() + "/link/a/b/new.tolq", films + "/a/b/new.tolq"},
      {dir.path() + "/link/old.tolq", films + "/old.tolq"},
      {dir.path() + "/link", films},
      {filepath::Rel(cwd, dir.path() + "/link/new.tolq").value(), films + "/new.tolq"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvedPath(c.in), c.want) << c.in;

  // ".." goes lexically before any link is followed, as a target's text
  // is cleaned before it is used: not films/new.tolq, where the link leads.
  EXPECT_EQ(ResolvedPath(dir.path() + "/inner/../new.tolq"), std::string(real) + "/new.tolq");
}

}  // namespace
}  // namespace base
