/*
 * Exercises the folder checks against real directories, links and files planted in a temporary
 * folder. A table plants one obstacle per package and asks for the stale folder, first without
 * create and then with it. The other tests take a package path through a link and "..", and open a
 * link for writing. Beside the returned error they look at what lies behind the link, which a
 * refusal must leave as it was.
 */
#include "zarnu-tools/code/src/common/package_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/tempdir_testing.h"

namespace tools::common {
namespace {

namespace fs = std::filesystem;

TEST(PackageFolderTest, MadeWhereMissingAndRefusedThroughALink) {
  base::ScopedTempDir tmp;
  const std::string outside = tmp.path() + "/outside";
  fs::create_directory(outside);
  struct Case {
    const char* name;
    std::function<void(const std::string& pkg)> plant;
    std::string refusal;  // "" when the folder is given
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, ""},
      {".zarnu a link", [&](const std::string& pkg) { fs::create_directory_symlink(outside, pkg + "/.zarnu"); },
       "/.zarnu: refusing to follow a symbolic link inside the package"},
      {"stale a link",
       [&](const std::string& pkg) {
         // A real .zarnu passes the first check, so the refusal has to come from the second
         // component.
         fs::create_directory(pkg + "/.zarnu");
         fs::create_directory_symlink(outside, pkg + "/.zarnu/stale");
       },
       "/.zarnu/stale: refusing to follow a symbolic link inside the package"},
      {".zarnu a file", [](const std::string& pkg) { std::ofstream(pkg + "/.zarnu") << "x"; },
       "/.zarnu is not a directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = tmp.path() + "/pkg" + std::to_string(n++);
    fs::create_directory(pkg);
    c.plant(pkg);
    // The order matters: the call without create must find the folder still absent, and the next
    // call makes it. Reversed, is_directory would already be true for the call without create.
    for (bool create : {false, true}) {
      base::Result<std::string> dir = PackageToolFolder(pkg, "stale", create);
      if (c.refusal.empty()) {
        ASSERT_TRUE(dir.ok()) << dir.error().message();
        EXPECT_EQ(*dir, pkg + "/.zarnu/stale");
        EXPECT_EQ(fs::is_directory(*dir), create);
      } else {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error().message(), pkg + c.refusal);
        // The expected text tells the two kinds of refusal apart: one that speaks of a link must
        // wrap the sentinel, and "is not a directory" must not.
        EXPECT_EQ(base::Is(dir.error(), ErrLinkInPackage()), c.refusal.find("link") != std::string::npos);
      }
    }
  }
  // Both link cases point here and were also run with create, so a followed link would have left a
  // folder.
  EXPECT_TRUE(fs::is_empty(outside));

  // A missing package folder is made with its tool folder.
  base::Result<std::string> made = PackageToolFolder(tmp.path() + "/new/pkg", "", true);
  // An empty sub stops at .zarnu itself; "new" is missing too, so the parents are made as well.
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/new/pkg/.zarnu"));
}

// A package spelled through a link to another folder and "..", which
// leads up from the link's target: its tool folders are made and named
// where the file system walks, and nothing where the text, cleaned, leads.
TEST(PackageFolderTest, ASpellingThroughALinkAndDotDotIsTakenWhereTheWalkLeads) {
  base::ScopedTempDir tmp;
  fs::create_directories(tmp.path() + "/elsewhere/dir");
  fs::create_directory_symlink(tmp.path() + "/elsewhere/dir", tmp.path() + "/far");
  fs::create_directory(tmp.path() + "/elsewhere/pkg");
  fs::create_directory(tmp.path() + "/pkg");  // where the text, cleaned, leads
  // Cleaned as text this is pkg beside the link. Walked, far leads to elsewhere/dir and ".." to
  // elsewhere, which gives elsewhere/pkg.
  base::Result<std::string> dir = PackageToolFolder(tmp.path() + "/far/../pkg", "stale", true);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(tmp.path() + "/elsewhere/pkg/.zarnu/stale"));
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/elsewhere/pkg/.zarnu/stale"));
  EXPECT_TRUE(fs::is_empty(tmp.path() + "/pkg"));
}

TEST(PackageFolderTest, OpenNoFollowRefusesALink) {
  base::ScopedTempDir tmp;
  const std::string target = tmp.path() + "/target";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, tmp.path() + "/link");
  // With O_TRUNC a followed link would empty the target, which the read below would show.
  base::Result<base::File> f = OpenNoFollow(tmp.path() + "/link", O_WRONLY | O_TRUNC);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(base::Is(f.error(), ErrLinkInPackage())) << f.error().message();
  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept");

  base::Result<base::File> plain = OpenNoFollow(tmp.path() + "/plain", O_WRONLY | O_CREAT);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  (void)base::Fs().Close(*plain);
}

}  // namespace
}  // namespace tools::common
