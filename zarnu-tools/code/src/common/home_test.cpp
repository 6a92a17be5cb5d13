/*
 * Checks the folder lookup with set, empty and unset variables, and that a project key depends on
 * nothing but the cleaned path text.
 */
#include "zarnu-tools/code/src/common/home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/filepath.h"
#include "base/sha256.h"
#include "zarnu-tools/code/src/common/env_testing.h"

namespace tools::common {
namespace {

TEST(HomeTest, HomeFolderAndItsSubfolders) {
  const struct {
    const char* zarnu_home;  // null: unset
    const char* home;
    const char* want;
  } cases[] = {
      {"/srv/zarnu", "/home/ann", "/srv/zarnu"},
      {"", "/home/ann", "/home/ann/.zarnu"},
      {nullptr, "/home/ann/", "/home/ann/.zarnu"},
      {nullptr, "", ".zarnu"},
      {nullptr, nullptr, ".zarnu"},
      {"rel/home", nullptr, "rel/home"},
  };
  // Both variables are put in place before the calls, since the result depends on the pair: an
  // empty ZARNU_HOME falls through to HOME, while a relative one is taken as it stands.
  for (const auto& c : cases) {
    ScopedEnv zh("ZARNU_HOME", c.zarnu_home);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(ZarnuHome(), c.want);
    EXPECT_EQ(ZarnuStateDir(), base::filepath::Join({c.want, "state"}));
    EXPECT_EQ(ZarnuCacheDir(), base::filepath::Join({c.want, "cache"}));
  }
}

TEST(HomeTest, ProjectKeyIsLexical) {
  const std::string key = ProjectKey("stories/heist");
  // Two hex digits stand for one byte, so 16 digits are the digest's first 8 bytes.
  EXPECT_EQ(key, base::Sha256Hex("stories/heist").substr(0, 16));
  EXPECT_EQ(key.size(), 16u);
  for (const char* same : {"stories/heist/", "stories/./heist", "./stories//heist", "stories/x/../heist"}) {
    EXPECT_EQ(ProjectKey(same), key) << same;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_NE(ProjectKey(std::string(cwd) + "/stories/heist"), key);
  EXPECT_NE(ProjectKey("stories/heist2"), key);
  // Cleaning an empty path gives ".", so both share a key.
  EXPECT_EQ(ProjectKey(""), ProjectKey("."));
}

}  // namespace
}  // namespace tools::common
