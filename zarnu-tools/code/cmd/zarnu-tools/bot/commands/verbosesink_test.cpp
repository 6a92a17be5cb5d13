/*
 * Checks the exact wording of the call lines, the level each one is logged at, and what reaches
 * the run statistics. Events are built by hand and passed straight to the sink's callbacks, with a
 * capture writer behind a real logger, so no provider is called. The last test covers the retry
 * notice, which a small provider lets the test fire itself.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

// The level is the threshold under test: "info" drops debug lines, "debug" keeps them. The caller
// keeps its own pointer to the writer to read the output back.
std::shared_ptr<logging::Logger> captureLogger(std::shared_ptr<logging::CaptureWriter> w, const char* level) {
  return logging::New(w, level, "text", "", false, false);
}

// A successful call with values chosen for formatting: served_by contains quotes that must come
// out escaped, no cost is set, and 4321500 microseconds is 4321.5 ms, which rounds to 4.322s.
analyzers::CallEndEvent endEvent() {
  analyzers::CallEndEvent e;
  e.entity_type = "scene";
  e.entity_id = "scene_1";
  e.attempt = 2;
  e.response_bytes = 5120;
  e.finish_reason = "stop";
  e.served_by = "Groq \"fast\"";
  e.usage.prompt_tokens = 1200;
  e.usage.completion_tokens = 340;
  e.duration = std::chrono::microseconds(4321500);
  return e;
}

TEST(VerboseSinkTest, CallEndLinesByteForByte) {
  analyzers::CallEndEvent e = endEvent();
  EXPECT_EQ(callEndLine(e),
            "<- scene scene_1 call end (attempt 2): 5120B response in 4.322s, finish_reason=\"stop\", "
            "tokens=1200+340, reasoning_tokens=0, served_by=\"Groq \\\"fast\\\"\", cost=unpriced");
  // A cost of zero is not the same as no cost: it prints as $0.000000, where the unset cost above
  // printed as unpriced.
  e.usage.cost = 0.0;
  e.usage.completion_tokens_details = providers::CompletionTokensDetails{77};
  EXPECT_EQ(callEndLine(e),
            "<- scene scene_1 call end (attempt 2): 5120B response in 4.322s, finish_reason=\"stop\", "
            "tokens=1200+340, reasoning_tokens=77, served_by=\"Groq \\\"fast\\\"\", cost=$0.000000");
  // The other fields stay filled, which shows that the error alone selects the short form.
  e.err = base::Error::New("upstream 503");
  EXPECT_EQ(callEndLine(e), "<- scene scene_1 call end (attempt 2): FAILED after 4.322s: upstream 503");
}

TEST(VerboseSinkTest, LevelsBodiesAndStatistics) {
  auto w = std::make_shared<logging::CaptureWriter>();
  auto stats = std::make_shared<runStats>();
  std::shared_ptr<analyzers::VerboseSink> sink = buildVerboseSink(captureLogger(w, "info"), stats);
  analyzers::CallStartEvent start;
  start.entity_type = "character";
  start.entity_id = "c1";
  start.attempt = 1;
  start.prompt_id = "character-analysis";
  start.prompt_version = "2.0.0";
  start.system_prompt_bytes = 10;
  start.user_prompt_bytes = 20;
  start.schema_bytes = 30;
  sink->on_call_start(start);
  analyzers::CallEndEvent failed = endEvent();
  failed.err = base::Error::New("timeout");
  // An empty finish reason must not show up in the summary, which lists only stop=1.
  failed.finish_reason = "";
  sink->on_call_end(failed);
  sink->on_call_end(endEvent());
  sink->on_validation({"scene", "scene_1", 1, true, {}, false});
  // At info only the two end lines show.
  std::vector<std::string> lines = w->Writes();
  // The start and validation events went out at debug level and are filtered, leaving the failed
  // call first and the good one second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("FAILED after 4.322s: timeout"), std::string::npos);
  EXPECT_NE(lines[1].find("5120B response in 4.322s"), std::string::npos);
  stats->recordEntityDuration("scene", std::chrono::seconds(1));
  // Tokens of both calls are added, the failed one included: 2 x 1200 = 2400 and 2 x 340 = 680.
  // The call count is 1 although two call ends were recorded, so it is not a count of those
  // events.
  EXPECT_EQ(stats->Summary(),
            "Run summary: 1 calls, 2400 prompt + 680 completion tokens\n  scene: 1 calls, 1s total\n"
            "  finish reasons: stop=1\n");

  auto debug = std::make_shared<logging::CaptureWriter>();
  // The null statistics pointer exercises the sink's guard; a call end must still be logged.
  sink = buildVerboseSink(captureLogger(debug, "debug"), nullptr);
  auto render = std::make_shared<analyzers::PromptRender>();
  render->system_prompt = "SYS";
  render->user_prompt = "USER";
  // The schema text stays empty although schema_bytes is 30, so the start line reports the size
  // while no schema body follows.
  start.full_prompt = render;
  sink->on_call_start(start);
  analyzers::CallEndEvent body = endEvent();
  body.response_body = "{\"a\":1}";
  sink->on_call_end(body);
  // Two default-constructed issues are enough, since the line prints only their number.
  sink->on_validation({"scene", "scene_1", 3, false, {{}, {}}, true});
  std::string text = debug->Text();
  EXPECT_NE(text.find("-> character c1 call start (attempt 1): prompt character-analysis@2.0.0, system=10B user=20B "
                      "schema=30B"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   system prompt:\nSYS"), std::string::npos);
  EXPECT_NE(text.find("   user prompt:\nUSER"), std::string::npos);
  EXPECT_EQ(text.find("   schema:"), std::string::npos) << "an empty schema is left out";
  EXPECT_NE(text.find("   response body:\n{\"a\":1}"), std::string::npos);
  EXPECT_NE(text.find("   scene scene_1 validation (attempt 3): invalid, 2 issue(s), repair=true"), std::string::npos);
}

// A provider that lets the test fire its retry notice.
class retryingProvider : public providers::Provider, public providers::RetryNotifier {
 public:
  base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    return std::string("{}");
  }
  base::Error Close() override { return {}; }
  void SetRetryNotifier(providers::RetryNotifierFunc f) override { notify = std::move(f); }
  // Empty until SetRetryNotifier runs; public so that the test can fire the notice without a real
  // failure or delay.
  providers::RetryNotifierFunc notify;
};

TEST(VerboseSinkTest, RetryNotice) {
  auto w = std::make_shared<logging::CaptureWriter>();
  retryingProvider p;
  announceRetries(p, captureLogger(w, "info"));
  ASSERT_TRUE(p.notify);
  // The 2 and 3 become "retry 2 of 3" and 1500 ms becomes 1.5s.
  p.notify({"openai", 2, 3, std::chrono::milliseconds(1500), base::Error::New("429 rate limited")});
  EXPECT_NE(w->Text().find("Provider call failed, retrying in 1.5s (retry 2 of 3): 429 rate limited"),
            std::string::npos)
      << w->Text();
  EXPECT_EQ(w->Text().find("openai"), std::string::npos) << "the provider name is not printed";
}

}  // namespace
}  // namespace tools::botcmd::commands
