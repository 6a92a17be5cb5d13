// Decoding and converting a scene answer.
#include "zarnu-tools/code/src/bot/sceneanalysis.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot {
namespace {

// Runs each answer through ParseSceneAnalysisResponse and compares success alone; the decoded
// values are covered by the conversion test.
TEST(SceneAnswerTest, DecodeTable) {
  struct Case {
    std::string answer;
    bool ok;
  };
  // An unknown member, however deeply nested, and a null object are accepted. A number where a
  // string belongs, a repeated key, a byte that is not valid UTF-8 and a truncated array are each
  // refused.
  std::vector<Case> cases = {
      {R"({"title":"t","unknown":{"deep":[1]},"narrative":null})", true},
      {R"({"title":1})", false},
      {R"({"title":"a","title":"b"})", false},
      {"{\"title\":\"\xff\"}", false},
      {"[", false},
  };
  for (const Case& c : cases) {
    base::Result<LLMSceneAnalysis> r = ParseSceneAnalysisResponse(c.answer);
    EXPECT_EQ(r.ok(), c.ok) << c.answer;
    if (!r.ok()) {
      // rfind with position 0 can match only at the start, so this pins the prefix and leaves the
      // decoder's own wording free.
      EXPECT_EQ(r.error().message().rfind("failed to unmarshal LLM response: ", 0), 0u);
    }
  }
}

TEST(SceneAnswerTest, ConversionTable) {
  struct Case {
    std::string answer;
    std::string mood, theme;
    bool turning_point;
  };
  // Mood is the emotional tone and falls back to the first theme when the tone is empty: themes
  // loss and duty with tone "" give mood "loss". Theme is the first theme, or empty without one,
  // and does not borrow the tone. The milestones resolution and climax mark a turning point,
  // midpoint does not.
  std::vector<Case> cases = {
      {R"({"arc_moments":[{"milestone_type":"resolution"}]})", "", "", true},
      {R"({"arc_moments":[{"milestone_type":"midpoint"}]})", "", "", false},
      {R"({"narrative":{"themes":["loss","duty"],"emotional_tone":""}})", "loss", "loss", false},
      {R"({"narrative":{"themes":[],"emotional_tone":"grim"},"arc_moments":[{"milestone_type":"climax"}]})", "grim", "",
       true},
  };
  for (const Case& c : cases) {
    base::Result<LLMSceneAnalysis> a = ParseSceneAnalysisResponse(c.answer);
    ASSERT_TRUE(a.ok());
    SceneAnalysis r = ConvertToSceneAnalysis(&*a);
    EXPECT_EQ(r.mood, c.mood) << c.answer;
    EXPECT_EQ(r.theme, c.theme) << c.answer;
    EXPECT_EQ(r.turning_point, c.turning_point) << c.answer;
  }
  base::Result<LLMSceneAnalysis> a =
      ParseSceneAnalysisResponse(R"({"title":"T","summary":"S","pacing":"fast","extra":1})");
  ASSERT_TRUE(a.ok());
  SceneAnalysis r = ConvertToSceneAnalysis(&*a);
  EXPECT_EQ(r.summary, "S");
  EXPECT_EQ(r.pacing, "fast");
  // The stored JSON is encoded again from the decoded struct rather than copied from the answer:
  // "extra" is gone, absent lists appear as [], and the absent narrative is left out.
  EXPECT_EQ(
      r.full_analysis_json.text,
      R"({"title":"T","summary":"S","pacing":"fast","speaking_characters":[],"character_interactions":[],"arc_moments":[],"pending_suggestions":[],"closure":[]})");
  EXPECT_EQ(r.analysis.at("_full_analysis").string, r.full_analysis_json.text);
  // A null analysis is legal input and yields an empty text, not an encoded empty object.
  EXPECT_EQ(ConvertToSceneAnalysis(nullptr).full_analysis_json.text, "");
}

// story_data and prior_scene_ids are filled here yet must not reach the JSON, while empty mood,
// pacing, theme and summary are still written and an unset creation time becomes year 1.
TEST(SceneAnswerTest, RecordEncodingLeavesOutEmptyAndUnserialisedMembers) {
  SceneAnalysis r;
  r.scene_id = "scene_1";
  r.story_data = tolq::AnalysisStoryData{"c", "d"};
  r.prior_scene_ids = std::vector<std::string>{"scene_0"};
  r.SetModelProvenance("mock", "m");
  EXPECT_EQ(
      *jsonx::Marshal(r),
      R"({"scene_id":"scene_1","scene_index":0,"mood":"","pacing":"","theme":"","turning_point":false,"summary":"","created_at":"0001-01-01T00:00:00Z","provider":"mock","model":"m"})");
  // Here the empty strings and the empty last member vanish from the output, unlike the empty
  // strings of a SceneAnalysis.
  SuggestionReview s{"P1", "bind", "T1", {"E1"}, "", "accepted", "", {}};
  EXPECT_EQ(
      *jsonx::Marshal(s),
      R"({"record_id":"P1","suggestion":"bind","bind_to":"T1","evidence_event_ids":["E1"],"outcome":"accepted"})");
}

}  // namespace
}  // namespace tools::bot
