/*
 * Pins down which part of an analysis document each record field is read from, and which place
 * wins when several hold a value. The tests feed small inline documents to the three parsers and
 * compare the resulting fields, covering blank entries, values of the wrong type and text around
 * the JSON. Most go through mustParse, which turns a parse error into a test failure.
 */
#include "zarnu-tui/internal/cli/analysis_parse.h"

#include <gtest/gtest.h>

namespace tui::cli {
namespace {

using Strings = std::vector<std::string>;

// Unwraps a result without ending the test: a failed parse is recorded with its message and an
// empty T is returned, so the error result is never dereferenced. T must be default-constructible.
template <class T>
T mustParse(base::Result<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : T{};
}

// One document with a summary at three depths goes through all three parsers, so a change in the
// path order of any kind shows up here.
TEST(AnalysisParseTest, TheTopLevelSummaryWinsForEveryKind) {
  const char doc[] = R"({"summary": "top", "analysis": {"summary": "inner", "profile": {"summary": "deep"}}})";
  EXPECT_EQ(mustParse(parseSceneAnalysis(doc)).summary, "top");
  EXPECT_EQ(mustParse(parseCharacterAnalysis(doc)).summary, "top");
  EXPECT_EQ(mustParse(parseLocationAnalysis(doc)).summary, "top");
}

TEST(AnalysisParseTest, SceneFields) {
  domain::SceneAnalysis a = mustParse(parseSceneAnalysis(R"(loaded 3 prompts
{
  "scene_number": "12",
  "characters": {"speaking": [{"name": "Mara"}, {"name": "Owen"}],
                 "non_speaking": [{"name": "Guard", "reason_for_non_speaking": "asleep"},
                                  {"reason_for_non_speaking": "off screen"}]},
  "analysis": {
    "title": "The Dock",
    "characters": {"speaking": []},
    "narrative": {"story_role": "inciting", "stakes": "her ship", "themes": ["loss", " ", "home"]},
    "structure": {"estimated_runtime_minutes": 3, "pacing": "slow"}
  },
  "full_analysis_json": {"title": "ignored", "narrative": {"plot_beats": ["arrives", "waits"]},
                         "technical": {"time_of_day": "NIGHT"}}
})"));
  // The "loaded 3 prompts" line ahead of the brace is cut before decoding, so the fields below
  // also prove that leading text does no harm.
  EXPECT_EQ(a.scene_number, "12");
  EXPECT_EQ(a.title, "The Dock");
  EXPECT_EQ(a.narrative_role, "inciting");
  EXPECT_EQ(a.stakes, "her ship");
  // The blank " " between the two themes is dropped, not kept as an empty entry.
  EXPECT_EQ(a.themes, (Strings{"loss", "home"}));
  // The narrative under "analysis" has no plot_beats, so the search goes on to
  // "full_analysis_json". The choice is made per field: the title in that same section loses to
  // "The Dock".
  EXPECT_EQ(a.plot_beats, (Strings{"arrives", "waits"}));
  EXPECT_EQ(a.time_of_day, "NIGHT");
  EXPECT_EQ(a.pacing, "slow");
  EXPECT_EQ(a.estimated_runtime, "") << "a number is no text";
  EXPECT_EQ(a.speaking_chars, (Strings{"Mara", "Owen"})) << "the empty list under analysis is passed over";
  // The second non-speaking entry has no name and is left out here, yet its reason still appears
  // in the details below. The two lists can differ in length, so they must not be paired by index.
  EXPECT_EQ(a.non_speaking_chars, (Strings{"Guard"}));
  EXPECT_EQ(a.non_speaking_details, (Strings{"Guard - asleep", "off screen"}));
}

TEST(AnalysisParseTest, CharacterFields) {
  domain::CharacterAnalysis a = mustParse(parseCharacterAnalysis(R"({
    "goals": ["escape"],
    "analysis": {
      "goals": ["ignored"],
      "arc": {"emotional_journey": "from fear to resolve", "end_state": "free",
              "key_turning_points": [{"moment": "the letter"}, {"moment": " "}, {"scene": "x"}]},
      "profile": {"strengths": ["brave"], "vulnerabilities": ["pride"]},
      "relationships": [{"character_name": "Owen", "relationship_type": "brother"}, {"character_name": "Ann"}],
      "narrative_role": {"role_description": "the lead"}
    }
  })"));
  // The same emotional_journey text fills both arc and emotional_journey.
  EXPECT_EQ(a.arc, "from fear to resolve");
  EXPECT_EQ(a.emotional_journey, "from fear to resolve");
  EXPECT_EQ(a.end_state, "free");
  // Of three turning points one survives: the second has a blank moment and the third has no
  // moment at all.
  EXPECT_EQ(a.key_turning_points, Strings{"the letter"});
  EXPECT_EQ(a.traits, Strings{"brave"});
  EXPECT_EQ(a.goals, Strings{"escape"});
  EXPECT_EQ(a.vulnerabilities, Strings{"pride"});
  // Name and type are joined by a dash; with no type the name stands alone, without a trailing
  // dash.
  EXPECT_EQ(a.relationships, (Strings{"Owen \u2014 brother", "Ann"}));
  EXPECT_EQ(a.narrative_role, "the lead");

  // The arc object at the top level is not read; goals under analysis alone give none.
  domain::CharacterAnalysis top = mustParse(
      parseCharacterAnalysis(R"({"arc": {"emotional_journey": "top journey"}, "analysis": {"goals": ["inner"]}})"));
  EXPECT_EQ(top.arc, "");
  EXPECT_EQ(top.emotional_journey, "");
  EXPECT_TRUE(top.goals.empty());
}

TEST(AnalysisParseTest, TheToolsOwnCharacterDocument) {
  base::Result<domain::CharacterAnalysis> a = parseCharacterAnalysis(
      R"({"_provenance": {}, "story": {"summary": "A guarded figure learns to trust again.",
          "role": {"function": "Carries the story.", "weight": "main"}, "arc": {"shape": "holds"}}})");
  // ASSERT ends the test on a failed parse, before the dereferences below.
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->summary, "A guarded figure learns to trust again.");
  // The role is taken from "function" under story.role; its "weight" does not show up in this
  // field.
  EXPECT_EQ(a->narrative_role, "Carries the story.");
}

TEST(AnalysisParseTest, LocationFields) {
  domain::LocationAnalysis a = mustParse(parseLocationAnalysis(R"({
    "mood": "brooding",
    "symbolism": "salt, rope; the bell",
    "analysis": {"description": {"environment": "wet"}, "location_profile": {"type": "harbour"},
                 "character_connections": {"primary_characters": [{"character_name": "Mara"}]}}
  })"));
  // With no "atmosphere" in the document, "mood" fills the field; the second document below has
  // both, and there "atmosphere" wins.
  EXPECT_EQ(a.atmosphere, "brooding");
  // A single symbolism string is split at commas and semicolons and trimmed, so "salt, rope; the
  // bell" gives three symbols.
  EXPECT_EQ(a.symbols, (Strings{"salt", "rope", "the bell"}));
  EXPECT_EQ(a.environment, "wet");
  EXPECT_EQ(a.location_type, "harbour");
  EXPECT_EQ(a.character_connections, Strings{"Mara"});
  domain::LocationAnalysis listed = mustParse(
      parseLocationAnalysis(R"({"symbols": ["anchor"], "symbolism": "salt", "atmosphere": "calm", "mood": "x"})"));
  // A ready "symbols" list beats the symbolism text; the two are not merged.
  EXPECT_EQ(listed.symbols, Strings{"anchor"});
  EXPECT_EQ(listed.atmosphere, "calm");
}

TEST(AnalysisParseTest, OnlyOneObjectAfterLeadingText) {
  EXPECT_TRUE(parseSceneAnalysis("log line without braces\n{\"summary\": \"s\"}").ok());
  // Text is tolerated before the object but not after it. The other inputs are empty, hold no
  // JSON, hold an array instead of an object, or break off after a key.
  for (const char* bad : {"{\"summary\": \"s\"}\nlog after", "", "no json", "[]", "{\"a\":"}) {
    EXPECT_FALSE(parseSceneAnalysis(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tui::cli
