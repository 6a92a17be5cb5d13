#include "tolqprotocol/store/storyroot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/tempdir_testing.h"

namespace tolq {
namespace {

// Below a folder: R/films/p.tolq, R/films/deep, the link R/el to it and
// the loop of links R/loop.
struct Spelled {
  explicit Spelled(const std::string& dir) : root(dir + "/R") {
    std::filesystem::create_directories(root + "/films/deep");
    std::filesystem::create_directories(root + "/films/p.tolq");
    std::filesystem::create_directory_symlink(root + "/films/deep", root + "/el");
    std::filesystem::create_directory_symlink("loop", root + "/loop");
    films = std::filesystem::canonical(root + "/films").string();
  }
  std::string root;
  std::string films;  // R/films, resolved
};

// A file of a package named through a spelling is the one the file system
// reaches through it: below the resolved root where the text is not clean
// (a ".." after a link leads up from the link's target), below the text
// as given where it is clean or does not resolve, never cleaned.
TEST(StoryRootTest, AFileOfASpelledPackageIsTheOneTheFileSystemReaches) {
  base::ScopedTempDir dir;
  const Spelled at(dir.path());
  const std::string& root = at.root;
  const std::string& films = at.films;
  const struct {
    std::string name, path, file;
  } cases[] = {
      {"a link, then ..", root + "/el/../p.tolq", films + "/p.tolq/info.json"},
      {"a trailing /", root + "/films/p.tolq/", films + "/p.tolq/info.json"},
      {"clean, through the link", root + "/el/p.tolq", root + "/el/p.tolq/info.json"},
      {"missing, a link then ..", root + "/el/../gone.tolq", root + "/el/../gone.tolq/info.json"},
      {"missing, with a trailing /", "/gone/film.tolq/", "/gone/film.tolq/info.json"},
      {"the root folder", "/", "/info.json"},
      {"empty", "", "./info.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(settledStoryPackageFile(c.path, "info.json"), c.file) << c.name;
}

// A command's path is settled once: a spelled package to where it lies, a
// spelling that leads to no package to the place its walk names (absolute
// and clean, so that no join of it, cleaned, names another folder), a clean
// text and one the walk cannot pass as given.
TEST(StoryRootTest, ACommandsPathIsThePlaceItsSpellingLeadsTo) {
  base::ScopedTempDir dir;
  const Spelled at(dir.path());
  const std::string& root = at.root;
  const std::string& films = at.films;
  const struct {
    std::string name, path, settled;
  } cases[] = {
      {"a package, a link then ..", root + "/el/../p.tolq", films + "/p.tolq"},
      {"no package, a link then ..", root + "/el/../gone.tolq", films + "/gone.tolq"},
      {"no package nor parent, a link then ..", root + "/el/../gone/new.tolq/", films + "/gone/new.tolq"},
      {"clean, through the link", root + "/el/gone.tolq", root + "/el/gone.tolq"},
      {"a loop of links, then ..", root + "/loop/../p.tolq", root + "/loop/../p.tolq"},
  };
  for (const auto& c : cases) EXPECT_EQ(settledStoryPackageEntry(c.path), c.settled) << c.name;
}

}  // namespace
}  // namespace tolq
