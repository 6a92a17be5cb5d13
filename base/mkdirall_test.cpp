#include "base/mkdirall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"

namespace base {
namespace {

TEST(MkdirAllTest, MakesMissingParentsAndRefusesAFileOnTheWay) {
  ScopedTempDir dir;
  std::string deep = dir.path() + "/a/b/c";
  ASSERT_FALSE(MkdirAll(deep, 0700));
  ASSERT_FALSE(MkdirAll(deep, 0700));  // an existing folder is fine
  struct stat st;
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string file = dir.path() + "/a/file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(MkdirAll(file + "/x", 0700).message(), "mkdir " + file + ": not a directory");
}

// A path through a link and "..": the ".." leads up from the link's target,
// so the folders are made where the file system walks, and none where the
// text, cleaned, would lead.
TEST(MkdirAllTest, MakesTheFoldersWhereASpellingThroughALinkAndDotDotLeads) {
  struct Case {
    const char* name;
    const char* given;    // below the root
    const char* reached;  // the folder the file system reaches through it
    const char* cleaned;  // the first folder the cleaned text names that must not appear; "" when it is reached
  } cases[] = {
      {"a link elsewhere, then ..", "far/../made", "elsewhere/made", "made"},
      {"a link elsewhere, then .., then missing folders", "far/../a/b/c", "elsewhere/a/b/c", "a"},
      {"repeated and trailing separators after the ..", "far/..//twice//", "elsewhere/twice", "twice"},
      {"a link beside it, then ..", "lnk/../films/new/deeper", "films/new/deeper", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string root = dir.path();
    std::filesystem::create_directories(root + "/films");
    std::filesystem::create_directories(root + "/elsewhere/dir");
    std::filesystem::create_directory_symlink("films", root + "/lnk");
    std::filesystem::create_directory_symlink(root + "/elsewhere/dir", root + "/far");
    const std::string given = root + "/" + c.given;
    base::Error err = MkdirAll(given, 0755);
    ASSERT_FALSE(err) << err.message();
    EXPECT_FALSE(MkdirAll(given, 0755));  // and once it is there
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/" + c.reached).c_str(), &st), 0) << c.reached;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (*c.cleaned == '\0') continue;
    errno = 0;
    EXPECT_NE(::lstat((root + "/" + c.cleaned).c_str(), &st), 0) << c.cleaned << " was made";
    EXPECT_EQ(errno, ENOENT);
  }
}

// The folders a call made are named, outermost first, and only those: a
// folder that was there is not. Taken away again, they go innermost first
// while empty; one that something was put in since stays, with the folders
// above it, and what was there before stays too.
TEST(MkdirAllTest, TheFoldersACallMadeAreNamedAndTakenAwayWhileEmpty) {
  ScopedTempDir dir;
  const std::string root = dir.path();
  std::filesystem::create_directories(root + "/there");
  std::vector<std::string> made;
  ASSERT_FALSE(MkdirAll(root + "/there/a/b/c", 0755, &made));
  EXPECT_EQ(made, (std::vector<std::string>{root + "/there/a", root + "/there/a/b", root + "/there/a/b/c"}));
  std::vector<std::string> again;
  ASSERT_FALSE(MkdirAll(root + "/there/a/b/c", 0755, &again));
  EXPECT_TRUE(again.empty());
  RemoveMadeFolders(made);
  EXPECT_FALSE(std::filesystem::exists(root + "/there/a"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/there"));

  // A failure part-way names what it made before it.
  std::ofstream(root + "/there/file") << "x";
  made.clear();
  EXPECT_TRUE(MkdirAll(root + "/there/x/y/../../file/z", 0755, &made));
  EXPECT_EQ(made, (std::vector<std::string>{root + "/there/x", root + "/there/x/y"}));
  RemoveMadeFolders(made);
  EXPECT_FALSE(std::filesystem::exists(root + "/there/x"));

  made.clear();
  ASSERT_FALSE(MkdirAll(root + "/there/p/q", 0755, &made));
  std::ofstream(root + "/there/p/q/kept") << "x";
  RemoveMadeFolders(made);
  EXPECT_TRUE(std::filesystem::exists(root + "/there/p/q/kept"));
}

}  // namespace
}  // namespace base
