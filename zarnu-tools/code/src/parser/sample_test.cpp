// The sample screenplay that ships with the project, and its FDX and SBX
// renderings of the opening scenes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "zarnu-tools/code/src/parser/fdx.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/sbx.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

// Path without an extension. Each test appends .fountain, .fdx or .sbx, so the renderings must
// share this stem.
const char kSample[] = "samples/the-kestrel-frequency";

// Gives the two rendering tests their reference parse, taken straight from the Fountain source.
ParsedScreenplay ParseSample() {
  return FountainParser().Parse(ReadTestFile(RepoPath(std::string(kSample) + ".fountain")), nullptr);
}

// Adds each comparison as 0 or 1. Only elements held by a scene are visited, so anything the
// parser stores elsewhere does not enter the count.
int Count(const ParsedScreenplay& sp, ElementType type) {
  int n = 0;
  for (const ParsedScene& s : sp.scenes) {
    for (const SceneElement& e : s.elements) n += e.type == type;
  }
  return n;
}

TEST(SampleTest, CountsAndStructure) {
  // The source is kept in a local instead of calling ParseSample because LostLines needs it beside
  // the parse.
  std::string text = ReadTestFile(RepoPath(std::string(kSample) + ".fountain"));
  ParsedScreenplay sp = FountainParser().Parse(text, nullptr);
  EXPECT_EQ(sp.title, "THE KESTREL FREQUENCY");
  EXPECT_EQ(sp.title_page.at("contact"), "Zarnu Sample Desk Harrow's Reach Writers' Room");
  // The title has its own field and must not be repeated in the title page map.
  EXPECT_EQ(sp.title_page.count("title"), 0u);

  EXPECT_EQ(sp.metadata.total_scenes, 26);  // 25 scenes and a forced flashback heading
  EXPECT_EQ(Count(sp, ElementType::kCharacter), 135);
  EXPECT_EQ(sp.metadata.dialogue_lines, 140);
  EXPECT_EQ(Count(sp, ElementType::kParenthetical), 26);  // 25 lines and 1 inline wryly
  std::set<std::string> names;
  // Comparing whole sets makes an extra name fail as well as a missing one, such as a transition
  // or heading mistaken for a cue.
  for (const auto& [name, c] : sp.characters) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"DR. MCALLISTER", "ERIN", "GRAHAM", "KEVIN", "LENA", "MAGGIE", "MARTIN",
                                          "ROBIN", "SCOUT", "THOMAS", "YOUNG ROBIN"}));
  // Names ending in IN or OUT speak; none is lost to a transition.
  for (const char* n : {"MARTIN", "ERIN", "ROBIN", "KEVIN", "SCOUT"})
    EXPECT_GT(sp.characters.at(n).dialogue_lines, 5) << n;
  EXPECT_EQ(sp.locations.size(), 14u);
  EXPECT_EQ(sp.locations.at("KEEPER'S COTTAGE - RADIO ROOM").scene_count, 7);
  EXPECT_EQ(sp.locations.count("MOTEL ROOM 14"), 1u);
  EXPECT_EQ(sp.locations.at("HARBOUR SLIPWAY").kind, "");  // a location-only heading

  EXPECT_EQ(Count(sp, ElementType::kLyric), 4);
  EXPECT_EQ(Count(sp, ElementType::kCentered), 2);
  EXPECT_EQ(Count(sp, ElementType::kTransition), 6);  // FADE IN: comes before the first heading
  // Counts cues only, so flagged dialogue lines would not raise the number.
  int dual = 0;
  for (const ParsedScene& s : sp.scenes) {
    for (const SceneElement& e : s.elements) dual += e.type == ElementType::kCharacter && e.simultaneous;
  }
  EXPECT_EQ(dual, 2);

  // ASSERT stops the test here, since the lines below index into sections.
  ASSERT_EQ(sp.sections.size(), 4u);
  EXPECT_EQ(sp.sections[1].level, 2);
  EXPECT_EQ(sp.sections[2].title, "ACT TWO");
  EXPECT_EQ(sp.sections[2].first_scene_index, 12);
  EXPECT_FALSE(sp.sections[0].synopsis.empty());
  EXPECT_EQ(sp.scenes[6].slugline, "FLASHBACK - THE KESTREL, 1994");
  EXPECT_EQ(sp.scenes[7].slugline, "INT. HARBOUR OFFICE - DAY");
  EXPECT_FALSE(sp.scenes[7].synopsis.empty());
  // The boneyard holds a cut scene that must not count.
  for (const ParsedScene& s : sp.scenes) EXPECT_EQ(s.slugline.find("GALLERY"), std::string::npos);
  EXPECT_THAT(LostLines(text, sp), ::testing::IsEmpty());
  EXPECT_GT(sp.metadata.total_pages, 11);
}

// The FDX is converted to Fountain text and goes through the same parser, so both sides are
// compared as parsed scenes. The FDX holds only the opening scenes, hence scene i is matched with
// scene i of the longer source.
TEST(SampleTest, FDXRenderingParsesToTheSameElements) {
  ParsedScreenplay fountain = ParseSample();
  base::Result<std::string> converted = ConvertFDXToFountain(ReadTestFile(RepoPath(std::string(kSample) + ".fdx")));
  // Must stop on failure, because the next line dereferences the result.
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  ParsedScreenplay fdx = FountainParser().Parse(*converted, nullptr);
  // The loop is bounded by this size, so without the exact check a conversion that yielded no
  // scenes would pass with nothing compared.
  ASSERT_EQ(fdx.scenes.size(), 8u);
  for (size_t i = 0; i < fdx.scenes.size(); ++i) {
    EXPECT_THAT(Projection(fdx.scenes[i]), ::testing::ElementsAreArray(Projection(fountain.scenes[i])))
        << "scene " << i;
    EXPECT_EQ(fdx.scenes[i].word_count, fountain.scenes[i].word_count) << "scene " << i;
  }
  ASSERT_EQ(fdx.sections.size(), 2u);
  EXPECT_EQ(fdx.sections[1].title, fountain.sections[1].title);
}

// Follows the FDX test over three scenes but compares projections alone, leaving out word counts
// and sections.
TEST(SampleTest, SBXRenderingAgreesOnWhatSBXCarries) {
  ParsedScreenplay fountain = ParseSample();
  base::Result<std::string> converted = ConvertSBXToFountain(ReadTestFile(RepoPath(std::string(kSample) + ".sbx")));
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  ParsedScreenplay sbx = FountainParser().Parse(*converted, nullptr);
  ASSERT_EQ(sbx.scenes.size(), 3u);
  for (size_t i = 0; i < sbx.scenes.size(); ++i) {
    EXPECT_THAT(Projection(sbx.scenes[i]), ::testing::ElementsAreArray(Projection(fountain.scenes[i])))
        << "scene " << i;
  }
}

}  // namespace
}  // namespace tools::parser
