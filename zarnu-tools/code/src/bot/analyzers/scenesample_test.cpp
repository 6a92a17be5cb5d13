// The repository's sample screenplay analysed scene by scene with the mock,
// in a child process without a network (scenesample_main), and the refusal
// of a scene while an earlier one is stale after an edit.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/child.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

using testing::ScenePackage;

std::string sample() { return parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain")); }

TEST(SceneSample, EverySceneWithoutANetwork) {
  base::ChildRun probe;
  base::ChildSpec probe_spec;
  probe_spec.argv = {"unshare", "-rn", "true"};
  probe_spec.keep_stderr = true;
  base::Error refused = base::RunChild(base::Background(), probe_spec, &probe);
  if (refused) GTEST_SKIP() << "unshare -rn is refused here: " << refused.message() << " " << probe.err;
  base::ChildSpec spec;
  spec.argv = {"unshare", "-rn", SCENE_SAMPLE_BINARY};
  spec.dir = std::filesystem::current_path().string();
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message() << "\n" << run.out << run.err;
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

// The sample with one action line of scene 2 reworded, no name added or
// removed.
std::string editedSample() {
  std::string text = sample();
  const std::string line = "A cramped room lit by valves.";
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos);
  text.replace(at, line.size(), "A narrow room lit by glowing valves.");
  return text;
}

TEST(SceneSample, AStaleEarlierSceneRefusesLaterOnes) {
  ScenePackage pkg;
  pkg.Import(sample());
  auto mock = std::make_shared<mock::MockProvider>();
  auto analyse = [&](size_t i) {
    SceneAnalyzer a = pkg.Analyzer(mock);
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), pkg.scene_ids[i]);
    if (r.ok()) pkg.Store(*r);
    return r;
  };
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(analyse(i).ok());
  pkg.Import(editedSample());
  ASSERT_EQ(pkg.scene_ids.size(), 26u);
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg.root);
  ASSERT_TRUE(model.ok());
  const std::string label2 = SceneLabel(1, model->scenes[1].slugline);
  ASSERT_EQ(label2.rfind("scene 2 (INT. ", 0), 0u);

  mock->ResetCallCount();
  base::Result<SceneAnalysis> refused = analyse(3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(errors::CodeOf(refused.error()), errors::kCodeGeneral);
  EXPECT_EQ(refused.error().message(),
            "Analyze: scene 4 cannot be analysed yet: an earlier scene is stale: scene 2 (the scene has been edited "
            "since it was analysed); scene 3 (" +
                label2 +
                " is itself stale, so this scene's context has not caught up). Re-analyse it first, so this scene is "
                "grounded in a current reading");
  EXPECT_EQ(mock->GetCallCount(), 0);

  ASSERT_TRUE(analyse(1).ok());
  base::Result<StalenessResult> s = SceneStaleness(base::Background(), pkg.root, pkg.prompts);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->scenes[1].reasons.empty());
  EXPECT_EQ(s->scenes[2].reasons, (std::vector<StalenessReason>{std::string(kReasonUpstream)}));
  EXPECT_EQ(s->scenes[2].details,
            (std::vector<std::string>{label2 + " has been re-analysed since this scene consumed it"}));
  mock->ResetCallCount();
  refused = analyse(3);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("an earlier scene is stale: scene 3 (" + label2 +
                                           " has been re-analysed since this scene consumed it). Re-analyse"),
            std::string::npos)
      << refused.error().message();
  EXPECT_EQ(mock->GetCallCount(), 0);
  ASSERT_TRUE(analyse(2).ok());
  base::Result<SceneAnalysis> now = analyse(3);
  EXPECT_TRUE(now.ok()) << now.error().message();
}

}  // namespace
}  // namespace tools::bot::analyzers
