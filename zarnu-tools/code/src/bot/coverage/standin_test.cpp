// The coverage narrative end to end through the OpenAI-compatible client
// behind the provider client, as the coverage-report command builds it,
// against the providers' loopback stand-in.
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/llm/provider_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::coverage {
namespace {

using bot::providers::StandIn;

// A complete answer whose details still need work after decoding: the verdict is capitalised, the
// character name is lower-case, and the second rubric entry names the dimension whose score is
// dropped, so its 5 must not reach the report.
constexpr std::string_view kAnswer =
    R"({"logline":"A keeper waits for a ship.","synopsis":"Mara keeps the light.","genre":"drama","tone":"quiet",)"
    R"("pacingNotes":"even","rubricScores":[{"name":"Premise","score":7,"justification":"clear"},)"
    R"({"name":"Production Practicality","score":5,"justification":"one set"}],)"
    R"("characterAssessments":[{"name":"mara","arcSummary":"opens up","strengths":["voice"],"concerns":[]}],)"
    R"("strengths":["restraint"],"concerns":["slow"],"verdict":{"recommendation":"Recommend","justification":"fresh"},)"
    R"("notes":"short"})";

// Passes no options, so the retry limit of 2 stands and one synthesis may make up to three calls.
PromptSynthesizer synthesizerFor(std::shared_ptr<const llm::Client> client, const prompts::Bundle& b) {
  return NewPromptSynthesizer(std::move(client), "", "m1", b.system, b.templ, b.schema);
}

TEST(StandInTest, ScriptedCoverageIsMergedAndStored) {
  base::Result<prompts::Bundle> bundle = prompts::Get("coverage-report");
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  base::ScopedTempDir dir;
  const std::string pkg = testing::Import(dir.path(), "two", testing::kTwoScenes);
  StandIn s;
  // Replies are served in the order pushed. This one decodes but has no synopsis, genre, tone,
  // strengths or concerns, so DecodeSynthesis rejects it and the binding asks again; the second
  // reply ends the loop.
  s.Push(StandIn::JSON(200, StandIn::ChatBody("{\"logline\":\"only\"}")));
  s.Push(StandIn::JSON(200, StandIn::ChatBody(std::string(kAnswer))));
  auto provider = llm::OpenAIAt(s);
  PromptSynthesizer synth = synthesizerFor(std::make_shared<llm::ClientFunc>(llm::ProviderClient(provider)), *bundle);
  AssembleOptions o;
  // The options take only the address, so synth has to stay alive until the assembly returns.
  o.Synthesizer = &synth;
  o.Model = synth.Model();
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg, o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->logline.value, "A keeper waits for a ship.");
  EXPECT_EQ(r->logline.model, "m1");
  EXPECT_EQ(r->rubric.verdict.value, "recommend");
  ASSERT_EQ(r->rubric.dimensions.size(), 2u);
  // The 5 was cleared during decoding; the dimension itself stays in the list with an absent
  // score.
  EXPECT_EQ(r->rubric.dimensions[1].score.source, "none");
  EXPECT_EQ(r->characters[0].arc_summary.value, "opens up");
  EXPECT_EQ(r->structure.pacing_notes.value, "even");
  // Reads the stored file back and compares both reports in encoded form, so the file and the
  // returned value must agree.
  base::Result<CoverageReport> stored = DecodeReport(testing::ReadBytes(tolqpkg::CoverageReportPath(pkg)));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*EncodeReport(*stored), *EncodeReport(*r));

  std::vector<StandIn::Recorded> requests = s.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the first answer lacked fields
  for (const StandIn::Recorded& req : requests) {
    EXPECT_NE(req.body.find(provider->EffectiveSchema(bundle->schema)), std::string::npos);
    EXPECT_NE(req.body.find("Missing intelligence layers (do not synthesize over these gaps): "), std::string::npos);
  }
  // A retry repeats the request unchanged: the prompt is rendered once, and the decode error is
  // not passed on to the model.
  EXPECT_EQ(requests[0].body, requests[1].body);
}

// The mock's answers decode but leave five required fields empty; tone is not listed, so it was
// filled. No call fails here, which is why all three attempts are used up and the last decode
// error surfaces.
TEST(StandInTest, TheMockIsNoSubstitute) {
  base::Result<prompts::Bundle> bundle = prompts::Get("coverage-report");
  ASSERT_TRUE(bundle.ok());
  base::ScopedTempDir dir;
  const std::string pkg = testing::Import(dir.path(), "two", testing::kTwoScenes);
  auto mock = std::make_shared<mock::MockProvider>();
  PromptSynthesizer synth = synthesizerFor(std::make_shared<llm::ClientFunc>(llm::ProviderClient(mock)), *bundle);
  AssembleOptions o;
  o.Synthesizer = &synth;
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "coverage: synthesize: coverage synthesize: after 3 attempts: coverage synthesis missing required "
            "fields: logline, synopsis, genre, strengths, concerns");
  EXPECT_EQ(mock->GetCallCount(), 3);
  // A failed synthesis must leave nothing at the report path.
  EXPECT_TRUE(testing::ReadBytes(tolqpkg::CoverageReportPath(pkg)).empty());
}

}  // namespace
}  // namespace tools::bot::coverage
