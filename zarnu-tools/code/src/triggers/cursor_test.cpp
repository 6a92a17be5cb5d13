/*
 * Checks the cursor file's path, its exact text and the way back through ReadCursor, then
 * malformed contents and file system failures. Every test points ZARNU_HOME at a temporary folder
 * first, because cursorPath derives the state folder from it.
 */
#include "zarnu-tools/code/src/triggers/cursor.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/common/home.h"
#include "zarnu-tools/code/src/triggers/inplace.h"

namespace tools::triggers {
namespace {

TEST(CursorTest, WriteThenRead) {
  base::ScopedTempDir home;
  common::ScopedEnv env("ZARNU_HOME", home.path().c_str());
  const std::string pkg = "/stories/heist";
  EXPECT_EQ(*ReadCursor(pkg, "triggers"), Cursor{});
  EXPECT_EQ(cursorPath(pkg, "triggers"),
            home.path() + "/state/cursors/triggers/" + common::ProjectKey(pkg) + ".ledger");

  ASSERT_FALSE(WriteCursor(pkg, "triggers", {7, "change_01ARYZ6S41TSV4RRFFQ69G5FAV"}));
  EXPECT_EQ(*base::ReadFile(cursorPath(pkg, "triggers")), "7 change_01ARYZ6S41TSV4RRFFQ69G5FAV");
  EXPECT_EQ(*ReadCursor(pkg, "triggers"), (Cursor{7, "change_01ARYZ6S41TSV4RRFFQ69G5FAV"}));
  // This text is shorter than the one before, so bytes left over from the first write would show
  // in the id.
  ASSERT_FALSE(WriteCursor(pkg, "triggers", {12, "change_B"}));
  EXPECT_EQ(*ReadCursor(pkg, "triggers"), (Cursor{12, "change_B"}));

  // Other consumers and other paths keep cursors of their own, also a
  // relative path to the same folder.
  EXPECT_EQ(*ReadCursor(pkg, "other"), Cursor{});
  EXPECT_EQ(*ReadCursor("/stories/caper", "triggers"), Cursor{});
  EXPECT_EQ(*ReadCursor("stories/heist", "triggers"), Cursor{});
  // Doubled and trailing slashes do not change the key, while the missing leading slash above
  // does.
  EXPECT_EQ(*ReadCursor("/stories//heist/", "triggers"), (Cursor{12, "change_B"}));
}

TEST(CursorTest, MalformedContentReadsAsNoCursor) {
  base::ScopedTempDir home;
  common::ScopedEnv env("ZARNU_HOME", home.path().c_str());
  // Makes the cursor's folders, which writeInPlace in the loop needs.
  ASSERT_FALSE(WriteCursor("pkg", "triggers", {1, "x"}));
  const struct {
    const char* content;
    Cursor want;
  } cases[] = {
      {" 7 change_X \n", {7, "change_X"}},
      {"7 change_X extra", {7, "change_X extra"}},
      {"0 change_X", {}},
      {"-3 change_X", {}},
      {"5", {}},
      {"5 ", {}},
      {"abc def", {}},
      {"7x change_X", {}},
      {"", {}},
      {"99999999999999999999 change_X", {}},
  };
  // "5 " is trimmed to "5" and so has no separator, and 99999999999999999999 is beyond int64_t,
  // whose largest value is about 9.2e18. All of these must read as success with an empty cursor,
  // never as an error.
  for (const auto& c : cases) {
    ASSERT_FALSE(writeInPlace(cursorPath("pkg", "triggers"), c.content));
    base::Result<Cursor> got = ReadCursor("pkg", "triggers");
    ASSERT_TRUE(got.ok()) << c.content;
    EXPECT_EQ(*got, c.want) << c.content;
  }
}

TEST(CursorTest, Failures) {
  base::ScopedTempDir home;
  common::ScopedEnv env("ZARNU_HOME", home.path().c_str());
  // A folder where the cursor file goes cannot be read.
  const std::string path = cursorPath("pkg", "triggers");
  // Writing for another consumer makes the parent folders, so each Mkdir below has one level to
  // add.
  ASSERT_FALSE(WriteCursor("pkg", "other", {1, "x"}));
  ASSERT_FALSE(base::Fs().Mkdir(home.path() + "/state/cursors/triggers", 0755));
  ASSERT_FALSE(base::Fs().Mkdir(path, 0755));
  base::Result<Cursor> read = ReadCursor("pkg", "triggers");
  ASSERT_FALSE(read.ok());
  // rfind with position 0 matches only at the start, which makes this a prefix test that leaves
  // the system's own wording open.
  EXPECT_EQ(read.error().message().rfind("read cursor: ", 0), 0u) << read.error().message();

  // A file where the state folder goes cannot become a folder.
  base::ScopedTempDir other;
  ASSERT_FALSE(writeInPlace(other.path() + "/state", "not a folder"));
  common::ScopedEnv env2("ZARNU_HOME", other.path().c_str());
  base::Error err = WriteCursor("pkg", "triggers", {1, "x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("create cursor dir: ", 0), 0u) << err.message();
}

}  // namespace
}  // namespace tools::triggers
