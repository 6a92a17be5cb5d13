// The daemon-first backend over the stand-in daemon and a recording CLI.
#include "zarnu-tui/internal/zarnud/composite.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/domain/domain_testing.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::zarnud {
namespace {

using Calls = std::vector<std::string>;

std::vector<std::string> fallbacks() {
  std::vector<std::string> out;
  for (const std::string& line : activity::History()) {
    if (line.find("zarnud call failed, falling back to CLI") != std::string::npos) out.push_back(line);
  }
  return out;
}

class CompositeTest : public ::testing::Test {
 protected:
  CompositeTest() { activity::Clear(); }
  base::ScopedTempDir home_;
  domain::RecordingBackend cli_;
  base::Context ctx_ = base::Background();
};

TEST_F(CompositeTest, WithoutADaemonTheToolAnswers) {
  CompositeBackend composite(nullptr, &cli_);
  EXPECT_FALSE(composite.AnalyzeScene(ctx_, "/p", "s"));
  EXPECT_EQ(cli_.Calls(), Calls{"AnalyzeScene"});
  EXPECT_TRUE(fallbacks().empty());
  composite.SetAnalysisOptions("mock", "m");
  EXPECT_EQ(cli_.provider, "mock");
  EXPECT_EQ(composite.GetCLIPath(), "/fake/zarnu-tools");
}

TEST_F(CompositeTest, DaemonFirstThenTheTool) {
  FakeDaemon daemon(home_.path());
  auto client = std::make_shared<Client>(daemon.BaseURL(), daemon.token());
  CompositeBackend composite(client, &cli_);

  // A refusal: one warning naming the operation, and the tool runs it.
  daemon.Route("POST /api/analysis/scene", 409, R"({"error":{"code":"ANALYSIS_RUNNING"}})");
  EXPECT_FALSE(composite.AnalyzeScene(ctx_, "/p", "s"));
  EXPECT_EQ(cli_.Calls(), Calls{"AnalyzeScene"});
  ASSERT_EQ(fallbacks().size(), 1u);
  EXPECT_NE(fallbacks()[0].find("op=AnalyzeScene error=\"zarnud /api/analysis/scene returned 409: "), std::string::npos)
      << fallbacks()[0];

  // No analysis on the daemon: the tool's answer comes back.
  daemon.Route("GET /api/dashboard/detail", 200, R"({"analysis":null})");
  cli_.scene_analysis.summary = "from the tool";
  base::Result<domain::SceneAnalysis> a = composite.QuerySceneAnalysis(ctx_, "/p", "scene_7");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->summary, "from the tool");
  EXPECT_NE(fallbacks().back().find("error=\"no analysis available for scene scene_7\""), std::string::npos);

  // The daemon takes the job: no analysis, no error, no tool.
  daemon.Route("POST /api/analysis/character", 202, R"({"job_id":"j"})");
  size_t calls = cli_.Calls().size();
  base::Result<std::optional<domain::CharacterAnalysis>> started = composite.AnalyzeCharacter(ctx_, "/p", "c");
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(started->has_value());
  EXPECT_EQ(cli_.Calls().size(), calls);

  // Both fail: only the tool's error reaches the caller.
  daemon.Route("POST /api/ingest/start", 500, "down");
  cli_.Fail("IngestGraph", base::Error::New("IngestGraph: command failed: exit status 1"));
  EXPECT_EQ(composite.IngestGraph(ctx_, "/p").message(), "IngestGraph: command failed: exit status 1");

  // The tool-only operations never ask the daemon.
  size_t requests = daemon.Requests().size();
  EXPECT_TRUE(composite.QueryGraphSummary(ctx_, "/p").ok());
  EXPECT_FALSE(composite.ParseScreenplay(ctx_, "/in", "/out", nullptr));
  EXPECT_TRUE(composite.QuerySceneIDsByCharacterID(ctx_, "/p", "c").ok());
  EXPECT_TRUE(composite.QuerySceneIDsByLocationID(ctx_, "/p", "l").ok());
  EXPECT_EQ(daemon.Requests().size(), requests);
}

TEST_F(CompositeTest, WithoutTheToolEveryToolCallFails) {
  FakeDaemon daemon(home_.path());
  CompositeBackend composite(std::make_shared<Client>(daemon.BaseURL(), daemon.token()), nullptr);
  EXPECT_EQ(composite.QueryGraphSummary(ctx_, "/p").error().message(), "CLI adapter not available");
  EXPECT_EQ(composite.ParseScreenplay(ctx_, "/in", "/out", nullptr).message(), "CLI adapter not available");
  daemon.Route("POST /api/analysis/scene", 409, "{}");
  EXPECT_TRUE(base::Is(composite.AnalyzeScene(ctx_, "/p", "s"), ErrNoCLIAdapter()));
  daemon.Route("POST /api/analysis/scene", 202, "{}");
  EXPECT_FALSE(composite.AnalyzeScene(ctx_, "/p", "s"));
  EXPECT_EQ(composite.GetCLIPath(), "");
  composite.SetAnalysisOptions("mock", "");
  EXPECT_TRUE(base::Is(composite.QueryScenes(ctx_, "/p").error(), cli::ErrRetiredQuery()));
}

}  // namespace
}  // namespace tui::zarnud
