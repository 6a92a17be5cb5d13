/*
 * Tests the token reader, the event stream and the whole provider, from the inside out. The stream
 * tests feed text directly to CodexStream, while the provider tests talk to a StandIn server that
 * answers with queued replies and records requests. Events are built by ev, and kItem followed by
 * kDone is the shortest successful response used here: arguments first, then completion with
 * usage. Retries don't wait, because client replaces the sleeper.
 */
#include "zarnu-tools/code/src/bot/providers/codex.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

using std::chrono::milliseconds;

// Only the middle part is ever decoded, so fixed text serves for the other two.
std::string token(const std::string& payload) { return "h." + base::Base64URLEncode(payload) + ".sig"; }

const std::string kToken = token(R"({"https://api.openai.com/auth":{"chatgpt_account_id":"acct-9"}})");
// The entity_type gives the function its name, "Project", and is absent from the parameters
// expected in the golden request below.
constexpr const char* kSchema = R"({"entity_type":"Project","type":"object","properties":{"a":{"type":"string"}}})";

// An empty name or empty data leaves out that line, and the final newline is the blank line that
// closes the event: ev("error", "x") gives "event: error", "data: x" and an empty line.
std::string ev(const std::string& name, const std::string& data) {
  return (name.empty() ? "" : "event: " + name + "\n") + (data.empty() ? "" : "data: " + data + "\n") + "\n";
}

// Has no event line, so the type must come from the data. The arguments are JSON inside a JSON
// string and unescape to {"a":"x"}.
const std::string kItem =
    ev("", R"({"type":"response.output_item.done","item":{"type":"function_call","arguments":"{\"a\":\"x\"}"}})");
// The reverse of kItem: the data has no type, so the event line must supply it.
const std::string kDone = ev(
    "response.completed",
    R"({"response":{"status":"completed","usage":{"input_tokens":4,"output_tokens":6,"total_tokens":10,"output_tokens_details":{"reasoning_tokens":2}}}})");

TEST(CodexTest, AccountID) {
  EXPECT_EQ(*CodexAccountID(kToken), "acct-9");
  EXPECT_EQ(CodexAccountID("a.b").error().message(), "invalid codex token");
  EXPECT_EQ(CodexAccountID("a.@@.c").error().message(), "invalid codex token payload");
  EXPECT_EQ(CodexAccountID(token(R"({"sub":"x"})")).error().message(), "codex token has no account ID");
}

TEST(CodexTest, StreamTable) {
  struct Case {
    const char* name;
    std::string stream;
    const char* args;   // the answer, or empty for a failure
    const char* error;  // the failure's text
    const char* finish;
  };
  // Besides plain success, these cover the rules that are easy to break: the last arguments win,
  // either source can name the event, data lines are joined, and the [DONE] marker doesn't
  // complete a response. The incomplete case expects a finish reason although it fails.
  const Case cases[] = {
      {"item then completed", kItem + kDone, R"({"a":"x"})", "", "completed"},
      {"later arguments win",
       ev("", R"({"type":"response.function_call_arguments.done","arguments":"{\"a\":1}"})") + kItem + kDone,
       R"({"a":"x"})", "", "completed"},
      {"type from event line", ev("response.function_call_arguments.done", R"({"arguments":"[1]"})") + kDone, "[1]", "",
       "completed"},
      {"message only",
       ev("", R"({"type":"response.output_item.done","item":{"type":"message","content":[{"text":"I say \"no\""}]}})") +
           kDone,
       "", "codex response completed without function arguments; it returned: message \"I say \\\"no\\\"\"",
       "completed"},
      {"incomplete",
       ev("response.incomplete",
          R"({"response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})"),
       "", "codex response failed", "max_output_tokens"},
      {"done ignored, no end", "data: [DONE]\n\n", "", "codex SSE ended without response completion", ""},
      {"terminal name without data", kItem + "event: response.completed\n\n", "",
       "codex response completed without function arguments", ""},
      {"multi-line data",
       "data: {\"type\":\"response.function_call_arguments.done\",\ndata: \"arguments\":\"{}\"}\n\n" + kDone, "{}", "",
       "completed"},
      {"error event", ev("error", R"({"message":"x"})"), "", "codex SSE error", ""},
      {"bad arguments", ev("", R"({"type":"response.function_call_arguments.done","arguments":"{"})"), "",
       "invalid codex function arguments", ""},
      {"bad event", "data: {nope\n\n", "", "invalid codex SSE event", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cuts each stream at three places: an empty first piece, a split in the middle, and the last
    // byte on its own. For most streams that byte is the newline that closes the final event, so
    // completion depends on state kept between calls.
    for (size_t cut : {size_t(0), c.stream.size() / 2, c.stream.size() - 1}) {
      CodexStream s("");
      base::Error err = s.Feed(c.stream.substr(0, cut));
      // An error ends the stream, so the second piece is fed only after a clean first one.
      if (!err) err = s.Feed(c.stream.substr(cut));
      base::Result<std::string> r = err ? base::Result<std::string>(err) : s.Finish();
      if (c.args[0] != '\0') {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, c.args);
        // Holds for each success case because they all end with kDone, which reports 2 reasoning
        // tokens.
        EXPECT_EQ(s.usage().ReasoningTokens(), 2);
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
      }
      EXPECT_EQ(s.finish_reason(), c.finish);
    }
  }
}

// Builds a provider aimed at the given server. The notifier keeps the notices pointer, so the
// vector must outlive the provider's calls.
std::shared_ptr<OpenAICodexProvider> client(const StandIn& s, std::vector<RetryNotice>* notices) {
  ProviderConfig c;
  c.api_key = kToken;
  c.model = "codex-m";
  c.base_url = s.URL("/backend/codex/responses");
  auto p = OpenAICodexProvider::New(c, std::chrono::seconds(20));
  // An ASSERT can't be used in a function that returns a value, so a failed New is only recorded
  // here.
  EXPECT_TRUE(p.ok());
  (*p)->executor().SetSleeper([](const base::Context&, milliseconds) { return base::Error(); });
  (*p)->SetRetryNotifier([notices](const RetryNotice& n) { notices->push_back(n); });
  return *p;
}

// Checks one successful call byte for byte, then the error code, status and number of requests of
// several failures, and last the refusal of an empty schema.
TEST(CodexTest, GoldenRequestAndFailures) {
  StandIn s;
  s.Push(StandIn::Events({kItem, kDone}));
  std::vector<RetryNotice> notices;
  auto p = client(s, &notices);
  CallOutcome seen;
  base::Result<std::string> r =
      p->CallObserved(base::Background(), "sys", "user", kSchema, [&](const CallOutcome& o) { seen = o; });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, R"({"a":"x"})");
  EXPECT_EQ(seen.usage.total_tokens, 10);
  EXPECT_EQ(seen.finish_reason, "completed");
  const StandIn::Recorded req = s.Requests()[0];
  // Member order counts in this comparison. The strict form of the schema adds
  // "additionalProperties" and lists "a" as required, neither of which kSchema contains.
  EXPECT_EQ(req.body,
            R"({"model":"codex-m","store":false,"stream":true,"instructions":"sys","input":[{"role":"user","content":)"
            R"([{"type":"input_text","text":"user"}]}],"tool_choice":"auto","parallel_tool_calls":true,"tools":)"
            R"([{"type":"function","name":"Project","description":"Return the structured Project result as the )"
            R"(function arguments.","parameters":{"additionalProperties":false,"properties":{"a":{"type":"string"}},)"
            R"("required":["a"],"type":"object"},"strict":true}]})");
  EXPECT_EQ(req.Header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(req.Header("chatgpt-account-id"), "acct-9");
  EXPECT_EQ(req.Header("originator"), "zarnu");
  EXPECT_EQ(req.Header("OpenAI-Beta"), "responses=experimental");
  EXPECT_EQ(req.Header("Accept"), "text/event-stream");
  EXPECT_EQ(req.Header("User-Agent"), std::string("zarnu/") + kToolVersion);

  struct Case {
    const char* name;
    std::vector<StandIn::Reply> replies;
    int code;
    int status;
    int attempts;
    const char* message;
  };
  StandIn::Reply echo = StandIn::JSON(401, "");
  // The reply repeats the request headers, bearer token included, so the error text must show the
  // mask in place of the token.
  echo.echo_headers = true;
  // The 503 case queues four replies because the default policy makes three retries after the
  // first request. The 401 and the broken stream are expected to end after one.
  const Case cases[] = {
      {"401",
       {StandIn::JSON(401, R"({"detail":"expired"})")},
       3001,
       401,
       1,
       "OpenAI Codex API returned status 401: message=expired"},
      {"503", std::vector<StandIn::Reply>(4, StandIn::JSON(503, "")), 3001, 503, 4,
       "OpenAI Codex API returned status 503"},
      {"echo masked", {echo}, 3001, 401, 1, "[REDACTED]"},
      {"incomplete stream",
       {StandIn::Events({kItem})},
       3002,
       0,
       1,
       "invalid JSON response from OpenAI Codex API: codex SSE ended without response completion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn t;
    for (const StandIn::Reply& reply : c.replies) t.Push(reply);
    std::vector<RetryNotice> n;
    auto q = client(t, &n);
    base::Result<std::string> got = q->Call(base::Background(), "sys", "user", kSchema);
    ASSERT_FALSE(got.ok());
    // The last error in the chain is the attempt's own. The outer one has the call-failed code in
    // each case and couldn't tell a malformed stream from a refused request.
    EXPECT_EQ(errors::BotErrorChain(got.error()).back()->code, c.code);
    EXPECT_EQ(retry::StatusOf(got.error()), c.status);
    EXPECT_EQ(static_cast<int>(t.Requests().size()), c.attempts);
    EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
    // No failure text may contain the credential, whichever path produced it.
    EXPECT_EQ(got.error().message().find(kToken), std::string::npos);
  }
  // The provider refuses before sending a request, so no reply is queued, yet the observer must
  // still be called once.
  int observed = 0;
  base::Result<std::string> none =
      p->CallObserved(base::Background(), "sys", "user", "", [&](const CallOutcome&) { ++observed; });
  EXPECT_EQ(none.error().message(), "OpenAI Codex response schema is required");
  EXPECT_EQ(observed, 1);
}

}  // namespace
}  // namespace tools::bot::providers
