// The structural checks of a scene answer.
#include "zarnu-tools/code/src/bot/validation/schemas/scene.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/reader.h"

namespace tools::bot::validation::schemas {
namespace {

// Findings are compared as whole vectors, so their order is pinned along with their text.
TEST(SceneSchemaTest, RequiredStructureTable) {
  const std::vector<ValidationError> all_missing = {{"title", "missing required field"},
                                                    {"summary", "missing required field"},
                                                    {"narrative", "missing required field"},
                                                    {"pacing", "missing required field"},
                                                    {"speaking_characters", "missing required field"},
                                                    {"character_interactions", "missing required field"},
                                                    {"arc_moments", "missing required field"}};
  std::vector<ValidationError> null_narrative = all_missing;
  // Null is both absent and of the wrong kind, which makes eight findings, the type finding last.
  null_narrative.push_back({"narrative", "expected object, got wrong type"});
  struct Case {
    std::string answer;
    std::vector<ValidationError> want;
  };
  // The last case shows that empty strings and lists satisfy the check: only the story_role left
  // out of the narrative is reported.
  std::vector<Case> cases = {
      {"{", {{"root", "invalid JSON format"}}},
      {"{}", all_missing},
      {R"({"narrative":null})", null_narrative},
      {R"({"title":"t","summary":"s","pacing":"p","speaking_characters":[],"character_interactions":[],"arc_moments":[],"narrative":{"themes":[],"plot_beats":[],"emotional_tone":""}})",
       {{"narrative.story_role", "missing required field"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateSceneAnalysis(c.answer), c.want) << c.answer;
  // Valid JSON that is not an object. Only the prefix is compared, because the rest of the message
  // comes from the decoder.
  std::vector<ValidationError> list = ValidateSceneAnalysis("[]");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].field, "root");
  EXPECT_EQ(list[0].issue.rfind("JSON parsing error: ", 0), 0u);
}

TEST(SceneSchemaTest, PlausibilityAndNames) {
  // Uses EXPECT because a fatal assertion cannot return from a lambda that yields a value.
  auto parse = [](const std::string& s) {
    tolq::JsonValue v;
    EXPECT_FALSE(v.UnmarshalJSON(s, {}));
    return v.object;
  };
  // One speaker has nobody to interact with, so an empty list is plausible.
  EXPECT_EQ(CheckInteractionPlausibility(parse(R"({"speaking_characters":[{}],"character_interactions":[]})")).size(),
            0u);
  // Without the interactions member there is nothing to judge, so the check stays silent.
  EXPECT_EQ(CheckInteractionPlausibility(parse(R"({"speaking_characters":[{},{}]})")).size(), 0u);
  EXPECT_EQ(
      CheckInteractionPlausibility(parse(R"({"speaking_characters":[{},{}],"character_interactions":[]})")).size(), 1u);
  // The bare string "x" is skipped but keeps its place, so the blank name is entry 2. The object
  // under arc_moments is not a list and is passed over.
  EXPECT_EQ(
      CheckEmptyNames(parse(R"({"speaking_characters":["x",{"name":"  "}],"arc_moments":{}})")),
      (std::vector<ValidationError>{{"speaking_characters", "entry 2 has an empty name, so it identifies nothing"}}));
}

}  // namespace
}  // namespace tools::bot::validation::schemas
