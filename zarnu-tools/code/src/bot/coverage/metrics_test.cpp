/*
 * Pins the arithmetic of the coverage metrics on small hand-built story models, so that each
 * expected count, ratio or flag can be worked out by hand. Three builders make scenes and
 * characters with just the members a rule reads; the tests pass them to one metric function at a
 * time. The last test runs a whole model through computeMetrics and checks how those pieces
 * combine, then repeats it with a model whose characters neither speak nor appear. No state is
 * shared between tests.
 */
#include "zarnu-tools/code/src/bot/coverage/metrics.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"

namespace tools::bot::coverage {
namespace {

// Members not passed here keep their defaults. An empty time of day sends the day check to the
// slugline, and an empty location makes the slugline the location key.
tolq::ModelScene scene(std::string slugline, std::string time_of_day = "", std::string location = "") {
  tolq::ModelScene s;
  s.slugline = std::move(slugline);
  s.time_of_day = std::move(time_of_day);
  s.location_id = std::move(location);
  return s;
}

std::vector<tolq::ModelScene> scenes(size_t n) {
  std::vector<tolq::ModelScene> out;
  for (size_t i = 0; i < n; ++i) out.push_back(scene("INT. ROOM " + std::to_string(i)));
  return out;
}

tolqpkg::ModelCharacter character(std::string name, int64_t lines, int64_t scene_count) {
  tolqpkg::ModelCharacter c;
  // The id must be built before the next line moves the name away; swapped, the id could lose its
  // name part.
  c.id = "character_" + name;
  c.name = std::move(name);
  c.dialogue_lines = lines;
  c.scene_count = scene_count;
  return c;
}

TEST(MetricsTest, ActsSplitAtTheQuarters) {
  struct Case {
    size_t scenes;
    std::vector<int64_t> counts;
  };
  // The cuts fall at n/4 and 3n/4 in whole numbers, and Act III takes the rest. Ten scenes cut at
  // 2 and 7, giving 2, 5 and 3; one scene cuts at 0 and 0, so it lands in Act III.
  const std::vector<Case> cases = {
      {1, {0, 0, 1}}, {2, {0, 1, 1}}, {3, {0, 2, 1}}, {4, {1, 2, 1}}, {5, {1, 2, 2}}, {10, {2, 5, 3}},
  };
  for (const Case& c : cases) {
    std::vector<ActSummary> acts = computeActs(scenes(c.scenes), 0);
    ASSERT_EQ(acts.size(), 3u);
    EXPECT_EQ(acts[0].name, "Act I");
    EXPECT_EQ(acts[1].name, "Act II");
    EXPECT_EQ(acts[2].name, "Act III");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(acts[i].scene_count, c.counts[i]) << c.scenes << " scenes, act " << i;
      EXPECT_DOUBLE_EQ(acts[i].percentage, static_cast<double>(c.counts[i]) / static_cast<double>(c.scenes));
    }
  }
  // The runtime passed in is shared out by scene count: one scene of four gets 1000 * 0.25 = 250
  // ms. The scenes carry no durations of their own here.
  std::vector<ActSummary> four = computeActs(scenes(4), 1000);
  EXPECT_EQ(four[0].duration_ms, 250);
  EXPECT_EQ(four[1].duration_ms, 500);
  EXPECT_EQ(four[2].duration_ms, 250);
  // A runtime without scenes yields no acts at all, not three empty ones.
  EXPECT_TRUE(computeActs({}, 1000).empty());
}

TEST(MetricsTest, DayAndInterior) {
  struct Case {
    std::string slugline;
    std::string time_of_day;
    bool interior;
    bool day;
  };
  // The time of day wins over the slugline when present. Otherwise only the part after the last
  // dash counts, so "DAY - MOVING" is judged by MOVING and is not day. DAY matches as a prefix,
  // which lets DAYBREAK in, while MORNING must match whole, which keeps LATE MORNING out. Case is
  // ignored throughout, and a mixed INT./EXT. scene counts as interior.
  const std::vector<Case> cases = {
      {"EXT. FARM - DAY", "", false, true},
      {"int. kitchen - day", "", true, true},
      {"INT. HOUSE", "", true, false},
      {"EXT. HIGHWAY - DAY - MOVING", "", false, false},
      {"EXT. PARK", "Morning", false, true},
      {"EXT. PARK", "LATE MORNING", false, false},
      {"EXT. PARK", "afternoon", false, true},
      {"INT./EXT. CAR - DAYBREAK", "", true, true},
      {"INTERIOR OFFICE - NIGHT", "", true, false},
      {"EXT. HILL - DUSK", "", false, false},
  };
  for (const Case& c : cases) {
    // With a single scene each share is exactly 1 or 0, so the ratios can stand in for the
    // yes-or-no answers and be compared exactly.
    auto [interior, day] = computeSceneRatios({scene(c.slugline, c.time_of_day)});
    EXPECT_EQ(interior, c.interior ? 1.0 : 0.0) << c.slugline;
    EXPECT_EQ(day, c.day ? 1.0 : 0.0) << c.slugline << " / " << c.time_of_day;
  }
  auto [interior, day] = computeSceneRatios({scene("INT. A - DAY"), scene("EXT. B - NIGHT")});
  EXPECT_DOUBLE_EQ(interior, 0.5);
  EXPECT_DOUBLE_EQ(day, 0.5);
  EXPECT_EQ(computeSceneRatios({}), std::make_pair(0.0, 0.0));
}

TEST(MetricsTest, ComplexityTiers) {
  // More than ten locations is enough for "medium", and even 21 stay there without speaking roles;
  // "high" needs both counts to be large. Exactly ten of each is still "low".
  EXPECT_EQ(complexityTier(11, 0), "medium");
  EXPECT_EQ(complexityTier(21, 0), "medium");
  EXPECT_EQ(complexityTier(21, 11), "high");
  EXPECT_EQ(complexityTier(10, 10), "low");
}

TEST(MetricsTest, ProductionFlags) {
  tolq::ModelScene crowd = scene("INT. HALL");
  // Six listed characters is the smallest crowd; five is the nearest miss.
  crowd.characters = {"a", "b", "c", "d", "e", "f"};
  tolq::ModelScene five = scene("INT. HALL");
  five.characters = {"a", "b", "c", "d", "e"};
  EXPECT_TRUE(hasExtrasOrCrowdScenes({crowd}));
  EXPECT_FALSE(hasExtrasOrCrowdScenes({five}));

  // The extra "Action" event makes the cases below sensitive to case folding: if it counted, 2
  // action and 1 dialogue would become 3 > 2, and the empty case 1 > 0, and both would turn true.
  auto withEvents = [](int action, int dialogue) {
    tolq::ModelScene s = scene("EXT. STREET");
    for (int i = 0; i < action; ++i) s.events.push_back(testing::Event("action"));
    for (int i = 0; i < dialogue; ++i) s.events.push_back(testing::Event("dialogue"));
    s.events.push_back(testing::Event("Action"));  // kinds compare exactly
    return s;
  };
  EXPECT_TRUE(hasActionHeavyScenes({withEvents(3, 1)}));
  // Twice as many is not enough: 2 > 2 * 1 is false, whereas 3 > 2 above is true.
  EXPECT_FALSE(hasActionHeavyScenes({withEvents(2, 1)}));
  EXPECT_FALSE(hasActionHeavyScenes({withEvents(0, 0)}));

  // Words match anywhere in the name, not as whole words, so BOYD matches through BOY. The period
  // words below work alike: WESTERN in a street name counts, and 1920 is found inside 1920s.
  EXPECT_TRUE(hasChildRoles({character("BOYD", 1, 1)}));
  EXPECT_FALSE(hasChildRoles({character("MARA", 1, 1)}));
  EXPECT_TRUE(hasPeriodSetting({scene("EXT. WESTERN AVENUE - DAY")}));
  EXPECT_TRUE(hasPeriodSetting({scene("int. ballroom, 1920s")}));
  EXPECT_FALSE(hasPeriodSetting({scene("INT. KITCHEN - DAY")}));

  ProductionFlags none = computeProductionFlags({}, {});
  EXPECT_FALSE(none.vfx_or_stunts_signals);
  EXPECT_FALSE(none.animal_roles);
}

TEST(MetricsTest, ContainedLocationShare) {
  // Three location keys hold 3, 1 and 1 of the five scenes, so the top three cover 5/5. The
  // sluglines are empty, which shows that the location id alone forms the key.
  std::vector<tolq::ModelScene> busy = {scene("", "", "loc_a"), scene("", "", "loc_a"), scene("", "", "loc_a"),
                                        scene("", "", "loc_b"), scene("", "", "loc_c")};
  Attributed<double> one = computeContainedLocationPct(busy);
  EXPECT_DOUBLE_EQ(one.value, 1.0);
  EXPECT_EQ(one.source, "deterministic");
  EXPECT_EQ(one.confidence, "high");
  ASSERT_EQ(one.evidence.size(), 1u);
  EXPECT_EQ(one.evidence[0].ref, "locations");
  EXPECT_EQ(one.evidence[0].citation, "100% of scenes in top-3 locations");

  // Without a location id the upper-cased slugline is the key.
  std::vector<tolq::ModelScene> spread = {scene("INT. A"), scene("int. a"), scene("INT. B"), scene("INT. C"),
                                          scene("INT. D"), scene("INT. E"), scene("INT. F")};
  EXPECT_EQ(buildLocationFreq(spread).at("INT. A"), 2);
  std::vector<tolq::ModelScene> six = {scene("INT. A"), scene("INT. B"), scene("INT. C"),
                                       scene("INT. D"), scene("INT. E"), scene("INT. F")};
  // Six keys with one scene each: the top three hold 3 of 6.
  Attributed<double> half = computeContainedLocationPct(six);
  EXPECT_DOUBLE_EQ(half.value, 0.5);
  EXPECT_EQ(half.evidence[0].citation, "50% of scenes in top-3 locations");

  // No scenes gives a share of 0 instead of a division by zero, and the citation is still
  // attached.
  Attributed<double> empty = computeContainedLocationPct({});
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(empty.evidence[0].citation, "0% of scenes in top-3 locations");

  EXPECT_EQ(topNValues({{"a", 1}, {"b", 5}, {"c", 3}, {"d", 4}}, 3), (std::vector<int64_t>{5, 4, 3}));
  // Asking for more values than there are keys returns just those present, without padding.
  EXPECT_EQ(topNValues({{"a", 2}}, 3), (std::vector<int64_t>{2}));
}

TEST(MetricsTest, ModelFigures) {
  tolqpkg::Model model;
  tolq::ModelScene a = scene("INT. A - DAY");
  a.page_count = 0.9;
  a.duration_ms = 300;
  tolq::ModelScene b = scene("EXT. B - NIGHT");
  b.page_count = 1.5;
  b.duration_ms = 700;
  model.scenes = {a, b};
  model.characters = {character("MARA", 3, 2), character("OWEN", 2, 1), character("GHOST", 0, 0)};
  // Two bare locations are enough, since the location count comes from this list and not from the
  // scenes.
  model.locations.resize(2);
  coverageMetrics m = computeMetrics(model);
  EXPECT_EQ(m.SceneCount, 2);
  EXPECT_EQ(m.CharacterCount, 3);
  EXPECT_EQ(m.UniqueLocations, 2);
  // GHOST has neither a line nor a scene and drops out of the cast, yet still counts as a
  // character and gets a card.
  EXPECT_EQ(m.CastSize, 2);
  EXPECT_EQ(m.SpeakingRoles, 1);  // three lines make a speaking role, two do not
  EXPECT_EQ(m.PageCount, 1);      // 0.9 and 1.5 pages truncate to 0 and 1
  EXPECT_EQ(m.RuntimeMs, 1000);
  EXPECT_EQ(m.ComplexityTier, "low");
  ASSERT_EQ(m.CharacterCards.size(), 3u);
  // MARA speaks 3 of the 5 lines in the whole model, so her weight is 3 / 5 = 0.6.
  EXPECT_DOUBLE_EQ(m.CharacterCards[0].dialogue_weight.value, 0.6);
  EXPECT_EQ(m.CharacterCards[0].dialogue_weight.evidence[0].ref, "character_MARA");
  EXPECT_EQ(m.CharacterCards[0].dialogue_weight.evidence[0].citation, "MARA: 3 dialogue lines in 2 scenes");
  EXPECT_EQ(m.CharacterCards[2].dialogue_weight.value, 0);
  ASSERT_EQ(m.SceneCards.size(), 2u);
  EXPECT_EQ(m.SceneCards[1].duration_ms.value, 700);
  EXPECT_EQ(m.SceneCards[1].duration_ms.evidence[0].citation, "EXT. B - NIGHT");

  // Nobody with a line or a scene: the cast is every character.
  tolqpkg::Model silent;
  silent.characters = {character("A", 0, 0), character("B", 0, 0)};
  coverageMetrics s = computeMetrics(silent);
  EXPECT_EQ(s.CastSize, 2);
  EXPECT_EQ(s.SpeakingRoles, 0);
  // With no dialogue anywhere the total is zero, and the weight must come out as 0, not as the
  // result of 0 / 0.
  EXPECT_EQ(s.CharacterCards[0].dialogue_weight.value, 0);
  EXPECT_EQ(s.SceneCount, 0);
  EXPECT_TRUE(s.Acts.empty());
  EXPECT_TRUE(s.SceneCards.empty());
  EXPECT_FALSE(s.Flags.extras_or_crowd_scenes);
  EXPECT_FALSE(s.Flags.action_heavy_scenes);
}

}  // namespace
}  // namespace tools::bot::coverage
