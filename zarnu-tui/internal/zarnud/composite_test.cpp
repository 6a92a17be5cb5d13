// The daemon-first backend over the stand-in daemon and a recording CLI.
#include "zarnu-tui/internal/zarnud/composite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/domain/domain_testing.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::zarnud {
namespace {

using Calls = std::vector<std::string>;

// Picks the fallback warnings out of the activity history, in history order. The match is on the
// warning's exact wording, so a change of that wording breaks the tests that count one line, and
// makes those that expect an empty list pass without checking anything.
std::vector<std::string> fallbacks() {
  std::vector<std::string> out;
  for (const std::string& line : activity::History()) {
    if (line.find("zarnud call failed, falling back to CLI") != std::string::npos) out.push_back(line);
  }
  return out;
}

class CompositeTest : public ::testing::Test {
 protected:
  // The activity history is shared by the whole process, so it is emptied before each test;
  // otherwise warnings logged by an earlier test would be counted by fallbacks().
  CompositeTest() { activity::Clear(); }
  base::ScopedTempDir home_;
  domain::RecordingBackend cli_;
  base::Context ctx_ = base::Background();
};

TEST_F(CompositeTest, WithoutADaemonTheToolAnswers) {
  // With a null client there is no daemon call that could fail, so the tool runs without a
  // warning.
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
  // An Error tests true when it holds a failure, so EXPECT_FALSE asserts success: the 409 shows in
  // the warning but does not reach the caller.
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
  // The warning of the refused scene analysis is still in the history, so the newest line is read
  // with back().
  EXPECT_NE(fallbacks().back().find("error=\"no analysis available for scene scene_7\""), std::string::npos);

  // The daemon takes the job: no analysis, no error, no tool.
  daemon.Route("POST /api/analysis/character", 202, R"({"job_id":"j"})");
  // The steps above have already recorded tool calls, so the count is taken here and compared
  // afterwards.
  size_t calls = cli_.Calls().size();
  base::Result<std::optional<domain::CharacterAnalysis>> started = composite.AnalyzeCharacter(ctx_, "/p", "c");
  ASSERT_TRUE(started.ok());
  // A successful result around an empty optional means "started, nothing to show yet", which is
  // distinct from both an error and a finished analysis.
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

// A daemon call that its own context ends (the quit, while the daemon holds
// the read or the start) is no failure of zarnud: it gives the context's
// error, with no warning and no tool run. One that zarnud fails (nothing
// listening, the client's own time-out) still falls back.
TEST_F(CompositeTest, OnlyAFailureOfZarnudFallsBack) {
  FakeDaemon daemon(home_.path());
  const int kHeld = 60000;  // longer than any case waits
  // Both held replies would be successes, so a case that ends in a fallback or a cancellation was
  // not decided by the reply itself.
  daemon.Route("GET /api/dashboard/detail", 200, R"({"analysis":{"summary":"late"}})", kHeld);
  daemon.Route("POST /api/analysis/all", 202, R"({"job_id":"j"})", kHeld);
  cli_.character_analysis.summary = "from the tool";
  // The first two end the caller's own context; the last two leave it live and make the call to
  // zarnud fail.
  enum class End { kBefore, kWhileHeld, kRefused, kClientTimeout };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"cancelled before the call", End::kBefore},
      {"cancelled while the daemon holds it", End::kWhileHeld},
      {"nothing listening", End::kRefused},
      {"the client's own time-out", End::kClientTimeout},
  };
  struct Op {
    const char* name;
    const char* request;  // the path the daemon sees
    // Reduces both kinds of return, a Result and a plain Error, to one Error so that the loop
    // below can treat the operations alike.
    std::function<base::Error(CompositeBackend&, const base::Context&)> call;
  };
  const Op ops[] = {
      {"QueryCharacterAnalysis", "/api/dashboard/detail",
       [](CompositeBackend& c, const base::Context& ctx) {
         base::Result<domain::CharacterAnalysis> r = c.QueryCharacterAnalysis(ctx, "/p", "c1");
         return r.ok() ? base::Error() : r.error();
       }},
      {"AnalyzeAllScenes", "/api/analysis/all",
       [](CompositeBackend& c, const base::Context& ctx) { return c.AnalyzeAllScenes(ctx, "/p"); }},
  };
  for (const Op& op : ops) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      // Cleared for each of the eight runs, so that one warning means one from this run. The
      // tool's call list keeps growing, hence the relative count on the next line.
      activity::Clear();
      const size_t calls = cli_.Calls().size();
      const bool zarnud_fails = c.end == End::kRefused || c.end == End::kClientTimeout;
      std::string url = daemon.BaseURL();
      if (c.end == End::kRefused) url = "http://127.0.0.1:9";
      // 200 ms against a reply held for 60000 ms: the client gives up first, while the context is
      // still live.
      const auto timeout = c.end == End::kClientTimeout ? std::chrono::milliseconds(200) : Client::kTimeout;
      CompositeBackend composite(std::make_shared<Client>(url, daemon.token(), timeout), &cli_);
      auto [ctx, cancel] = base::WithCancel(base::Background());
      if (c.end == End::kBefore) cancel();
      const size_t requests = daemon.Requests().size();
      std::thread quit;
      if (c.end == End::kWhileHeld) {
        // The copy of cancel is needed because C++17 does not let a lambda capture a structured
        // binding directly. The other captures are references to locals, which holds because the
        // thread is joined within the same iteration.
        quit = std::thread([&, cancel = cancel] {
          const auto bound = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
          // Waits until the daemon has recorded a new request, so that the cancellation meets a
          // call in flight and not one that has yet to start. If none arrives the bound ends the
          // wait, and cancel still runs, so the call below is released.
          while (daemon.Requests().size() == requests && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          cancel();
        });
      }
      const base::Error err = op.call(composite, ctx);
      // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
      // thread that is still joinable terminates the process.
      if (quit.joinable()) quit.join();
      if (c.end == End::kWhileHeld) {
        // Shows that the request reached the daemon; without it this case could pass as a second
        // "cancelled before the call".
        ASSERT_GT(daemon.Requests().size(), requests);
        EXPECT_EQ(daemon.Requests().back().path, op.request);
      }
      if (zarnud_fails) {
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(cli_.Calls().size(), calls + 1);
        ASSERT_EQ(fallbacks().size(), 1u);
        EXPECT_NE(fallbacks()[0].find(std::string("op=") + op.name), std::string::npos) << fallbacks()[0];
      } else {
        EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.message();
        EXPECT_EQ(err.message(), "context canceled") << "the context's error, as the tool gives it";
        EXPECT_EQ(cli_.Calls().size(), calls) << "no tool run";
        EXPECT_TRUE(fallbacks().empty());
        // Wider than fallbacks(): no history line may mention zarnud at all, whatever its wording.
        for (const std::string& line : activity::History()) {
          EXPECT_EQ(line.find("zarnud"), std::string::npos) << line;
        }
      }
    }
  }
}

TEST_F(CompositeTest, WithoutTheToolEveryToolCallFails) {
  FakeDaemon daemon(home_.path());
  CompositeBackend composite(std::make_shared<Client>(daemon.BaseURL(), daemon.token()), nullptr);
  EXPECT_EQ(composite.QueryGraphSummary(ctx_, "/p").error().message(), "CLI adapter not available");
  EXPECT_EQ(composite.ParseScreenplay(ctx_, "/in", "/out", nullptr).message(), "CLI adapter not available");
  // The refusal sends the call on to the tool, which is null here, so the caller gets the adapter
  // error and not the 409.
  daemon.Route("POST /api/analysis/scene", 409, "{}");
  EXPECT_TRUE(base::Is(composite.AnalyzeScene(ctx_, "/p", "s"), ErrNoCLIAdapter()));
  // The same route now accepts the job, and the missing tool no longer matters because the
  // daemon's answer is enough.
  daemon.Route("POST /api/analysis/scene", 202, "{}");
  EXPECT_FALSE(composite.AnalyzeScene(ctx_, "/p", "s"));
  EXPECT_EQ(composite.GetCLIPath(), "");
  // Has no result to check; the point is that a null tool is tolerated.
  composite.SetAnalysisOptions("mock", "");
  // A retired query gives its own error even without a tool, not the missing-adapter one.
  EXPECT_TRUE(base::Is(composite.QueryScenes(ctx_, "/p").error(), cli::ErrRetiredQuery()));
}

}  // namespace
}  // namespace tui::zarnud
