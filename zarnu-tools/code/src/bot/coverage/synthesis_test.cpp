/*
 * Checks the synthesis steps one by one and then chained, with a scripted client standing in for
 * the model. The script hands out one prepared result per call and logs the arguments, so tests
 * can assert both the outcome and how many calls it took. Rendering, retrying, decoding and
 * merging each have a test, and the expected error texts are spelled out because the wrapping
 * order is part of what is checked.
 */
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"

#include <gtest/gtest.h>

namespace tools::bot::coverage {
namespace {

// Holds the required fields and a valid verdict but no rubric scores, character assessments,
// pacing notes or notes, so decoding it also shows that those are optional.
constexpr std::string_view kGood =
    R"({"logline":"A keeper waits.","synopsis":"Mara keeps the light.","genre":"drama","tone":"quiet",)"
    R"("strengths":["restraint"],"concerns":["slow"],"verdict":{"recommendation":"pass","justification":"thin"}})";

// A client that answers from a script and records every call.
struct Script {
  // Results by call number; an entry may be an error, which makes that call fail.
  std::vector<base::Result<std::string>> answers;
  std::vector<std::vector<std::string>> calls;
  // The client captures this Script by address, so the Script must outlive every synthesizer built
  // on it and must not be moved in the meantime.
  std::shared_ptr<const llm::Client> client() {
    return std::make_shared<llm::ClientFunc>([this](const base::Context&, std::string_view key, std::string_view model,
                                                    std::string_view system, std::string_view user,
                                                    std::string_view schema) -> base::Result<std::string> {
      // Logged before the check for a spent script, so calls.size() includes a call that had no
      // answer prepared. The call just logged is number calls.size(), hence the index one lower
      // for its answer.
      calls.push_back(
          {std::string(key), std::string(model), std::string(system), std::string(user), std::string(schema)});
      if (calls.size() > answers.size()) return base::Error::New("script ran out");
      return answers[calls.size() - 1];
    });
  }
};

// Each section has its own text, so two variables swapped in the rendering would show up in the
// expected string.
SynthesisInput input() {
  SynthesisInput in;
  in.StoryMetadata = "Title: Fog\n";
  in.SceneAnalyses = "scenes";
  in.CharacterAnalyses = "characters";
  in.JourneyArcs = "journeys";
  in.RelationshipArcs = "relationships";
  in.LocationIntelligence = "locations";
  in.MissingIntelligence = "none missing";
  return in;
}

constexpr std::string_view kTemplate =
    "{{.STORY_METADATA}}|{{.SCENE_ANALYSES}}|{{.CHARACTER_ANALYSES}}|{{.JOURNEY_ARCS}}|{{.RELATIONSHIP_ARCS}}|"
    "{{.LOCATION_INTELLIGENCE}}|{{.MISSING_INTELLIGENCE}}";

TEST(SynthesisTest, RendersTheSevenVariables) {
  base::Result<std::string> out = RenderCoveragePrompt(kTemplate, input());
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "Title: Fog\n|scenes|characters|journeys|relationships|locations|none missing");

  // MISSING is only the start of a known name, MISSING_INTELLIGENCE, and must not match it. The
  // template is well formed, so the failure comes from execution, not parsing.
  base::Result<std::string> unknown = RenderCoveragePrompt("{{.STORY_METADATA}} {{.MISSING}}", input());
  ASSERT_FALSE(unknown.ok());
  const std::string msg = unknown.error().message();
  EXPECT_EQ(msg.rfind("RenderCoveragePrompt: execute template: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("coverage-report"), std::string::npos) << msg;
  EXPECT_NE(msg.find("MISSING"), std::string::npos) << msg;

  // The placeholder is never closed, so this one fails while parsing.
  base::Result<std::string> broken = RenderCoveragePrompt("{{.STORY_METADATA", input());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("RenderCoveragePrompt: parse template: ", 0), 0u);
  EXPECT_NE(broken.error().message().find("coverage-report"), std::string::npos);
}

TEST(SynthesisTest, AttemptsAndCallFailures) {
  Script s;
  // Three answers rejected at three different stages: not JSON, required fields missing, verdict
  // not allowed. Only the third reason may appear in the final message.
  s.answers = {std::string("not json"), std::string(R"({"logline":"x"})"),
               std::string(R"({"logline":"a","synopsis":"b","genre":"c","tone":"d","strengths":["e"],)"
                           R"("concerns":["f"],"verdict":{"recommendation":"strong consider"}})")};
  PromptSynthesizer p = NewPromptSynthesizer(s.client(), "key", "m1", "system", std::string(kTemplate), "{}");
  EXPECT_EQ(p.Model(), "m1");
  base::Result<SynthesisResult> r = p.Synthesize(base::Background(), input());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "coverage synthesize: after 3 attempts: coverage synthesis verdict \"strong consider\" is not one of "
            "recommend, consider, pass");
  ASSERT_EQ(s.calls.size(), 3u);
  // Every attempt must carry the same key, model, system prompt, rendered prompt and schema.
  for (const auto& call : s.calls) {
    EXPECT_EQ(call, (std::vector<std::string>{"key", "m1", "system", *RenderCoveragePrompt(kTemplate, input()), "{}"}));
  }

  Script failing;
  // A good answer waits behind the error. It must stay unused, which the call count of 1 confirms.
  failing.answers = {base::Error::New("provider call: refused"), std::string(kGood)};
  PromptSynthesizer f = NewPromptSynthesizer(failing.client(), "", "m1", "", std::string(kTemplate), "");
  base::Result<SynthesisResult> fr = f.Synthesize(base::Background(), input());
  ASSERT_FALSE(fr.ok());
  EXPECT_EQ(fr.error().message(), "coverage synthesize: provider call: refused");
  EXPECT_EQ(failing.calls.size(), 1u);

  Script second;
  // An undecodable first answer is followed by a good one: the second call succeeds, and the
  // earlier rejection leaves no trace in the result.
  second.answers = {std::string("{"), std::string(kGood)};
  base::Result<SynthesisResult> ok = NewPromptSynthesizer(second.client(), "", "m1", "", std::string(kTemplate), "")
                                         .Synthesize(base::Background(), input());
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Logline, "A keeper waits.");
  EXPECT_EQ(second.calls.size(), 2u);

  PromptSynthesizer absent;
  EXPECT_EQ(absent.Model(), "");
  EXPECT_EQ(absent.Synthesize(base::Background(), input()).error().message(), "nil PromptSynthesizer");
  // A render failure comes back unchanged, before any call.
  Script none;
  // The placeholder is unknown, so rendering fails. The error has no "coverage synthesize" prefix
  // because Ask, which adds it, is never reached.
  base::Result<SynthesisResult> unrendered =
      NewPromptSynthesizer(none.client(), "", "m", "", "{{.NOPE}}", "").Synthesize(base::Background(), input());
  ASSERT_FALSE(unrendered.ok());
  EXPECT_EQ(unrendered.error().message().rfind("RenderCoveragePrompt: execute template: ", 0), 0u);
  EXPECT_TRUE(none.calls.empty());
}

TEST(SynthesisTest, Decoding) {
  // Mixes odd key case, an unknown "extra" key, a padded verdict, and three rubric entries:
  // scored, scored but cleared, and null.
  base::Result<SynthesisResult> r = DecodeSynthesis(
      R"({"Logline":"L","SYNOPSIS":"S","genre":"G","tone":"T","strengths":["s"],"concerns":["c"],"extra":{"x":[1]},)"
      R"("verdict":{"Recommendation":"  Consider "},"rubricScores":[)"
      R"({"name":"Premise","score":7,"justification":" strong "},)"
      R"({"name":"  PRODUCTION\tpracticality ","score":6,"justification":"n/a"},)"
      R"({"name":"Theme","score":null}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Logline, "L");
  EXPECT_EQ(r->Synopsis, "S");
  EXPECT_EQ(r->Verdict.Recommendation, "consider");
  ASSERT_EQ(r->RubricScores.size(), 3u);
  EXPECT_EQ(r->RubricScores[0].Score, 7);
  EXPECT_FALSE(r->RubricScores[1].Score.has_value());  // always cleared
  EXPECT_FALSE(r->RubricScores[2].Score.has_value());
  std::vector<RubricDimension> dims = mergeRubric(r->RubricScores, "m1");
  ASSERT_EQ(dims.size(), 3u);
  // Normalising serves the comparison only; the report shows the name as the model wrote it.
  EXPECT_EQ(dims[1].name, "  PRODUCTION\tpracticality ");
  EXPECT_EQ(dims[1].score.value, 0);
  EXPECT_EQ(dims[1].score.source, "none");
  EXPECT_EQ(dims[1].score.confidence, "none");
  EXPECT_EQ(dims[1].summary.value, "n/a");
  EXPECT_EQ(dims[0].score.value, 7);
  EXPECT_EQ(dims[0].score.model, "m1");
  EXPECT_EQ(dims[0].summary.value, "strong");
  // The Theme entry has no justification, so its summary falls back to the absent value.
  EXPECT_EQ(dims[2].summary.source, "none");
  EXPECT_TRUE(mergeRubric({}, "m1").empty());

  struct Case {
    std::string answer;
    std::string error;
  };
  // The first answer also lacks a verdict, yet only the missing fields are named, since that check
  // comes first. In the second, a blank logline and a null list both count as missing. The third
  // is complete except for the verdict. The last is wrapped in a code fence, which the decoder
  // does not strip.
  const std::vector<Case> cases = {
      {R"({"logline":"L","synopsis":"S","tone":"T","strengths":["s"],"concerns":[]})",
       "coverage synthesis missing required fields: genre, concerns"},
      {R"({"logline":" ","strengths":null})",
       "coverage synthesis missing required fields: logline, synopsis, genre, tone, strengths, concerns"},
      {R"({"logline":"L","synopsis":"S","genre":"G","tone":"T","strengths":["s"],"concerns":["c"]})",
       "coverage synthesis verdict \"\" is not one of recommend, consider, pass"},
      {"```json\n{}\n```", "decode coverage synthesis: "},
  };
  for (const Case& c : cases) {
    base::Result<SynthesisResult> d = DecodeSynthesis(c.answer);
    ASSERT_FALSE(d.ok()) << c.answer;
    // Compares only the beginning, as the decode case ends in the JSON decoder's own wording,
    // which is not pinned here.
    EXPECT_EQ(d.error().message().substr(0, c.error.size()), c.error) << c.answer;
  }
  EXPECT_EQ(normalizeDimensionName("Production   Practicality"), "production practicality");
  EXPECT_EQ(normalizeCharacterName("  Mara  "), "MARA");
}

TEST(SynthesisTest, MergeIntoTheReport) {
  CoverageReport report;
  report.logline = absentString();
  report.genre = absentString();
  report.rubric.verdict = absentString();
  CharacterCard mara;
  mara.name = "MARA";
  mara.arc_summary = absentString();
  CharacterCard owen;
  owen.name = "Owen";
  report.characters = {mara, owen};
  SynthesisResult r = *DecodeSynthesis(kGood);
  // These values are set after decoding so that the merge meets blank and padded text that
  // DecodeSynthesis would have rejected or left unusual.
  r.Logline = "  spaced  ";
  r.Genre = "  ";
  r.Verdict.Justification = "  thin  ";
  // Names match whatever their case or padding. The first entry gives Mara an arc summary and
  // strengths; the fourth adds only concerns and must not wipe the earlier two. NOBODY has no card
  // and is ignored.
  r.CharacterAssessments = {{" mara ", " grows ", {"warm"}, {}},
                            {"NOBODY", "x", {"y"}, {"z"}},
                            {"OWEN", "", {}, {"flat"}},
                            {"Mara", "", {}, {"late"}}};
  mergeSynthesis(report, r, "m1");
  EXPECT_EQ(report.logline.value, "  spaced  ");  // as received
  EXPECT_EQ(report.logline.source, "llm");
  EXPECT_EQ(report.logline.confidence, "medium");
  EXPECT_EQ(report.logline.model, "m1");
  EXPECT_EQ(report.genre.source, "none");  // blank keeps the placeholder
  EXPECT_EQ(report.assessment.strengths.value, (std::vector<std::string>{"restraint"}));
  EXPECT_EQ(report.rubric.verdict.value, "pass");
  ASSERT_EQ(report.rubric.verdict.evidence.size(), 1u);
  // The justification is trimmed on its way into the evidence, unlike the logline above.
  EXPECT_EQ(report.rubric.verdict.evidence[0], (EvidenceRef{"verdict", "thin"}));
  // The decoded answer had no rubric scores, so the merged list is empty.
  EXPECT_TRUE(report.rubric.dimensions.empty());
  EXPECT_EQ(report.characters[0].arc_summary.value, "grows");
  EXPECT_EQ(report.characters[0].strengths.value, (std::vector<std::string>{"warm"}));
  EXPECT_EQ(report.characters[0].concerns.value, (std::vector<std::string>{"late"}));
  EXPECT_EQ(report.characters[1].concerns.value, (std::vector<std::string>{"flat"}));
  // Owen's assessment had an empty arc summary, so the field keeps its default, with an empty
  // source rather than the "none" of an absent value.
  EXPECT_EQ(report.characters[1].arc_summary.source, "");  // untouched
}

}  // namespace
}  // namespace tools::bot::coverage
