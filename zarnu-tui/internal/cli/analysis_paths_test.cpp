/*
 * Checks the path tables in two ways: by their structure, and by filling records from small
 * documents and comparing the members. The structural check walks each table and tests the rules
 * that the fill loop relies on. The other tests decode JSON text, run a fill function and show
 * which place supplied each value, that earlier places win, and that values already present
 * survive.
 */
#include "zarnu-tui/internal/cli/analysis_paths.h"

#include <gtest/gtest.h>

#include <set>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::cli {
namespace {

using Strings = std::vector<std::string>;

// Unmarshal returns an error that is false on success. A failed expectation does not stop the
// test, so bad JSON also shows up as mismatches in the fields checked afterwards.
tolq::JsonObject decode(std::string_view text) {
  tolq::JsonObject doc;
  EXPECT_FALSE(jsonx::Unmarshal(text, &doc)) << text;
  return doc;
}

// Every field of a table is named once, holds one member and has a place;
// a text field is read as text.
template <class Record>
void checkTable(const std::vector<AnalysisField<Record>>& fields, size_t want) {
  std::set<std::string_view> names;
  for (const AnalysisField<Record>& f : fields) {
    // insert reports false in second when the name is already in the set, which exposes a repeated
    // row.
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    // Compares two booleans, which differ exactly when one pointer is set and the other is null.
    EXPECT_NE(f.text == nullptr, f.list == nullptr) << f.name;
    EXPECT_FALSE(f.sources.empty()) << f.name;
    for (const AnalysisSource& s : f.sources) {
      if (f.text != nullptr) {
        // The fill loop reads text fields as plain strings whatever the reader says, so another
        // reader in such a row would be ignored silently.
        EXPECT_EQ(s.reader, AnalysisSource::Reader::kString) << f.name;
      }
    }
  }
  EXPECT_EQ(fields.size(), want) << "a field of the record without a row";
}

// The numbers are row counts, so adding or removing a row means changing the number here too.
TEST(AnalysisPathsTest, EveryFieldHasARow) {
  checkTable(SceneAnalysisFields(), 27);
  checkTable(CharacterAnalysisFields(), 25);
  checkTable(LocationAnalysisFields(), 19);
}

// Documents in the shape of the tool's answers (the members the mock
// provider leaves empty filled in), read field by field.
TEST(AnalysisPathsTest, TheToolsAnswerShapes) {
  // The document has no "analysis" wrapper and no top-level "summary" or "atmosphere", so these
  // values come from the last places of their rows.
  domain::LocationAnalysis l;
  FillLocationAnalysis(decode(R"({
    "story": {"summary": "The cottage holds the radio.", "events": [{"scene": "S1", "what": "the first signal"}],
              "role": {"weight": "main", "function": "Where the past speaks."}},
    "setting": {"stated": [{"detail": "whitewashed walls", "scenes": ["S1"]}, {"detail": " "}],
                "changes": [{"change": "the mast falls", "scenes": ["S9"]}], "atmosphere": "Cramped and humming."},
    "mentions": {"wordings": []}, "connections": [], "_facts": {"scenes": []}
  })"),
                       &l);
  EXPECT_EQ(l.summary, "The cottage holds the radio.");
  EXPECT_EQ(l.atmosphere, "Cramped and humming.");
  EXPECT_EQ(l.narrative_role, "Where the past speaks.");
  EXPECT_EQ(l.significance, "main");
  // The second "stated" entry has a blank detail, and no item comes from it.
  EXPECT_EQ(l.traits, Strings{"whitewashed walls"});
  EXPECT_EQ(l.changes, Strings{"the mast falls"});
  EXPECT_EQ(l.plot_anchors, Strings{"the first signal"});

  domain::CharacterAnalysis c;
  FillCharacterAnalysis(decode(R"({
    "story": {"summary": "A guarded figure learns to trust again.",
              "arc": {"start": {"state": "guarded"}, "turns": [{"scene": "S3", "change": "reads the log", "kind": "realisation"}],
                      "end": {"state": "open"}, "shape": "changes"},
              "relationships": [{"with": "C2", "name": "MARTIN", "nature": "grandfather"}, {"with": "C9", "nature": "rival"}],
              "want": {"goal": "Sell the cottage.", "obstacle": "The signal."},
              "role": {"weight": "main", "function": "Carries the story."}},
    "casting": {"voice": {"manner": "clipped", "habits": ["answers with questions"]}}
  })"),
                        &c);
  EXPECT_EQ(c.summary, "A guarded figure learns to trust again.");
  EXPECT_EQ(c.arc, "changes");
  EXPECT_EQ(c.end_state, "open");
  EXPECT_EQ(c.key_turning_points, Strings{"reads the log"});
  // The second relationship has no "name", so its nature stands alone without the dash. The outer
  // parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(c.relationships, (Strings{"MARTIN \u2014 grandfather", "rival"}));
  EXPECT_EQ(c.goals, Strings{"Sell the cottage."});
  EXPECT_EQ(c.conflicts, Strings{"The signal."});
  EXPECT_EQ(c.narrative_role, "Carries the story.");
  EXPECT_EQ(c.narrative_importance, "main");
  EXPECT_EQ(c.dialogue_voice, "clipped");
  EXPECT_EQ(c.dialogue_patterns, Strings{"answers with questions"});

  domain::SceneAnalysis s;
  FillSceneAnalysis(decode(R"({"title": "The Reckoning", "summary": "s", "pacing": "measured",
    "narrative": {"story_role": "reversal", "themes": ["identity"]},
    "speaking_characters": [{"name": "ERIN", "goal": "g"}, {"name": "MARTIN"}]})"),
                    &s);
  EXPECT_EQ(s.title, "The Reckoning");
  EXPECT_EQ(s.pacing, "measured");
  EXPECT_EQ(s.narrative_role, "reversal");
  EXPECT_EQ(s.themes, Strings{"identity"});
  // There is no "characters" object, so the names come from the row's fourth place.
  EXPECT_EQ(s.speaking_chars, (Strings{"ERIN", "MARTIN"}));
}

TEST(AnalysisPathsTest, OnlyEmptyFieldsAreFilled) {
  domain::LocationAnalysis l;
  l.summary = "kept";
  FillLocationAnalysis(decode(R"({"story": {"summary": "nested"}, "setting": {"atmosphere": "cold"}})"), &l);
  EXPECT_EQ(l.summary, "kept");
  EXPECT_EQ(l.atmosphere, "cold");
  // The older shapes come before the tool's own.
  domain::LocationAnalysis both;
  // Both places hold a summary; the one under "analysis" stands earlier in the row and ends the
  // search.
  FillLocationAnalysis(decode(R"({"analysis": {"summary": "older"}, "story": {"summary": "newer"}})"), &both);
  EXPECT_EQ(both.summary, "older");
}

}  // namespace
}  // namespace tui::cli
