// Scene queries over an imported package.
#include "zarnu-tools/code/src/parser/queries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::parser {
namespace {

// Scenes get indexes 0 to 4 in story order. The kitchen heading with DAY occurs twice, at 0 and 2,
// so a sort by slugline has a tie to keep in order, and each of the two speakers has one scene,
// ANNA in 0 and BOB in 2.
const char kFive[] =
    "INT. KITCHEN - DAY\n\nAnna cooks.\n\nANNA\nSoup.\n\n"
    "EXT. GARDEN - DAY\n\nRain on the roses and the wall.\n\n"
    "INT. KITCHEN - DAY\n\nBob eats.\n\nBOB\nGood.\n\n"
    "EXT. STREET - NIGHT\n\nCars.\n\n"
    "INT. KITCHEN - NIGHT\n\nDishes.\n";

class QueriesTest : public ::testing::Test {
 protected:
  // The library is initialised before the import, and the package is then opened from what the
  // import wrote to disk. A failed ASSERT here keeps the test body from running with an empty
  // pkg_.
  void SetUp() override {
    tolq::InitLibrary();
    const std::string script = dir_.path() + "/five.fountain";
    std::ofstream(script, std::ios::binary) << kFive;
    base::Result<StoryImportResult> r = ImportStory(base::Background(), script, dir_.path() + "/pkg", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
    base::Result<tolqpkg::Package> p = LoadTOLQPackage(dir_.path() + "/pkg");
    ASSERT_TRUE(p.ok()) << p.error().message();
    pkg_ = *p;
  }

  // Runs q and returns the scene indexes in result order. It also checks that total stays 5
  // whatever the filter, while returned_count follows the page. A failed query returns an empty
  // list, but the EXPECT has already failed the test, so a case that wants no scenes cannot pass
  // by error.
  std::vector<int64_t> Indexes(const SceneQuery& q) {
    base::Result<ScenesResult> r = QueryScenes(&pkg_, &q);
    EXPECT_TRUE(r.ok()) << r.error().message();
    std::vector<int64_t> out;
    if (!r.ok()) return out;
    EXPECT_EQ(r->total, 5);
    EXPECT_EQ(r->metadata.returned_count, static_cast<int64_t>(r->scenes.size()));
    for (const SceneSummary& s : r->scenes) out.push_back(s.index);
    return out;
  }

  // Must live as long as the queries run, because each one reads the package from this directory
  // again.
  base::ScopedTempDir dir_;
  tolqpkg::Package pkg_;
};

TEST_F(QueriesTest, NoOptionsGiveEveryScene) {
  base::Result<ScenesResult> r = QueryScenes(&pkg_, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->scenes.size(), 5u);
  EXPECT_EQ(r->metadata.query_type, "scenes");
  EXPECT_EQ(r->metadata.total_count, 5);
  EXPECT_EQ(r->scenes[0].slugline, "INT. KITCHEN - DAY");
  EXPECT_EQ(r->scenes[0].duration, "00:00:01");
  EXPECT_FALSE(r->scenes[0].elements.empty());
}

TEST_F(QueriesTest, FiltersSortsAndPages) {
  struct Case {
    const char* name;
    SceneQuery q;
    std::vector<int64_t> want;
  };
  auto q = [](auto fill) {
    SceneQuery s;
    fill(s);
    return s;
  };
  // Paging examples: offset 4 leaves 1 of 5 scenes, so a limit of 2 returns just scene 4; offset 5
  // leaves none; offset -3 counts as 0.
  const Case cases[] = {
      // An upper-case escape keeps its meaning: KITCHEN is followed by a space.
      {"not white space", q([](SceneQuery& s) { s.slugline_pattern = "KITCHEN\\S"; }), {}},
      {"white space, any case", q([](SceneQuery& s) { s.slugline_pattern = "kitchen\\s"; }), {0, 2, 4}},
      {"pattern that does not compile", q([](SceneQuery& s) { s.slugline_pattern = "(["; }), {0, 1, 2, 3, 4}},
      {"from 3 on", q([](SceneQuery& s) { s.from_index = 3; }), {3, 4}},
      {"limit 2 from offset 4", q([](SceneQuery& s) { s.limit = 2, s.offset = 4; }), {4}},
      {"offset at the end", q([](SceneQuery& s) { s.offset = 5; }), {}},
      {"negative offset", q([](SceneQuery& s) { s.offset = -3, s.limit = 1; }), {0}},
      {"slugline sort is stable", q([](SceneQuery& s) { s.sort_by = "slugline"; }), {1, 3, 0, 2, 4}},
      {"descending index", q([](SceneQuery& s) { s.sort_by = "index", s.descending = true; }), {4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Indexes(c.q), c.want) << c.name;
}

TEST_F(QueriesTest, CharacterFilterAndErrors) {
  SceneQuery q;
  q.character = "Bob";
  // The name matches the cue BOB in spite of its case.
  EXPECT_EQ(Indexes(q), std::vector<int64_t>{2});
  q.character = "NOBODY";
  // A name the package does not know is an error, not an empty result.
  base::Result<ScenesResult> r = QueryScenes(&pkg_, &q);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "QueryScenes: unknown character: NOBODY");
  EXPECT_EQ(QueryScenes(nullptr, nullptr).error().message(), "invalid TOLQ package");
  base::Result<tolqpkg::Package> missing = LoadTOLQPackage(dir_.path() + "/none");
  ASSERT_FALSE(missing.ok());
  // Only the start of the message is compared, since the wrapped cause follows it.
  EXPECT_EQ(missing.error().message().rfind("load TOLQ package \"" + dir_.path() + "/none\": ", 0), 0u);
}

}  // namespace
}  // namespace tools::parser
