// The validation record and the scene-answer validator.
#include "zarnu-tools/code/src/bot/validation/validation.h"

#include <gtest/gtest.h>

namespace tools::bot::validation {
namespace {

// Follows one result through its states: fresh, with warnings only, then with errors. Warnings
// must leave it valid, and both strings must list findings in the order they were added.
TEST(ValidationResultTest, Strings) {
  ValidationResult r;
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(r.ErrorString(), "");
  r.AddWarning("a", "one");
  r.AddWarning("b", "two");
  EXPECT_TRUE(r.IsValid());
  EXPECT_TRUE(r.HasWarnings());
  EXPECT_EQ(r.WarningString(), "a: one; b: two");
  r.AddError("title", "missing required field");
  r.AddError("pacing", "bad");
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(r.ErrorString(), "title: missing required field; pacing: bad");
}

// An unfinished object holding four of the seven required members, with a full narrative. Each use
// must append the other three and the closing brace.
const char kComplete[] =
    R"({"title":"t","summary":"s","pacing":"fast","narrative":{"themes":[],"plot_beats":[],"emotional_tone":"x","story_role":"setup"},)";

TEST(SceneAnalysisValidatorTest, Table) {
  struct Case {
    std::string answer;
    std::vector<ValidationError> errors;
    std::vector<ValidationError> warnings;
  };
  // The first case is structurally complete but draws three warnings: two speakers without
  // interactions, a name of spaces only, and a character that is a number. The interaction warning
  // comes first because that check runs first. In the last case a single speaker makes the empty
  // interaction list acceptable.
  std::vector<Case> cases = {
      {std::string(kComplete) +
           R"("speaking_characters":[{"name":"A"},{"name":"   "}],"character_interactions":[],"arc_moments":[{"character":3}]})",
       {},
       {{"character_interactions",
         "empty, but 2 characters speak in this scene \u2014 report what passes between them, including physical "
         "action, or explain nothing does"},
        {"speaking_characters", "entry 2 has an empty name, so it identifies nothing"},
        {"arc_moments", "entry 1 has an empty character, so it identifies nothing"}}},
      // Structure issues are errors, and then no plausibility warnings.
      {R"({"speaking_characters":[{"name":""},{"name":""}],"character_interactions":[]})",
       {{"title", "missing required field"},
        {"summary", "missing required field"},
        {"narrative", "missing required field"},
        {"pacing", "missing required field"},
        {"arc_moments", "missing required field"}},
       {}},
      {std::string(kComplete) + R"("speaking_characters":[{"name":"A"}],"character_interactions":[],"arc_moments":[]})",
       {},
       {}},
  };
  for (const Case& c : cases) {
    ValidationResult r = SceneAnalysisValidator{}.Validate(std::string_view(c.answer));
    EXPECT_EQ(r.errors, c.errors) << c.answer;
    EXPECT_EQ(r.warnings, c.warnings) << c.answer;
  }
  // Neither value is an object, so each is refused before any encoding. Only the prefix is
  // compared, which leaves the type name at the end unpinned.
  for (const tolq::JsonValue& v : {tolq::JsonValue::Number(3), tolq::JsonValue::String("x")}) {
    ValidationResult r = SceneAnalysisValidator{}.Validate(v);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].field, "type");
    EXPECT_EQ(r.errors[0].message.rfind("expected JSON or map for scene analysis, got ", 0), 0u);
  }
  // An object takes the encoding path to the byte checks: title is present, so six of the seven
  // required members are reported.
  tolq::JsonValue obj = tolq::JsonValue::Object({{"title", tolq::JsonValue::String("t")}});
  EXPECT_EQ(SceneAnalysisValidator{}.Validate(obj).errors.size(), 6u);
}

}  // namespace
}  // namespace tools::bot::validation
