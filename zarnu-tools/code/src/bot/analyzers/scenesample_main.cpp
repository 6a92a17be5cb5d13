// The child of the sample test: the repository's sample screenplay analysed
// scene by scene with the mock's canned answers, run by the test in a new
// network namespace so that nothing can reach a network.
#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/binding.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/relations.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::bot::analyzers {
namespace {

using testing::ScenePackage;

// Analyses a whole screenplay in order, storing each record before the next scene is run, and then
// checks the package as a whole. The stored records must come out analysed, not stale and bound as
// current. The reviews are then checked by position, since the opening, middle and closing scenes
// are treated differently. Last, relations are extracted for each scene and resolved against its
// roster. The later checks depend on the loop at the start having stored every scene.
std::string sample() { return parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain")); }

constexpr char kMiddleReason[] =
    "a middle scene carries no story-position milestone; where a change sits in the story is settled in character "
    "analysis, after every scene";

// Every scene analysed in order with the mock's canned
// answers and stored as the analysis commands store it.
TEST(SceneSampleChild, EveryScene) {
  ScenePackage pkg;
  pkg.Import(sample());
  // Tied to the sample's text: adding or removing a scene changes this count, the one further down
  // and the scene 25 expected below.
  ASSERT_EQ(pkg.scene_ids.size(), 26u);
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer a = pkg.Analyzer(mock);
  std::vector<SceneAnalysis> records;
  for (const std::string& id : pkg.scene_ids) {
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), id);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().message();
    // Must precede the next Analyze, which refuses a scene whose earlier scenes are stale.
    pkg.Store(*r);
    records.push_back(*r);
  }
  base::Result<StalenessResult> staleness = SceneStaleness(base::Background(), pkg.root, pkg.prompts);
  ASSERT_TRUE(staleness.ok()) << staleness.error().message();
  for (const SceneState& s : staleness->scenes) {
    EXPECT_TRUE(s.analyzed) << s.scene_id;
    // The streamed text is evaluated only when the check fails, so details is not indexed for a
    // scene without reasons.
    EXPECT_TRUE(s.reasons.empty()) << s.scene_id << ": " << s.details[0];
  }
  base::Result<PackageBindingReport> binding = EvaluatePackageBinding(pkg.root);
  ASSERT_TRUE(binding.ok());
  ASSERT_EQ(binding->scenes.size(), 26u);
  for (const BindingVerdict& v : binding->scenes) EXPECT_EQ(v.state, "current") << v.entity_id;

  // The opening scene keeps its midpoint; every later scene loses it.
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<ResponseReview> milestones;
    for (const ResponseReview& v : records[i].response_review) {
      // A record's reviews also cover names and closure, so the milestone ones are picked out by
      // field.
      if (v.field.find(".milestone_type") != std::string::npos) milestones.push_back(v);
    }
    if (i == 0) {
      EXPECT_TRUE(milestones.empty());
      EXPECT_NE(records[0].llm_response.find(R"("milestone_type":"midpoint")"), std::string::npos);
      continue;
    }
    ASSERT_EQ(milestones.size(), 1u);
    EXPECT_EQ(milestones[0].field, "arc_moments[0].milestone_type");
    EXPECT_EQ(milestones[0].written, "midpoint");
    // With 26 records, indexes 1 to 24 get the middle reason; at 25 the test 26 < 26 is false and
    // the closing reason is expected.
    EXPECT_EQ(milestones[0].reason,
              i + 1 < records.size() ? kMiddleReason : "the closing scene is not the story's midpoint");
  }
  // The closing scene: one change and PROTAGONIST's want, both unanswered.
  PromptRender render;
  std::string slugline;
  // Rendered after the earlier scenes are stored, because the threads are drawn from their
  // analyses.
  ASSERT_FALSE(a.RenderPrompt(base::Background(), pkg.scene_ids.back(), &slugline, &render));
  ASSERT_EQ(render.closure_threads.size(), 2u);
  EXPECT_EQ(render.closure_threads[0]->label, "H1");
  EXPECT_EQ(render.closure_threads[0]->text.rfind("PROTAGONIST changes, revelation: ", 0), 0u);
  EXPECT_NE(render.closure_threads[0]->text.find("(scene 1)"), std::string::npos);
  EXPECT_EQ(render.closure_threads[1]->text.rfind("PROTAGONIST wants ", 0), 0u);
  // Scene 25 in the text is index 24, the last scene before the closing one.
  EXPECT_NE(render.closure_threads[1]->text.find("(scene 25)"), std::string::npos);
  std::vector<std::string> closure;
  for (const ResponseReview& v : records.back().response_review) {
    // An exact match on the field leaves out reviews of single entries, which are named like
    // closure[1].
    if (v.field == "closure") closure.push_back(v.written + "|" + v.outcome);
  }
  EXPECT_EQ(closure, (std::vector<std::string>{
                         "H1 " + render.closure_threads[0]->text + "|missing",
                         "H2 " + render.closure_threads[1]->text + "|missing",
                     }));
  // The mock's relations name nobody the package knows.
  for (const std::string& id : pkg.scene_ids) {
    base::Result<std::string> answer = a.ExtractRelations(base::Background(), id);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    base::Result<RelationRoster> roster = BuildRelationRoster(pkg.root, id);
    ASSERT_TRUE(roster.ok());
    base::Result<std::vector<LLMSceneRelation>> relations = DecodeSceneRelationExtraction(*answer);
    ASSERT_TRUE(relations.ok());
    ASSERT_EQ(relations->size(), 2u);
    EXPECT_EQ((*relations)[0].from, "PROTAGONIST");
    // An endpoint that cannot be matched is reported as an unresolved outcome with a reason, not
    // as an error.
    for (const ObservedRelationOutcome& o : ResolveRelationEndpoints(*roster, *relations)) {
      EXPECT_FALSE(o.resolved) << id;
      EXPECT_FALSE(o.reason.empty());
    }
  }
}

}  // namespace
}  // namespace tools::bot::analyzers

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The result becomes the exit status, non-zero on failure, which is how the process that started
  // this child can tell.
  return RUN_ALL_TESTS();
}
