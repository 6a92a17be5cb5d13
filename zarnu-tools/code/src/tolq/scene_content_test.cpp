/*
 * Compares scene text, outlines and upper-casing with exact expected strings. Each test that needs
 * a package builds its own fixture, so it can delete or overwrite files without disturbing the
 * others. Several tests damage that package step by step and call again, so the order of their
 * steps matters. The formatting and upper-casing tests need no package and run over tables of
 * cases.
 */
#include "zarnu-tools/code/src/tolq/scene_content.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/identity/identity.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::tolqpkg {
namespace {

// The double space, the tab and the no-break space inside the texts must come through unchanged.
TEST(SceneContentTest, TheExactContentOfAScene) {
  tolqtest::Fixture f;
  base::Result<std::string> text = SceneContentFromDocuments(f.root(), f.story.comp, f.story.scene1);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The slugline, the action as written, each dialogue line under the
  // speaker's name in full upper case (ß gives SS), the final line feeds of
  // a text dropped, the blank action giving no block.
  EXPECT_EQ(*text,
            "EXT. DOCK - NIGHT\n\n"
            "Fog rolls  over the\tpier.\n\n"
            "MARA STRASSE\nIt's late.\n\n"
            "MARA STRASSE\nToo late for\u00a0you.\n\n"
            "OWEN HALE\nNever.");
}

TEST(SceneContentTest, MissingDocumentsOnlyMakeItPoorer) {
  tolqtest::Fixture f;
  // Losing the scene document costs the slugline, and losing the cast costs the headings; every
  // event text must still appear.
  std::filesystem::remove(f.Path(readmodeltest::ScenePath(f.story.scene1)));
  std::filesystem::remove_all(f.Path("story/character"));
  base::Result<std::string> text = SceneContentFromDocuments(f.root(), f.story.comp, f.story.scene1);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "Fog rolls  over the\tpier.\n\nIt's late.\n\nToo late for\u00a0you.\n\nNever.");
}

TEST(SceneContentTest, Failures) {
  tolqtest::Fixture f;
  const std::string& comp = f.story.comp;
  // Well formed, so it passes the id check and fails only when no segment carries it.
  const std::string other_scene = readmodeltest::ID("scene_", 9);
  base::Result<std::string> r = SceneContentFromDocuments(f.root(), comp, other_scene);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tolqtest::CodeOf(r.error()), common::kValidationError);
  // Read from the typed error, and compared whole to show that no prefix was added.
  EXPECT_EQ(
      base::As<common::ZarnuError>(r.error())->message,
      "composition " + comp + " does not sequence scene " + other_scene + ", so the scene has no content to compose");

  std::filesystem::remove(f.Path(readmodeltest::EventPath(f.story.dialogue2)));
  r = SceneContentFromDocuments(f.root(), comp, f.story.scene1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tolqtest::CodeOf(r.error()), common::kFileNotFound);
  EXPECT_TRUE(r.error().message().starts_with("SceneContentFromDocuments: scene " + f.story.scene1 + ": "))
      << r.error().message();

  // The file exists again but holds cut-off JSON, which moves the failure from reading to parsing.
  f.Write(readmodeltest::EventPath(f.story.dialogue2), "{");
  r = SceneContentFromDocuments(f.root(), comp, f.story.scene1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tolqtest::CodeOf(r.error()), common::kJSONParseError);

  // The broken event is still there, but the composition is loaded first, so its absence is what
  // gets reported.
  r = SceneContentFromDocuments(f.root(), readmodeltest::ID("composition_", 9), f.story.scene1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tolqtest::CodeOf(r.error()), common::kFileNotFound);
  EXPECT_TRUE(r.error().message().starts_with("SceneContentFromDocuments: ")) << r.error().message();
}

TEST(SceneContentTest, IdentifiersAreCheckedBeforeTheyBecomePaths) {
  tolqtest::Fixture f;
  // An event id in the composition that climbs out of the package.
  f.story.composition.segments[2].events[0].id = "../../../../etc/passwd";
  f.story.Store();
  // SceneContentFromDocuments reads from disk, so the changed composition has to be written into
  // the package as well.
  f.Write(readmodeltest::CompositionPath(f.story.comp), f.story.files[readmodeltest::CompositionPath(f.story.comp)]);
  struct Case {
    std::string comp, scene, text;
  };
  // The first two rows fail on an argument. The third passes valid arguments, so that the bad
  // event id is reached inside the composition.
  std::vector<Case> cases = {
      {"../story", f.story.scene1, "invalid composition ID format: ../story"},
      {f.story.comp, "../x", "invalid scene ID format: ../x"},
      {f.story.comp, f.story.scene1, "invalid event ID format: ../../../../etc/passwd"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = SceneContentFromDocuments(f.root(), c.comp, c.scene);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
  }
  base::Result<SceneOutlineContext> o = SceneOutline(f.root(), "../story", f.story.scene1);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().message(), "SceneOutline: invalid composition ID format: ../story");
}

TEST(SceneOutlineTest, SectionsAndPosition) {
  tolqtest::Fixture f;
  base::Result<SceneOutlineContext> o = SceneOutline(f.root(), f.story.comp, f.story.scene1);
  ASSERT_TRUE(o.ok()) << o.error().message();
  // An assertion that stops the test, because the next line indexes into sections.
  ASSERT_EQ(o->sections.size(), 2u);
  EXPECT_EQ(o->sections[0].level, 1);
  EXPECT_EQ(o->FormatForPrompt(), "ACT ONE > AT THE DOCK\n\nWithin \"AT THE DOCK\", this is scene 1 of 2.");

  // Without the inner section's document, the outer one encloses the scene.
  std::filesystem::remove(f.Path(readmodeltest::SectionPath(f.story.dock_section)));
  // The first outline already read the deleted document, so this call must notice that the file is
  // gone. The position is now counted within ACT ONE.
  o = SceneOutline(f.root(), f.story.comp, f.story.scene2);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->FormatForPrompt(), "ACT ONE\n\nWithin \"ACT ONE\", this is scene 2 of 2.");

  // A section id that is not one is never read.
  f.story.composition.segments[0].section_id = "../../x";
  // The inner section's document is already gone, so with this id malformed no section is left,
  // and the outline is empty rather than an error.
  f.story.Store();
  f.Write(readmodeltest::CompositionPath(f.story.comp), f.story.files[readmodeltest::CompositionPath(f.story.comp)]);
  o = SceneOutline(f.root(), f.story.comp, f.story.scene2);
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->sections.empty());
  EXPECT_EQ(o->FormatForPrompt(), "");
}

TEST(SceneOutlineTest, FormatForPrompt) {
  struct Case {
    SceneOutlineContext ctx;
    std::string text;
  };
  // A total of 0 leaves only the titles. In the third row the backslash is single in the path and
  // doubled in the quoted title; in the fourth, index 0 is still printed because the total is
  // positive.
  std::vector<Case> cases = {
      {{}, ""},
      {{{{"s1", 1, "Act \"One\""}}, 0, 0}, "Act \"One\""},
      {{{{"s1", 1, "A"}, {"s2", 2, "B\\C"}}, 3, 7}, "A > B\\C\n\nWithin \"B\\\\C\", this is scene 3 of 7."},
      {{{{"s1", 1, "Act \"One\""}}, 0, 4}, "Act \"One\"\n\nWithin \"Act \\\"One\\\"\", this is scene 0 of 4."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ctx.FormatForPrompt(), c.text);
}

TEST(UpperCaseTest, SpeakerNamesTakeTheFullMappingNameKeysTheSimpleOne) {
  struct Case {
    std::string in, full, key;
  };
  // ß and the ligature ﬁ grow under the full mapping but stay as they are in the key. The key also
  // trims and collapses white space, no-break spaces included, and turns the stray byte into
  // U+FFFD where fullUpper keeps it.
  std::vector<Case> cases = {
      {"straße", "STRASSE", "STRAßE"},     {"ﬁona", "FIONA", "ﬁONA"},
      {"ǆemal", "ǄEMAL", "ǄEMAL"},         {"  anna\u00a0 lee ", "  ANNA\u00a0 LEE ", "ANNA LEE"},
      {"bad\xff", "BAD\xff", "BAD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fullUpper(c.in), c.full) << c.in;
    EXPECT_EQ(NormalizeCharacterNameKey(c.in), c.key) << c.in;
    // The cast's key is the import's key.
    EXPECT_EQ(NormalizeCharacterNameKey(c.in), identity::NormalizeKey(c.in)) << c.in;
  }
}

}  // namespace
}  // namespace tools::tolqpkg
