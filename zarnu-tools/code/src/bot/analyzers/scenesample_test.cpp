// The repository's sample screenplay analysed scene by scene with the mock,
// in a child process without a network, and the refusal of a scene while
// an earlier one is stale after an edit.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/child.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/binding.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/relations.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

using testing::SceneAnswer;
using testing::ScenePackage;

std::string sample() { return parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain")); }

// Compared whole with the reason recorded for every scene between the opening and the closing one,
// so a change to the wording in the analyzer has to be made here too.
constexpr char kMiddleReason[] =
    "a middle scene carries no story-position milestone; where a change sits in the story is settled in character "
    "analysis, after every scene";

// Runs in the child: every scene analysed in order with the mock's canned
// answers and stored as the analysis commands store it.
TEST(SceneSampleChild, DISABLED_EveryScene) {
  ScenePackage pkg;
  pkg.Import(sample());
  ASSERT_EQ(pkg.scene_ids.size(), 26u);
  // One mock serves all the scenes; its canned answers stand in for the model, so the expectations
  // below describe what the analyzer does with them.
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer a = pkg.Analyzer(mock);
  std::vector<SceneAnalysis> records;
  // Analysing and storing alternate on purpose: a later scene is refused while an earlier one is
  // not current, so storing the whole batch after the loop would stop it early.
  for (const std::string& id : pkg.scene_ids) {
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), id);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().message();
    pkg.Store(*r);
    records.push_back(*r);
  }
  base::Result<StalenessResult> staleness = SceneStaleness(base::Background(), pkg.root, pkg.prompts);
  ASSERT_TRUE(staleness.ok()) << staleness.error().message();
  // Nothing was edited after the loop, so every scene must count as analysed and have no reason to
  // be stale.
  for (const SceneState& s : staleness->scenes) {
    EXPECT_TRUE(s.analyzed) << s.scene_id;
    // The streamed text is evaluated on failure alone, so details[0] is not read when the list of
    // reasons is empty.
    EXPECT_TRUE(s.reasons.empty()) << s.scene_id << ": " << s.details[0];
  }
  // Asks a second evaluation about the same stored analyses, so that the staleness result and the
  // binding verdicts are seen to agree.
  base::Result<PackageBindingReport> binding = EvaluatePackageBinding(pkg.root);
  ASSERT_TRUE(binding.ok());
  ASSERT_EQ(binding->scenes.size(), 26u);
  for (const BindingVerdict& v : binding->scenes) EXPECT_EQ(v.state, "current") << v.entity_id;

  // The opening scene keeps its midpoint; every later scene loses it.
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<ResponseReview> milestones;
    for (const ResponseReview& v : records[i].response_review) {
      // The field name carries the index of its arc moment, as in arc_moments[0].milestone_type,
      // hence a search for the ending and not a comparison of the whole name.
      if (v.field.find(".milestone_type") != std::string::npos) milestones.push_back(v);
    }
    if (i == 0) {
      // For the opening scene the absence of a review entry is not enough: the midpoint must also
      // still stand in the stored answer.
      EXPECT_TRUE(milestones.empty());
      EXPECT_NE(records[0].llm_response.find(R"("milestone_type":"midpoint")"), std::string::npos);
      continue;
    }
    ASSERT_EQ(milestones.size(), 1u);
    EXPECT_EQ(milestones[0].field, "arc_moments[0].milestone_type");
    EXPECT_EQ(milestones[0].written, "midpoint");
    // With 26 records, indexes 1 to 24 expect the middle reason and index 25 expects the closing
    // scene's own reason.
    EXPECT_EQ(milestones[0].reason, i + 1 < records.size() ? kMiddleReason : "the closing scene is not the story's midpoint");
  }
  // The closing scene: one change and PROTAGONIST's want, both unanswered.
  PromptRender render;
  std::string slugline;
  // Renders the closing prompt again to learn which threads were offered; the error it returns
  // converts to false on success. The review entries checked further down are compared with these
  // thread texts.
  ASSERT_FALSE(a.RenderPrompt(base::Background(), pkg.scene_ids.back(), &slugline, &render));
  ASSERT_EQ(render.closure_threads.size(), 2u);
  EXPECT_EQ(render.closure_threads[0]->label, "H1");
  // Searching backwards from position 0 can match nowhere but at the start, so this is a test of
  // the prefix.
  EXPECT_EQ(render.closure_threads[0]->text.rfind("PROTAGONIST changes, revelation: ", 0), 0u);
  EXPECT_NE(render.closure_threads[0]->text.find("(scene 1)"), std::string::npos);
  EXPECT_EQ(render.closure_threads[1]->text.rfind("PROTAGONIST wants ", 0), 0u);
  EXPECT_NE(render.closure_threads[1]->text.find("(scene 25)"), std::string::npos);
  std::vector<std::string> closure;
  for (const ResponseReview& v : records.back().response_review) {
    if (v.field == "closure") closure.push_back(v.written + "|" + v.outcome);
  }
  // The order counts as well: H1 must be reported before H2, and each entry is the label, a space
  // and the thread's full text.
  EXPECT_EQ(closure, (std::vector<std::string>{
                         "H1 " + render.closure_threads[0]->text + "|missing",
                         "H2 " + render.closure_threads[1]->text + "|missing",
                     }));
  // The mock's relations name nobody the package knows.
  for (const std::string& id : pkg.scene_ids) {
    // Follows one relations answer through extraction, roster, decoding and endpoint resolution
    // for each scene. Both relations must decode, and every outcome must stay unresolved with a
    // reason, so unknown names are reported and not bound to somebody.
    base::Result<std::string> answer = a.ExtractRelations(base::Background(), id);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    base::Result<RelationRoster> roster = BuildRelationRoster(pkg.root, id);
    ASSERT_TRUE(roster.ok());
    base::Result<std::vector<LLMSceneRelation>> relations = DecodeSceneRelationExtraction(*answer);
    ASSERT_TRUE(relations.ok());
    ASSERT_EQ(relations->size(), 2u);
    EXPECT_EQ((*relations)[0].from, "PROTAGONIST");
    for (const ObservedRelationOutcome& o : ResolveRelationEndpoints(*roster, *relations)) {
      EXPECT_FALSE(o.resolved) << id;
      EXPECT_FALSE(o.reason.empty());
    }
  }
}

TEST(SceneSample, EverySceneWithoutANetwork) {
  base::ChildRun probe;
  base::ChildSpec probe_spec;
  // A trial run of the same command with a harmless program. Where the system does not allow new
  // namespaces the test is skipped, since a failure would say nothing about the analyzers.
  probe_spec.argv = {"unshare", "-rn", "true"};
  probe_spec.keep_stderr = true;
  base::Error refused = base::RunChild(base::Background(), probe_spec, &probe);
  if (refused) GTEST_SKIP() << "unshare -rn is refused here: " << refused.message() << " " << probe.err;
  base::ChildSpec spec;
  // /proc/self/exe is this test binary, which starts itself again in a new user and network
  // namespace. The DISABLED_ prefix keeps the child's test out of an ordinary run; the flag and
  // the filter together select it here.
  spec.argv = {"unshare", "-rn", std::filesystem::read_symlink("/proc/self/exe").string(),
               "--gtest_also_run_disabled_tests", "--gtest_filter=SceneSampleChild.DISABLED_EveryScene"};
  // The child gets the parent's working directory, so relative paths mean the same in both.
  spec.dir = std::filesystem::current_path().string();
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message() << "\n" << run.out << run.err;
  EXPECT_EQ(run.code, 0);
  // A filter that matches no test also ends with code 0, so renaming the child test could go
  // unnoticed; the summary line proves that one test ran and passed.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

// The sample with one action line of scene 2 reworded, no name added or
// removed.
std::string editedSample() {
  std::string text = sample();
  const std::string line = "A cramped room lit by valves.";
  size_t at = text.find(line);
  // The non-fatal form is needed because the fatal assertions can be used only in functions that
  // return void.
  EXPECT_NE(at, std::string::npos);
  text.replace(at, line.size(), "A narrow room lit by glowing valves.");
  return text;
}

TEST(SceneSample, AStaleEarlierSceneRefusesLaterOnes) {
  ScenePackage pkg;
  pkg.Import(sample());
  auto mock = std::make_shared<mock::MockProvider>();
  // Indexes count from 0, so analyse(3) is scene 4 of the messages. A result is stored only on
  // success, so a refusal leaves the package's analyses as they were.
  auto analyse = [&](size_t i) {
    SceneAnalyzer a = pkg.Analyzer(mock);
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), pkg.scene_ids[i]);
    if (r.ok()) pkg.Store(*r);
    return r;
  };
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(analyse(i).ok());
  // Imports over the same package, which keeps its stored analyses: scenes 1 to 3 now have
  // readings of the old text, and scene 4 has none.
  pkg.Import(editedSample());
  ASSERT_EQ(pkg.scene_ids.size(), 26u);
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg.root);
  ASSERT_TRUE(model.ok());
  // The label is built from the index 1 and reads "scene 2 (INT. ...", so the expected messages
  // below follow the sample's slugline.
  const std::string label2 = SceneLabel(1, model->scenes[1].slugline);
  ASSERT_EQ(label2.rfind("scene 2 (INT. ", 0), 0u);

  // The count starts again from zero, so that zero after the refusal shows that no model call was
  // spent on it.
  mock->ResetCallCount();
  base::Result<SceneAnalysis> refused = analyse(3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(errors::CodeOf(refused.error()), errors::kCodeGeneral);
  // Two scenes are named for different causes: scene 2 because its own text changed, scene 3
  // because it was read with scene 2 as context.
  EXPECT_EQ(refused.error().message(),
            "Analyze: scene 4 cannot be analysed yet: an earlier scene is stale: scene 2 (the scene has been edited "
            "since it was analysed); scene 3 (" +
                label2 +
                " is itself stale, so this scene's context has not caught up). Re-analyse it first, so this scene is "
                "grounded in a current reading");
  EXPECT_EQ(mock->GetCallCount(), 0);

  // Repair runs from front to back. A new reading clears scene 2, but scene 3 still rests on the
  // old one, so its reason changes from a stale predecessor to a re-analysed one.
  ASSERT_TRUE(analyse(1).ok());
  base::Result<StalenessResult> s = SceneStaleness(base::Background(), pkg.root, pkg.prompts);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->scenes[1].reasons.empty());
  EXPECT_EQ(s->scenes[2].reasons, (std::vector<StalenessReason>{std::string(kReasonUpstream)}));
  EXPECT_EQ(s->scenes[2].details, (std::vector<std::string>{label2 + " has been re-analysed since this scene consumed it"}));
  mock->ResetCallCount();
  refused = analyse(3);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("an earlier scene is stale: scene 3 (" + label2 +
                                           " has been re-analysed since this scene consumed it). Re-analyse"),
            std::string::npos)
      << refused.error().message();
  EXPECT_EQ(mock->GetCallCount(), 0);
  // With scene 3 renewed as well, nothing before scene 4 is stale and the same call that was
  // refused twice succeeds.
  ASSERT_TRUE(analyse(2).ok());
  base::Result<SceneAnalysis> now = analyse(3);
  EXPECT_TRUE(now.ok()) << now.error().message();
}

}  // namespace
}  // namespace tools::bot::analyzers
