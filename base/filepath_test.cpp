/*
 * Tables of inputs and expected texts pin the path functions, with each failure message naming the
 * input that caused it. The cleaning rules are checked twice: by hand-picked cases for Clean, and
 * by a sweep over short generated paths that holds IsClean to Clean's answer. Dir, DirAsWritten
 * and Base share one table so that their differences on the same path show side by side.
 */
#include "base/filepath.h"

#include <gtest/gtest.h>

namespace base::filepath {
namespace {

// One row: the text given and the exact text expected back.
struct PathCase {
  std::string in;
  std::string want;
};

TEST(FilepathTest, Clean) {
  const PathCase cases[] = {
      // Already clean.
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"", "."},
      // Trailing and repeated separators.
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///", "/"},
      // "." elements.
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {".abc/..def/...", ".abc/..def/..."},  // dots that are names
      // ".." elements.
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/..", "/"},
      {"/../abc", "/abc"},
      {"/../a/b/../././/c", "/a/c"},
      {"a/../b:/../../c", "../c"},
      {"abc/./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
    // Cleaning a cleaned path must change nothing. Running every expected value through Clean
    // again checks that, and also catches a table entry that is not itself clean.
    EXPECT_EQ(Clean(c.want), c.want) << "not idempotent: " << c.want;
  }
}

TEST(FilepathTest, Join) {
  EXPECT_EQ(Join({"a", "b", "c"}), "a/b/c");
  EXPECT_EQ(Join({"a", "b/c"}), "a/b/c");
  EXPECT_EQ(Join({"a/b", "c"}), "a/b/c");
  EXPECT_EQ(Join({"a/b", "/c"}), "a/b/c");
  // The joined text is "a/b/../../../xyz": two ".." undo "b" and "a", and the third has nothing
  // left to remove, so it stays.
  EXPECT_EQ(Join({"a/b", "../../../xyz"}), "../xyz");
  EXPECT_EQ(Join({"", "a"}), "a");  // not "/a"
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
  // Joining gives "//a" at first; the doubled separator goes when the result is cleaned.
  EXPECT_EQ(Join({"/", "a"}), "/a");
  EXPECT_EQ(Join({"", "/a"}), "/a");
  EXPECT_EQ(Join({"a", "."}), "a");
  // No parts at all gives "", unlike Clean(""), which gives ".".
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"", ""}), "");
  // The vector overload must follow the same rules as the braced lists above, including the empty
  // answer below.
  EXPECT_EQ(Join(std::vector<std::string>{"/pkg/", "story", "x.json"}), "/pkg/story/x.json");
  EXPECT_EQ(Join(std::vector<std::string>{"", ""}), "");
}

// Dir and DirAsWritten part on a trailing separator: for "/foo/bar/baz/" Dir cuts after the last
// slash and keeps "baz", while DirAsWritten drops the slash first and then "baz" itself. They also
// part where ".." or "." stands before the last element.
TEST(FilepathTest, DirAndBase) {
  struct Case {
    std::string path;
    std::string dir;
    std::string written;  // DirAsWritten
    std::string base;
  };
  const Case cases[] = {
      {"/foo/bar/baz.js", "/foo/bar", "/foo/bar", "baz.js"},
      {"/foo/bar/baz", "/foo/bar", "/foo/bar", "baz"},
      {"/foo/bar/baz/", "/foo/bar/baz", "/foo/bar", "baz"},
      {"/dirty//path///", "/dirty/path", "/dirty", "path"},
      {"dev.txt", ".", ".", "dev.txt"},
      {"../todo.txt", "..", "..", "todo.txt"},
      {"..", ".", ".", ".."},
      {".", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"", ".", ".", "."},
      {"/a", "/", "/", "a"},
      {"//a", "/", "/", "a"},
      // Where the written folder keeps what cleaning drops.
      {"/a/lnk/../b", "/a", "/a/lnk/..", "b"},
      {"lnk/../../b/", "../b", "lnk/../..", "b"},
      {"a/./b", "a", "a/.", "b"},
      {"a//b", "a", "a", "b"},
      {"/a/b/..", "/a/b", "/a/b", ".."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    EXPECT_EQ(DirAsWritten(c.path), c.written) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
  }
}

TEST(FilepathTest, ExtAndIsAbs) {
  EXPECT_EQ(Ext("index"), "");
  EXPECT_EQ(Ext("index.js"), ".js");
  EXPECT_EQ(Ext("main.test.js"), ".js");
  // The backward search stops at the slash before it can reach the dot in "a.d".
  EXPECT_EQ(Ext("a.d/b"), "");  // the dot is in a directory name
  // A leading dot counts like any other, so the whole name is the suffix.
  EXPECT_EQ(Ext("a/.hidden"), ".hidden");
  EXPECT_EQ(Ext("file."), ".");
  EXPECT_TRUE(IsAbs("/home/gopher"));
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_FALSE(IsAbs(".bashrc"));
  EXPECT_FALSE(IsAbs(".."));
  EXPECT_FALSE(IsAbs("."));
  EXPECT_FALSE(IsAbs(""));
}

// The table covers a target below the base, beside it and above it, inputs that need cleaning
// first, and pairs with no answer. "ab/cd" with "ab/c" guards against matching by characters where
// whole elements must match.
TEST(FilepathTest, Rel) {
  struct Case {
    std::string base;
    std::string target;
    std::string want;  // "err" for a failure
  };
  const Case cases[] = {
      {"/a", "/a/b/c", "b/c"},
      {"/a", "/b/c", "../b/c"},
      {"/a", "./b/c", "err"},
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {"/", "/a/b", "a/b"},
      {"/a/b", "/", "../.."},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"", "a", "a"},
      // Not answerable from the text alone.
      {"..", ".", "err"},
      {"..", "a", "err"},
      {"../..", "..", "err"},
      {"a", "/a", "err"},
      {"/a", "a", "err"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Rel(c.base, c.target);
    if (c.want == "err") {
      EXPECT_FALSE(got.ok()) << c.base << " -> " << c.target << " gave " << *got;
      // A failure holds no path to compare, so the checks below are skipped.
      continue;
    }
    // This has to stop the test on failure, since the next line reads the result's value.
    ASSERT_TRUE(got.ok()) << c.base << " -> " << c.target << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
  }
  // The message quotes the target as it was passed, "./b/c", and not its cleaned form "b/c".
  EXPECT_EQ(Rel("/a", "./b/c").error().message(), "Rel: can't make ./b/c relative to /a");
}

}  // namespace
TEST(FilepathTest, IsCleanAgreesWithClean) {
  // Every path of up to seven characters over "a", ".", "/" (3^7 + ... cases).
  const char kAlphabet[] = {'a', '.', '/'};
  // Starts with the empty path, the one text of length 0; the loop grows all longer ones from it.
  std::vector<std::string> paths = {""};
  for (size_t len = 0; len < 7; ++len) {
    std::vector<std::string> next;
    for (const std::string& p : paths) {
      // Only the paths added in the last round are extended; extending shorter ones again would
      // produce duplicates. The rounds end with 1 + 3 + 9 + ... + 2187 = 3280 paths.
      if (p.size() != len) continue;
      for (char c : kAlphabet) next.push_back(p + c);
    }
    // The new paths are gathered in next and added only here, because growing paths inside the
    // loop over it would invalidate its iterators.
    paths.insert(paths.end(), next.begin(), next.end());
  }
  // Comparing both answers catches a clean path refused as well as an unclean one accepted. Seven
  // characters are enough for shapes such as "../../a" and "/a/../a".
  for (const std::string& p : paths) EXPECT_EQ(IsClean(p), Clean(p) == p) << '"' << p << '"';
}

}  // namespace base::filepath
