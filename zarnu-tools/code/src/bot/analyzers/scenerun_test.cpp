// The scene analysis run over a three-scene package: decoding retries with
// their waits, validation with warnings and one repair, a failed repair
// call, the closing scene's closure, the settled answer and the stamps of
// what was read, and the relation extraction call. Scene answers come from
// the mock's queue; a failing call and chosen relation answers from the
// stand-in.
#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::bot::analyzers {
namespace {

using providers::StandIn;
using testing::SceneAnswer;
using testing::ScenePackage;

// Runs SceneAnalyzer over a small imported screenplay and checks what it asked, how long it would
// have waited, what it logged and what the record holds. RunHarness owns the package and swaps in
// a sleeper that only notes the wait, a captured log and a sink that notes call attempts, so no
// test really sleeps. Answers are queued before Analyze and used up in order, one per model call.
// A test must call use or analyseUpTo before using the harness's analyzer. Scenes after the first
// also need the earlier ones analysed and stored, which analyseUpTo does.
constexpr char kThreeScenes[] =
    "INT. KITCHEN - NIGHT\n\n"
    "Anna pours coffee. Bob watches from the door.\n\n"
    "ANNA\nWe leave at dawn.\n\n"
    "BOB\nNot without the map.\n\n"
    "EXT. GARDEN - DAY\n\n"
    "Bob digs by the wall.\n\n"
    "BOB\nWhere did she hide it?\n\n"
    "INT. KITCHEN - NIGHT\n\n"
    "Anna lays the map on the table.\n\n"
    "ANNA\nWe go now.\n\n"
    "BOB\nTogether.\n";

// Two speakers and no interaction: a warning only.
std::string warningAnswer(const std::string& title) {
  // The %q verb writes the title with its quotes, which is the form the tests search for in
  // llm_response.
  return base::Sprintf(
      R"({"title":%q,"summary":"They talk.","narrative":{"themes":["trust"],"plot_beats":["talk"],)"
      R"("emotional_tone":"tense","story_role":"setup"},"pacing":"measured","speaking_characters":[)"
      R"({"name":"ANNA","goal":"go","emotional_state":"calm"},{"name":"BOB","goal":"stay","emotional_state":"calm"}],)"
      R"("character_interactions":[],"arc_moments":[]})",
      title);
}

// No title: a schema error.
constexpr char kErrorAnswer[] =
    R"({"summary":"They talk.","narrative":{"themes":[],"plot_beats":[],"emotional_tone":"tense",)"
    R"("story_role":"setup"},"pacing":"measured","speaking_characters":[],"character_interactions":[],)"
    R"("arc_moments":[]})";

// An analyzer over a package with the run's waits, calls and warnings kept.
struct RunHarness {
  ScenePackage pkg;
  // Shared with the analyzer, so a test can queue answers and read the call count while the
  // analyzer holds it.
  std::shared_ptr<mock::MockProvider> mock = std::make_shared<mock::MockProvider>();
  std::shared_ptr<logging::CaptureWriter> log = std::make_shared<logging::CaptureWriter>();
  // Milliseconds of each requested wait, for decoding retries and validation alike, in the order
  // they were asked for.
  std::vector<int64_t> waits;
  // The attempt number of each call as it starts. A repair call reports 2, so {1, 2} may mean one
  // answer and its repair.
  std::vector<int> attempts;
  SceneAnalyzer analyzer;

  // Imports the package only; the analyzer is not usable until use has built it with a provider.
  RunHarness() { pkg.Import(kThreeScenes); }

  // Builds the analyzer around the given provider and redirects its log, waits and call events
  // into the harness. The callbacks capture this, so the harness must stay where it is for as long
  // as the analyzer is used.
  void use(std::shared_ptr<providers::Provider> provider) {
    analyzer = pkg.Analyzer(std::move(provider));
    analyzer.base.logger = logging::New(log, "debug", "logfmt", "", false, false);
    // Returns no error, so a wait always counts as completed and the retry goes on.
    analyzer.base.sleeper = [this](const base::Context&, std::chrono::milliseconds d) {
      waits.push_back(d.count());
      return base::Error();
    };
    auto sink = std::make_shared<VerboseSink>();
    sink->on_call_start = [this](const CallStartEvent& e) { attempts.push_back(e.attempt); };
    analyzer.base.verbose = sink;
  }

  // Analyses and stores the scenes before index with plain answers.
  void analyseUpTo(size_t index) {
    use(mock);
    for (size_t i = 0; i < index; ++i) {
      // One queued answer per scene, since a second call would find the queue empty; each is meant
      // to pass on the first attempt.
      mock->AddResponse(SceneAnswer("Scene " + std::to_string(i + 1), i == 0 ? "ANNA" : "BOB"));
      base::Result<SceneAnalysis> r = analyzer.Analyze(base::Background(), pkg.scene_ids[i]);
      ASSERT_TRUE(r.ok()) << r.error().message();
      // Stored before the next scene is run, because Analyze refuses a scene while an earlier one
      // is stale.
      pkg.Store(*r);
    }
    // Clears what the preparation left behind, so that a test's counts cover only its own run.
    mock->ResetCallCount();
    waits.clear();
    attempts.clear();
  }

  int warnings(const std::string& message) const {
    int n = 0;
    // The comparison yields 0 or 1, so this counts matching lines. The closing quote makes the
    // whole message match, not just its beginning.
    for (const std::string& line : log->Writes()) n += line.find("msg=\"" + message + "\"") != std::string::npos;
    return n;
  }
};

StandIn::Reply chat(const std::string& content) { return StandIn::Events(StandIn::ChatEvents(content)); }

// The two bad answers differ in kind: the first is not JSON at all, the second is valid JSON but
// an array instead of an object. Both must lead to another call.
TEST(SceneRun, UndecodableAnswersAreAskedAgainWithWaits) {
  RunHarness run;
  run.use(run.mock);
  run.mock->AddResponse("not json");
  run.mock->AddResponse("[1]");
  run.mock->AddResponse(SceneAnswer("Third", "ANNA", "inciting"));
  base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[0]);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Three calls in all also shows that the third answer needed no repair.
  EXPECT_EQ(run.mock->GetCallCount(), 3);
  EXPECT_EQ(run.attempts, (std::vector<int>{1, 2, 3}));
  // Waits come after the first and second attempts, 1000 ms and then double that.
  EXPECT_EQ(run.waits, (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(run.warnings("scene llm parse retry failed"), 2);
  EXPECT_NE(r->llm_response.find("\"Third\""), std::string::npos);
  // The opening scene has no earlier scene to read, so the list is unset rather than empty.
  EXPECT_FALSE(r->prior_scene_ids.has_value());

  // Resets the call count but not the waits, which still hold the earlier run's values and are not
  // checked again.
  run.mock->ResetCallCount();
  for (int i = 0; i < 3; ++i) run.mock->AddResponse("{");
  base::Result<SceneAnalysis> never = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[0]);
  ASSERT_FALSE(never.ok());
  // The code is still found through the context that Analyze wraps around the error.
  EXPECT_EQ(errors::CodeOf(never.error()), errors::kCodeMalformed);
  // Finding the text at position 0 tests for a prefix; the decoder's own detail follows it and is
  // left open.
  EXPECT_EQ(never.error().message().rfind("Analyze: failed to parse LLM response after 3 retries: failed to "
                                          "parse LLM response: failed to unmarshal LLM response: ",
                                          0),
            0u)
      << never.error().message();
}

// Two runs that start with the same warning. In one the repair still warns and is accepted; in the
// other it brings an error and the run fails, although the first answer had warnings only.
TEST(SceneRun, WarningsOnlyAreRepairedOnce) {
  {
    RunHarness run;
    run.use(run.mock);
    run.mock->AddResponse(warningAnswer("First"));
    run.mock->AddResponse(warningAnswer("Repaired"));
    base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[0]);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(run.attempts, (std::vector<int>{1, 2}));
    // The single wait follows the repair call; the answers decoded at once, so no decoding wait is
    // added.
    EXPECT_EQ(run.waits, (std::vector<int64_t>{1000}));
    EXPECT_NE(r->llm_response.find("\"Repaired\""), std::string::npos);
    EXPECT_EQ(run.warnings("scene analysis accepted with warnings"), 1);
    EXPECT_NE(run.mock->GetLastPrompt().find("character_interactions"), std::string::npos);
    // Logged for the first attempt only, since the second ends in acceptance and logs the other
    // message.
    EXPECT_EQ(run.warnings("scene llm validation retry failed"), 1);
  }
  {
    RunHarness run;
    run.use(run.mock);
    run.mock->AddResponse(warningAnswer("First"));
    run.mock->AddResponse(kErrorAnswer);
    base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[0]);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
    EXPECT_EQ(r.error().message(),
              "Analyze: scene analysis validation failed after 2 attempts: title: missing required field");
  }
}

// The first reply lacks a title and the repair call is answered with status 400. The run then
// validates the same text a second time and fails with the same problem.
TEST(SceneRun, AFailedRepairCallChecksTheFirstAnswerAgain) {
  StandIn standin;
  standin.Push(chat(kErrorAnswer));
  standin.Push(StandIn::JSON(400, R"({"error":{"message":"bad request"}})"));
  RunHarness run;
  run.use(testing::StandInClient(standin));
  base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Analyze: scene analysis validation failed after 2 attempts: title: missing required field");
  // One request for the scene and one for the repair; the 400 reply is not asked again.
  EXPECT_EQ(standin.Requests().size(), 2u);
  // The wait comes after a successful repair call only, so a failed one leaves none.
  EXPECT_TRUE(run.waits.empty());
  EXPECT_EQ(run.warnings("failed to call llm during scene validation retry"), 1);
  // Once per validation attempt, both for the same unchanged answer.
  EXPECT_EQ(run.warnings("scene llm validation retry failed"), 2);
}

TEST(SceneRun, TheClosingScenesClosureIsCheckedAgainstItsThreads) {
  RunHarness run;
  run.analyseUpTo(2);
  PromptRender render;
  std::string slugline;
  // Rendered separately before the run to learn the labels and threads the model would be shown.
  // The returned error is false when rendering succeeded.
  ASSERT_FALSE(run.analyzer.RenderPrompt(base::Background(), run.pkg.scene_ids[2], &slugline, &render));
  ASSERT_GE(render.closure_threads.size(), 2u);
  ASSERT_NE(render.stage1, nullptr);
  const std::string e2 = render.stage1->labels.at("E2");
  // Three closure entries: H1 answered, H1 answered a second time, and H7. The last two are
  // expected to be removed, and the milestone is one that the closing scene may not carry.
  run.mock->AddResponse(SceneAnswer("Last", "ANNA", "midpoint",
                                    R"([{"thread":"H1","status":"resolved","evidence_event_ids":["E2"]},)"
                                    R"({"thread":"H1","status":"left_open","evidence_event_ids":["E1"]},)"
                                    R"({"thread":"H7","status":"resolved","evidence_event_ids":["E1"]}])"));
  base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[2]);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> reviews;
  for (const ResponseReview& v : r->response_review) reviews.push_back(v.field + "|" + v.written + "|" + v.outcome);
  std::vector<std::string> want = {"closure[1]|H1|removed", "closure[2]|H7|removed"};
  // Starts at 1 because thread 0, labelled H1, was answered; each remaining thread is expected as
  // missing.
  for (size_t i = 1; i < render.closure_threads.size(); ++i) {
    want.push_back("closure|" + render.closure_threads[i]->label + " " + render.closure_threads[i]->text + "|missing");
  }
  // Last in the list, since settleResponse appends the milestone reviews after the closure
  // reviews.
  want.push_back("arc_moments[0].milestone_type|midpoint|removed");
  EXPECT_EQ(reviews, want);
  // In the stored answer the label E2 has become the id behind it and H1 the thread's text, and
  // the two dropped entries are gone.
  EXPECT_NE(r->llm_response.find(base::Sprintf(R"("closure":[{"evidence_event_ids":[%q],"status":"resolved","thread":%q}])",
                                               e2, render.closure_threads[0]->text)),
            std::string::npos)
      << r->llm_response;
  // The closing scene read every earlier scene, with their fingerprints then.
  ASSERT_TRUE(r->prior_scene_ids.has_value());
  EXPECT_EQ(*r->prior_scene_ids, (std::vector<std::string>{run.pkg.scene_ids[0], run.pkg.scene_ids[1]}));
  ASSERT_TRUE(r->prior_scene_fingerprints.has_value());
  ASSERT_EQ(r->prior_scene_fingerprints->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The expected value is read back from the stored analysis, and position i must match the id
    // at position i.
    std::optional<AnalysisProvenance> p = ReadSceneProvenance(run.pkg.root, run.pkg.scene_ids[i]);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*r->prior_scene_fingerprints)[i], p->fingerprint);
  }
}

TEST(SceneRun, TheRecordHoldsTheSettledAnswerAndWhatWasRead) {
  RunHarness run;
  run.analyseUpTo(1);
  // The lower-case name and the milestone are both things settling has to change in a middle
  // scene.
  std::string answer = SceneAnswer("Second", "bob", "climax");
  // Inserts before the last character, the closing brace, so {...} becomes
  // {...,"outside_the_contract":1}.
  answer.insert(answer.size() - 1, R"(,"outside_the_contract":1)");
  run.mock->AddResponse(answer);
  base::Result<SceneAnalysis> r = run.analyzer.Analyze(base::Background(), run.pkg.scene_ids[1]);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Settled: the name made canonical, the milestone cleared, the extra key kept.
  EXPECT_NE(r->llm_response.find(R"("name":"BOB")"), std::string::npos) << r->llm_response;
  EXPECT_NE(r->llm_response.find(R"("milestone_type":"")"), std::string::npos);
  EXPECT_NE(r->llm_response.find("outside_the_contract"), std::string::npos);
  ASSERT_EQ(r->analysis.count("_full_analysis"), 1u);
  // The decoded record drops a key it has no field for, while the settled text keeps it.
  EXPECT_EQ(r->analysis.at("_full_analysis").string.find("outside_the_contract"), std::string::npos);
  EXPECT_EQ(r->analysis.at("llm_response").string, r->llm_response);
  EXPECT_EQ(r->analysis.at("response_schema").string, "scene-schema-3.3.0");
  EXPECT_EQ(r->analysis.at("prompt_template").string, "scene-analysis-nth");
  // Holds because the record was marshalled before the prompts were added to its analysis map.
  EXPECT_EQ(r->analysis.at("parsed_response").string.find("\"system_prompt\""), std::string::npos);
  EXPECT_EQ(r->scene_index, 1);
  EXPECT_EQ(r->scene_id, run.pkg.scene_ids[1]);
  EXPECT_EQ(r->prompt_id, "scene-analysis-nth");
  EXPECT_EQ(r->provider, "mock");
  EXPECT_EQ(r->response_schema, "scene-schema-3.3.0");
  // What was read: the stage-one data and the scene before.
  PromptRender render;
  std::string slugline;
  // Rendering again gives the same prompt because nothing was stored since the run, so hashes and
  // texts can be compared directly.
  ASSERT_FALSE(run.analyzer.RenderPrompt(base::Background(), run.pkg.scene_ids[1], &slugline, &render));
  ASSERT_TRUE(r->story_data.has_value());
  EXPECT_EQ(r->story_data->change_id, render.stage1->change_id);
  EXPECT_EQ(r->story_data->sha256, HashText(render.stage1->block));
  // Comparing an optional with a plain vector is also false when the optional is unset, so no
  // separate check is needed.
  EXPECT_EQ(r->prior_scene_ids, (std::vector<std::string>{run.pkg.scene_ids[0]}));
  EXPECT_EQ(r->user_prompt, render.user_prompt);
  EXPECT_EQ(r->prompt_hash, render.prompt_hash);
}

// Covers an answer that breaks the relations schema, a valid empty one, and two refusals that
// happen before any call.
TEST(SceneRun, RelationExtraction) {
  StandIn standin;
  standin.Push(chat(R"({"relations": [{"from": "ANNA"}]})"));
  standin.Push(chat(R"({"relations": []})"));
  RunHarness run;
  run.use(testing::StandInClient(standin));
  base::Result<std::string> bad = run.analyzer.ExtractRelations(base::Background(), run.pkg.scene_ids[0]);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(errors::CodeOf(bad.error()), errors::kCodeMalformed);
  EXPECT_EQ(bad.error().message().rfind(base::Sprintf("scene %s relation extraction response did not validate against "
                                                      "scene-relations-schema.json: ",
                                                      run.pkg.scene_ids[0]),
                                        0),
            0u)
      << bad.error().message();
  // Unlike a scene answer that does not decode, a bad relation answer is not asked for again.
  EXPECT_EQ(standin.Requests().size(), 1u);
  base::Result<std::string> empty = run.analyzer.ExtractRelations(base::Background(), run.pkg.scene_ids[1]);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  // The answer is returned as the model wrote it, spacing included.
  EXPECT_EQ(*empty, R"({"relations": []})");
  ASSERT_EQ(standin.Requests().size(), 2u);
  const std::string body = standin.Requests()[1].body;
  EXPECT_NE(body.find("Bob digs by the wall."), std::string::npos);
  EXPECT_NE(body.find("BOB"), std::string::npos);

  // Built without a package path; the mock is given so that the call count can show whether it was
  // reached.
  SceneAnalyzer bare = NewSceneAnalyzer(run.mock, run.pkg.registry, run.pkg.storage.get(),
                                        {WithScenePromptRegistry(run.pkg.prompts)});
  base::Result<std::string> no_path = bare.ExtractRelations(base::Background(), run.pkg.scene_ids[0]);
  EXPECT_EQ(no_path.error().message(),
            "relation extraction requires the package path: the known-entity roster is read from the package");
  // The same analyzer also lacks a path here, so this message shows that the scene is looked up
  // before the path is checked.
  EXPECT_EQ(bare.ExtractRelations(base::Background(), "scene_none").error().message(),
            "ExtractRelations: scene not found: scene_none");
  EXPECT_EQ(run.mock->GetCallCount(), 0);
}

}  // namespace
}  // namespace tools::bot::analyzers
