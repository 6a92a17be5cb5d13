#include "tolqprotocol/store/storyroot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/tempdir_testing.h"

namespace tolq {
namespace {

// A file of a package named through a spelling is the one the file system
// reaches through it: below the resolved root where the text is not clean
// (a ".." after a link leads up from the link's target), below the text
// as given where it is clean or does not resolve, never cleaned.
TEST(StoryRootTest, AFileOfASpelledPackageIsTheOneTheFileSystemReaches) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/R";
  std::filesystem::create_directories(root + "/films/deep");
  std::filesystem::create_directories(root + "/films/p.tolq");
  std::filesystem::create_directory_symlink(root + "/films/deep", root + "/el");
  const std::string films = std::filesystem::canonical(root + "/films").string();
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

}  // namespace
}  // namespace tolq
