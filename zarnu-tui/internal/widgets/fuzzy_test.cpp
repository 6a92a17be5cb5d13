#include "zarnu-tui/internal/widgets/fuzzy.h"

#include <gtest/gtest.h>

namespace tui::widgets {
namespace {

std::vector<size_t> order(const std::vector<FuzzyMatch>& matches) {
  std::vector<size_t> out;
  for (const FuzzyMatch& m : matches) out.push_back(m.index);
  return out;
}

TEST(FuzzyTest, RanksByLongestRunThenEarliestStartThenListOrder) {
  struct Case {
    std::vector<std::string> targets;
    std::string pattern;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {{"Kitchen Stories", "The Kestrel Station"}, "kes", {1, 0}},  // a run of 3 beats runs of 1
      {{"Kitchen Stories", "The Kestrel Station"}, "KES", {1, 0}},  // case ignored
      {{"xx kes", "kes xx", "k e s"}, "kes", {1, 0, 2}},            // same run: the earlier start first
      {{"abc", "abc"}, "abc", {0, 1}},                              // ties keep list order
      {{"Kestrel", "kitchen"}, "kz", {}},                           // letters missing
      {{"ske", "eks"}, "kes", {}},                                  // letters out of order
      {{"ÉTÉ", "ete"}, "été", {0}},                                 // simple lower case beyond ASCII
      {{"anything"}, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order(FuzzyIndex(c.targets).Filter(c.pattern)), c.want) << c.pattern;
  }
}

TEST(FuzzyTest, PositionsOfTheBestAlignment) {
  FuzzyIndex index({"kxx kes", "The Kestrel Station", "Kitchen Stories", "a-bcd-e", "été"});
  struct Case {
    size_t target;
    std::string pattern;
    std::vector<int> want;
  };
  const Case cases[] = {
      {0, "kes", {4, 5, 6}},  // the run "kes", not k at 0 with e and s later
      {1, "kes", {4, 5, 6}},
      {2, "kes", {0, 13, 14}},        // "es" of "Stories" is a run of 2
      {3, "abcde", {0, 2, 3, 4, 6}},  // the run in the middle, letters placed around it
      {4, "ÉT", {0, 1}},
      {0, "zz", {}},
      {0, "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(index.Positions(c.target, c.pattern), c.want) << c.pattern;
  std::vector<FuzzyMatch> m = index.Filter("kes");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].run, 3);
  EXPECT_EQ(m[0].start, 4);
  EXPECT_EQ(m[2].run, 2);
  EXPECT_EQ(m[2].start, 0);
}

}  // namespace
}  // namespace tui::widgets
