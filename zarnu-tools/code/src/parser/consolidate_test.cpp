// Character consolidation and declared location merges.
#include "zarnu-tools/code/src/parser/consolidate.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/parser/locmerge.h"

namespace tools::parser {
namespace {

// Each row pins the strategy as well as the score, because a score alone does not tell which rule
// decided: "first_name_match" and "word_based_honorific" both give 0.9. A one-character difference
// is not enough for a match: GUARDS / GUARD scores 0.75, GUARD 1 / GUARD 2 scores 0.
TEST(ConsolidateTest, SimilarityCascade) {
  struct Case {
    const char* a;
    const char* b;
    const char* strategy;
    double score;
  } cases[] = {
      {"BOB", "BOB", "exact_match", 1.0},
      {"BOB", "Bob", "case_insensitive", 0.95},
      {"JOHN", "JOHN SMITH", "first_name_match", 0.9},
      {"AL", "AL SMITH", "prefix_compound", 0.85},
      {"MAN", "MAN AT THE DOOR", "no_match", 0},
      {"DR. SMITH", "SMITH", "word_based_honorific", 0.9},
      {"OLD JOHN", "JOHN", "no_match", 0},
      {"JOHN SMITH", "SMITH", "word_based_match", 0.8},
      {"GUARD 1", "GUARD 2", "no_match", 0},
      {"GUARDS", "GUARD", "levenshtein_1", 0.75},
      {"MR. SMITH", "MRS. SMITH", "no_match", 0},
      {"MARY-ANN", "MARY", "prefix_compound", 0.85},
      {"KATIE", "KATHY", "levenshtein_2", 0.7},
  };
  for (const Case& c : cases) {
    NameSimilarity s = CalculateSimilarity(c.a, c.b);
    EXPECT_EQ(s.strategy, c.strategy) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(s.score, c.score) << c.a << " / " << c.b;
  }
}

// Names must be distinct: a repeated one would overwrite its table entry yet be listed again in
// the scenes.
ParsedScreenplay Cast(std::vector<std::pair<std::string, int64_t>> names) {
  ParsedScreenplay sp;
  sp.scenes.resize(4);
  int64_t scene = 0;
  for (const auto& [name, lines] : names) {
    ParsedCharacter c;
    c.name = name;
    c.dialogue_lines = lines;
    c.words = lines * 3;
    // The first scene cycles through 0, 1 and 2 and never reaches 3, so the two indices always
    // differ and agree with scene_count. Scene 3 is shared by the whole cast, which gives merges a
    // duplicate to drop.
    c.scenes = {scene, 3};
    c.scene_count = 2;
    sp.scenes[scene].characters.push_back(name);
    sp.scenes[3].characters.push_back(name);
    sp.characters[name] = c;
    scene = (scene + 1) % 3;
  }
  return sp;
}

TEST(ConsolidateTest, CaseVariantsMergeIntoTheCharacterWithMostLines) {
  ParsedScreenplay sp = Cast({{"BOB", 5}, {"Bob", 2}, {"bob", 1}, {"JOHN", 3}, {"JOHN SMITH", 1}});
  // BOB absorbs Bob, then bob: 5 + 2 + 1 = 8 lines, and five characters become three. JOHN / JOHN
  // SMITH scores 0.9, over the threshold but under 0.95, so it stays a conflict.
  tolq::ConsolidationReport r = ConsolidateCharacters(sp, {}, 0.75);
  ASSERT_EQ(r.auto_merged.size(), 2u);
  EXPECT_EQ(r.auto_merged[0].canonical, "BOB");
  EXPECT_EQ(r.auto_merged[0].strategy, "case_insensitive");
  ASSERT_EQ(sp.characters.count("BOB"), 1u);
  const ParsedCharacter& bob = sp.characters.at("BOB");
  EXPECT_EQ(bob.aliases, (std::vector<std::string>{"Bob", "bob"}));
  EXPECT_EQ(bob.dialogue_lines, 8);
  // Absorbed scenes are appended, not sorted: {0, 3} gains 1 from Bob and 2 from bob.
  EXPECT_EQ(bob.scenes, (std::vector<int64_t>{0, 3, 1, 2}));  // scene 3 once
  EXPECT_EQ(sp.characters.size(), 3u);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0].strategy, "first_name_match");
  // A merge must also rename the absorbed character in the scene lists, or they would hold names
  // that the table lacks.
  for (const ParsedScene& s : sp.scenes) {
    for (const std::string& n : s.characters) EXPECT_TRUE(sp.characters.count(n)) << n;
  }
}

TEST(ConsolidateTest, DistinctPairsAndTheMapping) {
  ParsedScreenplay sp = Cast({{"BOB", 1}, {"Bob", 1}, {"JOHNNY", 1}, {"JOHN", 2}});
  // The declared pair matches despite its case and outer blanks, and so holds back a merge that
  // would score 0.95.
  tolq::ConsolidationReport r = ConsolidateCharacters(sp, {{" bob ", "BOB"}}, 0.75);
  EXPECT_TRUE(r.auto_merged.empty());
  EXPECT_EQ(sp.characters.size(), 4u);
  std::vector<std::string> skips =
      ApplyCharacterMapping(sp, {{"JOHNNY", "JOHN"}, {"NOBODY", "JOHN"}, {"BOB", "NOBODY"}});
  // The skips follow the map's key order, not the order written above: BOB comes first, NOBODY
  // last.
  EXPECT_EQ(skips, (std::vector<std::string>{"unknown canonical \"NOBODY\" in mapping",
                                             "unknown alias \"NOBODY\" in mapping"}));
  // JOHN survives on 2 lines against 1; the longer name would count only on a tie.
  EXPECT_EQ(sp.characters.at("JOHN").aliases, std::vector<std::string>{"JOHNNY"});
}

TEST(LocationMergeTest, Declarations) {
  auto make = [] {
    ParsedScreenplay sp;
    for (const char* name : {"KITCHEN", "HALL", "Hall ", "GARDEN", "YARD"}) {
      ParsedLocation l;
      l.name = name;
      sp.locations[name] = l;
    }
    sp.locations["KITCHEN"].kind = "INT";
    sp.locations["KITCHEN"].scenes = {4, 1};
    sp.locations["GARDEN"].kind = "EXT";
    sp.locations["GARDEN"].scenes = {1, 2};
    sp.scenes.resize(5);
    sp.scenes[4].location_name = "KITCHEN";
    return sp;
  };
  ParsedScreenplay sp = make();
  // "kitchen" finds KITCHEN despite its case, while "hall", which resembles both HALL and "Hall ",
  // is reported unknown. YARD is refused although its key sorts before "kitchen", so the chain
  // check looks at the whole declaration.
  std::vector<std::string> skips = ApplyLocationMerge(sp, {{"kitchen", "Garden"}, {"YARD", "KITCHEN"}, {"hall", "X"}});
  // Upper-case names sort first.
  EXPECT_EQ(skips, (std::vector<std::string>{
                       "canonical \"KITCHEN\" in location merge is itself declared absorbed; this entry is skipped "
                       "(declare the merge you want directly rather than chaining)",
                       "unknown absorbed location \"hall\" in location merge"}));
  ASSERT_EQ(sp.locations.count("KITCHEN"), 0u);
  const ParsedLocation& garden = sp.locations.at("GARDEN");
  EXPECT_EQ(garden.kind, "INT/EXT");
  // Unlike character scenes, these come out sorted: {1, 2} and {4, 1} give 1, 2, 4.
  EXPECT_EQ(garden.scenes, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(garden.aliases, std::vector<std::string>{"KITCHEN"});
  EXPECT_EQ(sp.scenes[4].location_name, "GARDEN");
  ASSERT_TRUE(sp.consolidations);
  // The record holds the table's spelling, not the declared "kitchen".
  EXPECT_EQ(sp.consolidations->location_merges[0].absorbed, "KITCHEN");

  ParsedScreenplay same = make();
  EXPECT_EQ(ApplyLocationMerge(same, {{"Garden", "GARDEN"}}),
            std::vector<std::string>{"location \"Garden\" declared merged into itself"});
  // A call that merges nothing leaves the record unset.
  EXPECT_FALSE(same.consolidations);
  // Case and repeated blanks are ignored: "back  yard" repeats "Back Yard", whose first spelling
  // stays, and "garden" is the location's own name, so only "Lawn" is added.
  EXPECT_EQ(MergeLocationAliases({"Back Yard"}, "GARDEN", {"back  yard", "garden", "Lawn"}),
            (std::vector<std::string>{"Back Yard", "Lawn"}));
}

}  // namespace
}  // namespace tools::parser
