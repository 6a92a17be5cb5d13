// The package writer's conversions, source keys, the scene source map and
// introduced names.
#include "zarnu-tools/code/src/parser/writer.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/source_evidence.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/introduced.h"
#include "zarnu-tools/code/src/parser/sourcemap.h"

namespace tools::parser {
namespace {

TEST(WriterTest, PageCountsMainCharactersAndTransitions) {
  ParsedScreenplay sp;
  for (int64_t words : {600, 0, 250, 251}) {
    ParsedScene s;
    s.index = static_cast<int64_t>(sp.scenes.size());
    s.word_count = words;
    sp.scenes.push_back(s);
  }
  // BuildPackage must pick the last transition that has text, so "FADE OUT." wins over the earlier
  // "CUT TO:" and the blank one between them is passed over.
  sp.scenes[1].elements = {{ElementType::kTransition, "", "CUT TO:", 3, false},
                           {ElementType::kTransition, "", "  ", 4, false},
                           {ElementType::kTransition, "", "FADE OUT.", 5, false}};
  // The expected percentage of 75.0 comes from the fourth values: 30 / (30 + 10). Taking the third
  // values instead would give 11 / 21, about 52.4.
  sp.characters["ANN"] = {"ANN", {}, 11, 30, 1, {0}};
  sp.characters["BO"] = {"BO", {}, 10, 10, 1, {0}};
  // Only the story identifier is set. The scene and character maps stay empty, so this test also
  // needs BuildPackage to accept keys that have no entry.
  WriteContext wc;
  wc.story_id = "story_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  TOLQWriter writer(common::IDFactory(), {});
  tolqpkg::Package pkg = writer.BuildPackage(sp, wc);
  const std::vector<tolq::Scene>& scenes = *pkg.story->scenes;
  // The counts are words divided by 250: 600 gives 2.4 and 251 gives 1.004. A scene starts on the
  // page where the one before it ended, so the scene without words stays on page 3 at both ends.
  // The divisor 250.0 is a double because 251 / 250 in integers would give 1.
  struct Want {
    int64_t start, end;
    double count;
  } want[] = {{1, 3, 2.4}, {3, 3, 0}, {3, 4, 1.0}, {4, 5, 251 / 250.0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(scenes[i].page_start, want[i].start) << i;
    EXPECT_EQ(scenes[i].page_end, want[i].end) << i;
    EXPECT_DOUBLE_EQ(scenes[i].page_count, want[i].count) << i;
  }
  EXPECT_EQ(scenes[1].transition, "FADE OUT.");
  const std::vector<tolq::Character>& cast = *pkg.story->characters;
  EXPECT_TRUE(cast[0].is_main);
  EXPECT_FALSE(cast[1].is_main);
  EXPECT_DOUBLE_EQ(cast[0].percentage, 75.0);
  // Both values are pinned although the parsed screenplay sets neither. A change of parser version
  // in the writer has to be made here too.
  EXPECT_EQ(pkg.info->parser_version, "1.1.0");
  EXPECT_EQ(pkg.info->source_file, "text.fountain");
}

TEST(WriterTest, SourceKeys) {
  // Letter case and the kind or amount of white space don't count: a double blank and a line break
  // each match one blank.
  EXPECT_EQ(SceneSourceKey("Rain  falls.\nBOB"), SceneSourceKey("rain falls. bob"));
  // A scene without text still gets a key, whose prefix is 13 characters long.
  EXPECT_EQ(SceneSourceKey("").substr(0, 13), "scene:sha256:");
  // Without a scene key there is no element key, whatever the element's text.
  EXPECT_EQ(ElementSourceKey("", "x"), "");
  const std::string k = SceneSourceKey("a");
  // The trailing blank and the capitals drop out of the element's text, but the scene key is part
  // of the result, so the same line spoken in two scenes gives two keys.
  EXPECT_EQ(ElementSourceKey(k, "Hello"), ElementSourceKey(k, "HELLO "));
  EXPECT_NE(ElementSourceKey(k, "Hello"), ElementSourceKey(SceneSourceKey("b"), "Hello"));
}

// Parses text, builds its package and maps the scenes back to source lines. The scene's index is
// the last character of its made-up identifier, which keeps the usual 26 characters after the
// prefix only for indexes 0 to 9. Through out, a caller gets the parse to pair with other bytes.
base::Result<tolq::SceneSourceMap> MapOf(const std::string& text, ParsedScreenplay* out = nullptr) {
  ParsedScreenplay sp = FountainParser().Parse(text, nullptr);
  std::map<std::string, std::string> ids;
  for (size_t i = 0; i < sp.scenes.size(); ++i)
    ids[std::to_string(i)] = "scene_01ARZ3NDEKTSV4RRFFQ69G5FA" + std::to_string(i);
  WriteContext wc;
  wc.story_id = "story_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  tolqpkg::Package pkg = TOLQWriter(common::IDFactory(), {}).BuildPackage(sp, wc);
  if (out) *out = sp;
  return BuildSceneSourceMap(sp, text, ids, *pkg.story);
}

TEST(SceneSourceMapTest, Cases) {
  base::Result<tolq::SceneSourceMap> m =
      MapOf("Title: X\n\nINT. HALL - DAY\n\nAnna waits.\nShe sits.\n\nBOB\nHi.\n(beat)\nBye.\n");
  ASSERT_TRUE(m.ok()) << m.error().message();
  const tolq::SceneSourceEntry& e = (*m->scenes)[0];
  EXPECT_EQ(e.heading_line, 3);
  EXPECT_EQ(e.end_line, 11);
  ASSERT_EQ(e.content_ranges.size(), 3u);
  EXPECT_EQ(e.content_ranges[1].start_line, 5);
  EXPECT_EQ(e.content_ranges[1].end_line, 6);
  EXPECT_EQ(e.content_ranges[2].start_line, 8);

  m = MapOf("  INT. HALL - DAY\r\n\r\nRain.\r\n");
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The heading keeps its indentation as written, but the carriage return of the line ending is
  // not part of it.
  EXPECT_EQ((*m->scenes)[0].heading_text, "  INT. HALL - DAY");

  // A note on the heading line: the scene text begins with the heading as
  // the parser read it.
  m = MapOf("EXT. STREET - NIGHT [[COLOR BLUE]]\n\nCars.\n");
  ASSERT_TRUE(m.ok()) << m.error().message();

  // Text without a scene heading is no error; it gives a map whose scene list is present and
  // empty.
  m = MapOf("Just action.\n");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_TRUE(m->scenes->empty());

  ParsedScreenplay sp;
  ASSERT_TRUE(MapOf("INT. HALL - DAY\n\nRain.\n", &sp).ok());
  tolq::Story story;
  story.scenes.emplace();
  // "Rain!" has the same length as the parsed "Rain.", so comparing sizes would not catch the
  // change.
  EXPECT_EQ(BuildSceneSourceMap(sp, "INT. HALL - DAY\n\nRain!\n", {{"0", "scene_01ARZ3NDEKTSV4RRFFQ69G5FA0"}}, story)
                .error()
                .message(),
            "scene source proof requires the exact Fountain bytes parsed");
  // The bytes now match, so the check reaches the empty identifier map and names the first scene
  // index it can't resolve.
  EXPECT_EQ(BuildSceneSourceMap(sp, "INT. HALL - DAY\n\nRain.\n", {}, story).error().message(),
            "scene source proof lacks a resolved ID for scene 0");
}

TEST(IntroducedNamesTest, Derivation) {
  // The brackets fall away while the dot of "MR." stays, and the lone "JOHN" at the end gives no
  // run.
  EXPECT_EQ(CapsRuns("(JOHN SMITH) enters. MR. JOHN SMITH waves, JOHN."),
            (std::vector<std::vector<std::string>>{{"JOHN", "SMITH"}, {"MR.", "JOHN", "SMITH"}}));
  EXPECT_TRUE(CapsRuns("JOHN enters and A B C D E leave").empty());

  const char* text =
      "INT. HALL - DAY\n\nJOHN SMITH enters, soaked.\n\nMARY AND PETE argue.\n\nMARY\nStop.\n\n"
      "PETE JONES sits. KITCHEN TABLE waits.\n\nKITCHEN TABLE\nCreak.\n\n"
      "INT. KITCHEN TABLE - DAY\n\nTOM HANKS and TOM HANKS.\n\nTOM\nHi.\n\nJOHN\nHello.\n\nPETE\nNo.\n";
  ParsedScreenplay sp = FountainParser().Parse(text, nullptr);
  IntroducedNames n = DeriveIntroducedNames(sp, ParsedNameKeys(sp), nullptr);
  ASSERT_EQ(n.derived.size(), 2u);
  EXPECT_EQ(n.derived[0], (IntroducedName{"JOHN", "JOHN SMITH", 3}));
  EXPECT_EQ(n.derived[1], (IntroducedName{"TOM", "TOM HANKS", 17}));
  std::map<std::string, std::string> reasons;
  for (const DroppedIntroducedName& d : n.dropped) reasons[d.character] = d.reason;
  EXPECT_EQ(reasons.at("MARY"), "joins names (AND, &, AKA)");
  EXPECT_EQ(reasons.at("PETE"), "joins names (AND, &, AKA)");

  tolq::CharacterRegistry reg;
  // Only JOHN has an identifier here while TOM is derived too, so registration must cope with a
  // name that has none.
  RegisterIntroducedNames(reg, n.derived, {{"JOHN", "character_01ARZ3NDEKTSV4RRFFQ69G5FAV"}});
  // Lookup ignores case; the registry holds the name under its lower-case form.
  EXPECT_EQ(reg.Lookup("John Smith").first, "character_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(reg.names.at("john smith").origin, "introduced");
}

}  // namespace
}  // namespace tools::parser
