/*
 * Checks the synthesis input from end to end on packages imported into a temporary directory, from
 * one that holds only its screenplay to one with every layer written. The expected values pin both
 * the prompt wording and the order of the missing layers. Sections that no package easily
 * produces, such as pure white space, are handed straight to inputFromSections.
 */
#include "zarnu-tools/code/src/bot/coverage/input.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::bot::coverage {
namespace {

// Two speaking characters in both scenes: one co-appearance pair.
constexpr std::string_view kPair =
    "INT. KITCHEN - DAY\n\nMara pours coffee.\n\nMARA\nMorning already.\n\nOWEN\nAlmost noon.\n\n"
    "EXT. GARDEN - NIGHT\n\nThey look at the stars.\n\nOWEN\nThere.\n\nMARA\nI see it.\n";

// The header writes the dash as an escape and this test as its three UTF-8 bytes, so the
// comparison also fixes the encoding. With the dash counted as three bytes, 88 characters make 90
// bytes.
TEST(InputTest, TheAbsentMarkerAndTheFixedTexts) {
  EXPECT_EQ(kAbsentMarker.size(), 90u);
  EXPECT_EQ(kAbsentMarker,
            "(absent \xe2\x80\x94 this intelligence layer was not produced for this screenplay; do not infer it)");
}

TEST(InputTest, APackageWithOnlyItsScreenplay) {
  base::ScopedTempDir dir;
  const std::string pkg = testing::Import(dir.path(), "two", testing::kTwoScenes);
  base::Result<SynthesisInput> in = BuildProjectGrounding(base::Background(), pkg);
  ASSERT_TRUE(in.ok()) << in.error().message();
  // The first three names come from the coverage context, the last two are added by
  // inputFromSections, hence this order.
  EXPECT_EQ(in->Missing, (std::vector<std::string>{"character-journey", "relationships", "locations", "scene-analysis",
                                                   "character-analysis"}));
  EXPECT_EQ(in->MissingIntelligence,
            "Missing intelligence layers (do not synthesize over these gaps): character-journey, relationships, "
            "locations, scene-analysis, character-analysis");
  EXPECT_EQ(in->SceneAnalyses, kAbsentMarker);
  EXPECT_EQ(in->CharacterAnalyses, kAbsentMarker);
  EXPECT_EQ(in->JourneyArcs, kAbsentMarker);
  EXPECT_EQ(in->LocationIntelligence, kAbsentMarker);
  EXPECT_EQ(in->StoryMetadata.rfind("Title: ", 0), 0u);
  // The search stops at "~" so that the test does not depend on the estimated runtime.
  EXPECT_NE(in->StoryMetadata.find("\n2 scenes · 1 characters · 2 locations · ~"), std::string::npos);
  EXPECT_TRUE(in->StoryMetadata.ends_with(" ms estimated runtime\nFirst scene: INT. KITCHEN - DAY\n"));

  // Two characters who meet: the pair has no synthesis, but its
  // co-appearance counts as a relationship layer.
  const std::string pair = testing::Import(dir.path(), "pair", kPair);
  base::Result<SynthesisInput> met = BuildProjectGrounding(base::Background(), pair);
  ASSERT_TRUE(met.ok());
  EXPECT_EQ(met->Missing,
            (std::vector<std::string>{"character-journey", "locations", "scene-analysis", "character-analysis"}));
  EXPECT_EQ(met->Counts.RelationshipsCoappearance, 1);
  EXPECT_NE(met->RelationshipArcs.find("(2 shared scenes): co-appearance only"), std::string::npos);
}

TEST(InputTest, EveryLayerPresent) {
  base::ScopedTempDir dir;
  const std::string pkg = testing::Import(dir.path(), "pair", kPair);
  testing::WriteEveryAnalysis(pkg);
  tolqpkg::Model m = testing::Model(pkg);
  ASSERT_EQ(m.characters.size(), 2u);
  std::string a = m.characters[0].id;
  std::string b = m.characters[1].id;
  // The synthesis file below is named after both ids with the smaller first, while the model may
  // list the characters the other way round.
  if (b < a) std::swap(a, b);
  // Only one of the two characters gets a journey; that is enough for the layer to count as
  // present, with JourneysLoaded at 1.
  graph::WriteTestFile(tolq::AnalysisDocumentPath(pkg, "character-journey", a),
                       R"({"beginning_state":"tired","arc_quality":"complete"})");
  graph::WriteTestFile(relationships::SynthesisPath(pkg, a + "__" + b),
                       R"({"relationship_type":"partners","trajectory":"closer","confidence":"high"})");
  base::Result<SynthesisInput> in = BuildProjectGrounding(base::Background(), pkg);
  ASSERT_TRUE(in.ok()) << in.error().message();
  EXPECT_TRUE(in->Missing.empty()) << base::Join(in->Missing, ",");
  EXPECT_EQ(in->MissingIntelligence, "All first-pass intelligence layers are present.");
  EXPECT_EQ(in->Counts.JourneysLoaded, 1);
  EXPECT_EQ(in->Counts.RelationshipsSynthesized, 1);
  EXPECT_EQ(in->Counts.LocationsLoaded, 2);
  EXPECT_NE(in->RelationshipArcs.find("(2 shared scenes) [confidence: high]\n  Type: partners\n  Arc: closer\n"),
            std::string::npos)
      << in->RelationshipArcs;
  // Each body follows a line with its entity id, and the document begins directly after it as
  // compact JSON.
  EXPECT_NE(in->SceneAnalyses.find("[id=" + m.scenes[0].id + "]\n{\"_provenance\""), std::string::npos);
  EXPECT_NE(in->CharacterAnalyses.find("\"summary\":\"Character MARA\""), std::string::npos);

  // A damaged scene analysis is left out; with both damaged the layer is absent.
  for (const auto& s : m.scenes) graph::WriteTestFile(tolq::AnalysisDocumentPath(pkg, "scene", s.id), "{");
  base::Result<SynthesisInput> damaged = BuildProjectGrounding(base::Background(), pkg);
  ASSERT_TRUE(damaged.ok());
  EXPECT_EQ(damaged->SceneAnalyses, kAbsentMarker);
  // The other layers were written above and are still intact, so the scene layer is the only one
  // named.
  EXPECT_EQ(damaged->Missing, (std::vector<std::string>{"scene-analysis"}));
}

TEST(InputTest, WhiteSpaceSectionsAndAnEmptyStory) {
  // The default context has an empty Missing list, so a name found there later could only come
  // from inputFromSections.
  CoverageContext c;
  c.JourneyArcs = " \n\t";
  // A no-break space, which is not ASCII white space but must still count as blank.
  c.RelationshipArcs = "\u00a0";
  c.LocationIntelligence = "\nkept as is\n";
  SynthesisInput in = inputFromSections("meta", "scenes", "characters", c);
  EXPECT_EQ(in.JourneyArcs, kAbsentMarker);
  EXPECT_EQ(in.RelationshipArcs, kAbsentMarker);
  // The line breaks at both ends survive: blankness is tested on a trimmed view, and the text
  // itself is not trimmed.
  EXPECT_EQ(in.LocationIntelligence, "\nkept as is\n");
  EXPECT_TRUE(in.Missing.empty());  // only the assembler names a missing context layer
  EXPECT_EQ(in.MissingIntelligence, kAllPresent);

  tolqpkg::Model empty;
  empty.title = "Blank";
  // Without scenes there is no "First scene" line, and computeMetrics must get through an empty
  // model without dividing by zero.
  EXPECT_EQ(storyMetadataString(empty, computeMetrics(empty)),
            "Title: Blank\n0 scenes · 0 characters · 0 locations · ~0 ms estimated runtime\n");
}

TEST(InputTest, Failures) {
  base::ScopedTempDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // The package does not exist either, so the message shows that the context is tested before the
  // model is read.
  base::Result<SynthesisInput> ended = BuildProjectGrounding(ctx, dir.path() + "/missing.tolq");
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "coverage: context canceled");
  // The added prefix keeps the cause reachable, so callers can still recognise a cancellation.
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled()));
  base::Result<SynthesisInput> missing = BuildProjectGrounding(base::Background(), dir.path() + "/missing.tolq");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("coverage: read the model: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot::coverage
