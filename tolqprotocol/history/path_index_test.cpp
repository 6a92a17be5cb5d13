/*
 * Builds an index over a few paths, over none, over a list with repeats and over 20000 paths, then
 * asks it for listed and unlisted paths, expecting a list position or -1.
 */
#include "tolqprotocol/history/path_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolq {
namespace {

TEST(PathIndexTest, FindsEachPathAtItsPositionAndNothingElse) {
  const std::vector<std::string_view> paths = {"info.json", "story/scene/a/scene.json", "story/scene/b/scene.json",
                                               "text.fountain"};
  const PathIndex index(paths);
  struct Case {
    std::string_view path;
    int64_t want;
  } cases[] = {
      {"info.json", 0},
      {"story/scene/a/scene.json", 1},
      {"story/scene/b/scene.json", 2},
      {"text.fountain", 3},
      {"", -1},
      {"story/scene/a", -1},
      {"story/scene/a/scene.json/", -1},
      {"story/scene/c/scene.json", -1},
      {"Info.json", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(index.find(c.path), c.want) << c.path;
}

TEST(PathIndexTest, EmptyListFindsNothing) {
  // Even with no paths the table has 16 slots, all empty, so the first probe ends each search.
  const std::vector<std::string_view> none;
  const PathIndex index(none);
  EXPECT_EQ(index.find(""), -1);
  EXPECT_EQ(index.find("info.json"), -1);
}

TEST(PathIndexTest, EqualPathsFindTheFirst) {
  // The repeated "a" and "b" take no slot but still count as positions, so "c" is found at 4, not
  // 2.
  const std::vector<std::string_view> paths = {"a", "b", "a", "b", "c"};
  const PathIndex index(paths);
  EXPECT_EQ(index.find("a"), 0);
  EXPECT_EQ(index.find("b"), 1);
  EXPECT_EQ(index.find("c"), 4);
}

// Enough paths that many share a slot's neighbourhood, and near misses
// that differ from a listed path in one character or its length.
TEST(PathIndexTest, ManyPathsWithNearMisses) {
  std::vector<std::string> owned;
  // 20000 paths call for at least 40000 slots, so the table doubles from 16 up to 65536. All
  // strings are added before any view is taken, as growing the vector could move them.
  for (int i = 0; i < 20000; ++i) owned.push_back("story/scene/scene_" + std::to_string(i) + "/scene.json");
  const std::vector<std::string_view> paths(owned.begin(), owned.end());
  const PathIndex index(paths);
  for (size_t i = 0; i < owned.size(); ++i) {
    ASSERT_EQ(index.find(owned[i]), static_cast<int64_t>(i)) << owned[i];
    std::string miss = owned[i];
    miss.back() = 'x';
    ASSERT_EQ(index.find(miss), -1) << miss;
    ASSERT_EQ(index.find(owned[i] + "n"), -1) << owned[i];
  }
}

}  // namespace
}  // namespace tolq
