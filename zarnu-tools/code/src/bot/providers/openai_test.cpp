#include "zarnu-tools/code/src/bot/providers/openai.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/providers/stream.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

using std::chrono::milliseconds;

// Sent as the API key by config; the failure tests search error messages for it, so it must be a
// string that no message would hold by chance.
constexpr const char* kKey = "sk-planted-secret-4711";
constexpr const char* kSchema = R"({"type":"object","properties":{"a":{"type":"string"}}})";

// A port on 127.0.0.1 with nothing listening.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is zero from addr{}, so the kernel picks a free one, and getsockname reads it back.
  // Nothing ever listens on it, so a connection after the close is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The 200 ms idle limit is far below the 20 s time-out, so a silent stream fails as a stall and
// not as a timed-out exchange.
OpenAICompatConfig config(const StandIn& s, std::string name, bool stream) {
  OpenAICompatConfig c;
  c.name = std::move(name);
  c.base_url = s.URL("/v1/chat/completions");
  c.api_key = kKey;
  c.model = "m1";
  c.timeout = std::chrono::seconds(20);
  if (stream) c.stream_idle_timeout = milliseconds(200);
  return c;
}

// A client whose retry waits are skipped and counted.
struct Client {
  std::shared_ptr<OpenAICompatProvider> p;
  std::vector<RetryNotice> notices;
  // The notifier captures this, so a Client must stay at its address while its provider is in use;
  // copying or moving one would leave the notices going to the old object.
  explicit Client(OpenAICompatConfig c) : p(std::make_shared<OpenAICompatProvider>(std::move(c))) {
    p->executor().SetRandom([] { return 0.0; });
    // Returning no error means the wait ended normally, so the next try starts at once.
    p->executor().SetSleeper([](const base::Context&, milliseconds) { return base::Error(); });
    p->SetRetryNotifier([this](const RetryNotice& n) { notices.push_back(n); });
  }
};

// The code of the attempt's own error: the innermost coded error.
int attemptCode(const base::Error& err) {
  // Complete wraps the attempt's error in a 3001 of its own, so the outermost code would say
  // little: a 429 shows 3001 outside and 2999 inside. An error without any coded link gives 0.
  std::vector<const errors::BotError*> chain = errors::BotErrorChain(err);
  return chain.empty() ? 0 : chain.back()->code;
}

std::string chatEvent(const std::string& json) { return "data: " + json + "\n\n"; }

// Each row scripts one kind of failure and states how it must surface: the attempt's own code, the
// HTTP status (0 when none applies), the number of requests, the failure class and a part of the
// message. A row with 4 attempts is a retried failure, one with 1 is final.
TEST(OpenAICompatTest, FailureTable) {
  struct Case {
    const char* name;
    const char* provider;
    bool stream;
    std::function<void(StandIn&)> script;
    int code;
    int status;
    int attempts;
    const char* cls;
    const char* message;
  };
  // Queues n replies made afresh. Rows that expect retries queue four, one for each request the
  // executor can make.
  auto times = [](int n, std::function<StandIn::Reply()> make) {
    return [n, make](StandIn& s) {
      for (int i = 0; i < n; ++i) s.Push(make());
    };
  };
  // The body is cut inside the JSON and the connection closed, so the read has to fail; the head
  // with status 200 has already arrived by then.
  auto earlyClose = [] {
    StandIn::Reply r = StandIn::JSON(200, R"({"choices":[)");
    r.close_early = true;
    return r;
  };
  // The stream sends one delta and then stays silent for 2000 ms, ten times the idle limit, so the
  // watchdog must fire.
  auto stall = [] {
    StandIn::Reply r = StandIn::Events({chatEvent(R"({"choices":[{"index":0,"delta":{"content":"{"}}]})")});
    r.hold = milliseconds(2000);
    return r;
  };
  auto status = [](int code, std::string body) { return [code, body] { return StandIn::JSON(code, body); }; };
  // The Retry-After of 7 would slow the row down by seconds per retry if the client's sleeper were
  // not replaced.
  auto rateLimited = [] {
    StandIn::Reply r = StandIn::JSON(429, R"({"error":{"code":429,"message":"slow down"}})");
    r.headers = {{"Retry-After", "7"}, {"x-request-id", "req-1"}};
    return r;
  };
  const Case cases[] = {
      {"early close", "openai", false, times(4, earlyClose), 3001, 0, 4, "", "failed to read response: unexpected EOF"},
      {"early close stream", "openai", true,
       times(4,
             [] {
               StandIn::Reply r = StandIn::Events({chatEvent(R"({"choices":[]})")});
               r.close_early = true;
               return r;
             }),
       3001, 0, 4, "", "failed to read response stream: unexpected EOF"},
      {"stall", "openai", true, times(4, stall), 3001, 0, 4, "",
       "openai stalled: no data for 200ms (model m1); the provider accepted the request and stopped responding"},
      // A redirect is the answer: the key is never re-sent elsewhere.
      {"302 not followed", "openai", false,
       times(1,
             [] {
               StandIn::Reply r = StandIn::JSON(302, "");
               r.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
               return r;
             }),
       3001, 302, 1, "", "openai API returned status 302"},
      {"400", "openai", false, times(1, status(400, R"({"error":{"code":"bad","message":"no"}})")), 2999, 400, 1, "",
       "openai API bad request returned status 400: code=bad message=no"},
      {"401", "openai", true, times(1, status(401, R"({"message":"who are you"})")), 2999, 401, 1, "auth",
       "openai API bad request returned status 401: message=who are you"},
      {"404 openrouter", "openrouter", true,
       times(1, status(404, R"({"error":{"code":404,"message":"No allowed providers are available"}})")), 2999, 404, 1,
       "",
       "openrouter API bad request returned status 404: no allowed provider supports structured output for m1; the "
       "OpenRouter account's allowed providers must include one that does: code=404 message=No allowed providers "
       "are available"},
      {"429", "openai", true, times(4, rateLimited), 2999, 429, 4, "rate_limited",
       "openai API call failed after retries: openai API bad request returned status 429: code=429 message=slow "
       "down"},
      {"503", "openai", false, times(4, status(503, R"({"detail":"down"})")), 3001, 503, 4, "provider_unavailable",
       "openai API returned status 503: message=down"},
      {"529", "openai", true, times(4, status(529, "overloaded")), 3001, 529, 4, "provider_unavailable",
       "openai API returned status 529"},
      // The reader's text ("jsonx: unexpected input at byte offset 0") has no
      // malformed-answer phrase, so a page that is not JSON is tried again.
      {"non-JSON", "openai", false, times(4, status(200, "<html>hi</html>")), 3001, 0, 4, "",
       "failed to parse response: jsonx: unexpected input at byte offset 0"},
      {"no choices", "openai", false, times(4, status(200, R"({"choices":[]})")), 3001, 0, 4, "",
       "openai returned no choices"},
      {"two truncations", "openai", false,
       [](StandIn& s) {
         // The two answers use 50 and 60 tokens, and the message must quote 60: it describes the
         // last completion, not the sum of 110 that an observer would get.
         s.Push(StandIn::JSON(200, StandIn::ChatBody("{", "length", 50)));
         s.Push(StandIn::JSON(200, StandIn::ChatBody("{", "length", 60)));
       },
       3011, 0, 2, "",
       "openai response truncated: finish_reason=length at no max_tokens sent (the server's own limit) (used all 60 "
       "completion tokens)"},
      {"stream error", "openai", true,
       times(4, [] { return StandIn::Events({chatEvent(R"({"error":{"code":"server_error","message":"boom"}})")}); }),
       3001, 0, 4, "", "openai reported an error mid-stream (code \"server_error\"): boom"},
      {"no [DONE]", "openai", true,
       times(4, [] { return StandIn::Events({chatEvent(R"({"choices":[{"index":0,"delta":{"content":"{}"}}]})")}); }),
       3001, 0, 4, "", "openai stream ended before [DONE]; the response is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    c.script(s);
    Client client(config(s, c.provider, c.stream));
    base::Result<std::string> r = client.p->Call(base::Background(), "sys", "user", kSchema);
    ASSERT_FALSE(r.ok()) << *r;
    const base::Error& err = r.error();
    EXPECT_EQ(attemptCode(err), c.code);
    EXPECT_EQ(retry::StatusOf(err), c.status);
    EXPECT_EQ(static_cast<int>(s.Requests().size()), c.attempts);
    // Four attempts give three notices, one before each retry. The truncation row makes two
    // requests with no notice, because CallObserved repeats that call itself and the executor sees
    // two successes.
    EXPECT_EQ(static_cast<int>(client.notices.size()), c.code == 3011 ? 0 : c.attempts - 1);
    EXPECT_EQ(retry::FailureClass(err), c.cls);
    EXPECT_NE(err.message().find(c.message), std::string::npos) << err.message();
    // Holds for every row, so a new kind of failure added to the table is checked for leaking the
    // key as well.
    EXPECT_EQ(err.message().find(kKey), std::string::npos);
  }
}

TEST(OpenAICompatTest, RefusedConnectionIsRetried) {
  StandIn s;
  OpenAICompatConfig c = config(s, "openai", true);
  c.base_url = base::Sprintf("http://127.0.0.1:%d/v1", closedPort());
  Client client(c);
  base::Result<std::string> r = client.p->Call(base::Background(), "sys", "user", "");
  ASSERT_FALSE(r.ok());
  // Three notices mean that all four tries were made: a refused connection counts as transient.
  EXPECT_EQ(client.notices.size(), 3u);
  // The network error must remain reachable through the wrapping, since code that classifies
  // failures looks for its type and not for its text.
  EXPECT_TRUE(base::As<retry::NetOpError>(r.error()) != nullptr);
  EXPECT_NE(r.error().message().find("failed to call openai API: dial tcp: connect: connection refused"),
            std::string::npos)
      << r.error().message();
  EXPECT_EQ(retry::FailureClass(r.error()), "");
}

// A streamed call whose idle watch cannot start is not sent: it fails with
// why rather than risk a stream that hangs.
TEST(OpenAICompatTest, AStreamWithoutItsIdleWatchIsNotSent) {
  StandIn s;
  Client client(config(s, "openai", true));
  // The result needs some value before the block; this text would show up in the checks if the
  // call did not replace it.
  base::Result<std::string> r = base::Error::New("not called");
  {
    // Thread starts are refused only inside this block, which covers the whole call, retries
    // included.
    base::ScopedThreadStartRefusal refuse;
    r = client.p->Call(base::Background(), "sys", "user", "");
  }
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("failed to call openai API: watch the stream: start thread: "), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(s.Requests().empty());
}

TEST(OpenAICompatTest, EchoedKeyIsMasked) {
  StandIn s;
  StandIn::Reply echo = StandIn::JSON(400, "");
  echo.echo_headers = true;
  s.Push(echo);
  Client client(config(s, "openai", false));
  base::Result<std::string> r = client.p->Call(base::Background(), "sys", "user", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().find(kKey), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("[REDACTED]"), std::string::npos) << r.error().message();
}

// Compares whole bodies as text, so member order, number format and left-out members all count.
// The first half covers a streamed request with a response format, the second a one-piece request
// with a strict tool.
TEST(OpenAICompatTest, GoldenBodiesAndHeaders) {
  StandIn s;
  s.Push(StandIn::Events(StandIn::ChatEvents("{\"a\":\"x\"}")));
  OpenAICompatConfig c = config(s, "openrouter", true);
  c.max_tokens = 1000;
  // The max_tokens of 0 must be left out, so the body holds just {"enabled":true}.
  c.reasoning = Reasoning{true, 0};
  c.reasoning_dialect = kReasoningField;
  c.require_parameters = true;
  c.reasoning_effort = "low";
  Client client(c);
  base::Result<std::string> r = client.p->Call(base::Background(), "sys", "user", kSchema);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "{\"a\":\"x\"}");
  ASSERT_EQ(s.Requests().size(), 1u);
  const StandIn::Recorded req = s.Requests()[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(req.Header("Accept"), "text/event-stream");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  // No temperature is set, hence 0.7. The strict schema differs from kSchema: its keys are sorted,
  // "a" is required and additional properties are forbidden.
  EXPECT_EQ(
      req.body,
      R"({"model":"m1","messages":[{"role":"system","content":"sys"},{"role":"user","content":"user"}],)"
      R"("max_tokens":1000,"temperature":0.7,"reasoning":{"enabled":true},"response_format":{"type":"json_schema",)"
      R"("json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"properties":)"
      R"({"a":{"type":"string"}},"required":["a"],"type":"object"}}},"provider":{"require_parameters":true},)"
      R"("reasoning_effort":"low","stream":true,"stream_options":{"include_usage":true}})");

  s.Push(StandIn::JSON(200, StandIn::ChatBody("{}")));
  OpenAICompatConfig local = config(s, "ollama", false);
  // With an empty key no Authorization header may be sent, not even a bare "Bearer ".
  local.api_key.clear();
  local.structured_output_mode = "tool_strict";
  local.omit_sampling_params = true;
  local.max_tokens = 64;
  local.max_completion_tokens = true;
  local.reasoning = Reasoning{false, 0};
  local.reasoning_dialect = kReasoningThinking;
  Client ollama(local);
  // The empty user prompt must leave the system message alone in the list, without an empty user
  // entry.
  ASSERT_TRUE(ollama.p->Call(base::Background(), "sys", "", kSchema).ok());
  const StandIn::Recorded one = s.Requests()[1];
  EXPECT_EQ(one.Header("Authorization"), "");
  EXPECT_EQ(one.body,
            R"({"model":"m1","messages":[{"role":"system","content":"sys"}],"max_completion_tokens":64,)"
            R"("thinking":{"type":"disabled"},"tools":[{"type":"function","function":{"name":"analysis",)"
            R"("description":"Return the structured analysis result as the function arguments.","parameters":)"
            R"({"additionalProperties":false,"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"},)"
            R"("strict":true}}],"tool_choice":"auto","stream":false})");
}

TEST(OpenAICompatTest, TruncatedOnceThenCompleteSumsUsage) {
  StandIn s;
  s.Push(StandIn::JSON(200, StandIn::ChatBody("{", "length", 50)));
  // The JSON sits inside prose and holds a brace within a string; finding its end by counting
  // braces alone would cut it to {"a":"}.
  s.Push(StandIn::JSON(200, StandIn::ChatBody("Sure: {\"a\":\"}\"} ok", "stop", 7)));
  Client client(config(s, "openai", false));
  CallOutcome seen;
  base::Result<std::string> r =
      client.p->CallObserved(base::Background(), "sys", "user", kSchema, [&](const CallOutcome& o) { seen = o; });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "{\"a\":\"}\"}");
  // 50 tokens from the cut-off answer and 7 from the repeat. The observer gets this sum, while
  // finish_reason and served_by come from the last completion.
  EXPECT_EQ(seen.usage.completion_tokens, 57);
  EXPECT_EQ(seen.usage.prompt_tokens, 6);
  // The sum carries a cost only if each completion reported one.
  EXPECT_FALSE(seen.usage.cost.has_value());
  EXPECT_EQ(seen.served_by, "upstream");
  EXPECT_EQ(seen.finish_reason, "stop");
}

// Makes two calls on one client. The first answer is not JSON and gets the envelope; in the
// second, the tool call's arguments are returned and the content beside them is dropped.
TEST(OpenAICompatTest, ProseBecomesRawEnvelopeAndToolArgumentsWin) {
  StandIn s;
  s.Push(StandIn::JSON(200, StandIn::ChatBody("just words")));
  s.Push(StandIn::JSON(
      200,
      R"({"choices":[{"message":{"content":"ignored","tool_calls":[{"function":{"name":"f","arguments":"{\"t\":1}"}}]},"finish_reason":"stop"}]})"));
  Client client(config(s, "openai", false));
  EXPECT_EQ(*client.p->Call(base::Background(), "sys", "user", ""), R"({"raw_response":"just words"})");
  EXPECT_EQ(*client.p->Call(base::Background(), "sys", "user", ""), R"({"t":1})");
}

// Network pieces can end anywhere, so the same stream is fed in two parts for every cut position
// and must assemble to the same answer each time.
TEST(OpenAICompatTest, StreamSplitAtEveryByteGivesOneAnswer) {
  std::string all;
  for (const std::string& e : StandIn::ChatEvents("{\"answer\":\"split me\"}", 5)) all += e;
  // A comment and an event field come before the first data line; both must be skipped without
  // upsetting the assembly, also when the cut falls inside them.
  all.insert(0, ": keep-alive\n\nevent: message\n");
  const std::string tool =
      chatEvent(
          R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"t\""}},{"index":1,"function":{"arguments":"x"}}]}}]})") +
      chatEvent(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":":2}"}}]}}]})");
  // The second text puts tool-call deltas first. Index 0 arrives as {"t" and :2}, which join to
  // {"t":2}; the fragment at index 1 and the later plain content must not show up in the answer.
  for (const std::string& text : {all, tool + all}) {
    // Running from 0 up to and including the size also covers an empty first piece and an empty
    // second one.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      StreamAssembler a("openai", "");
      ASSERT_FALSE(a.Feed(text.substr(0, cut)));
      ASSERT_FALSE(a.Feed(text.substr(cut)));
      base::Result<CompletionResponse> r = a.Finish();
      ASSERT_TRUE(r.ok()) << cut;
      EXPECT_EQ(r->content, text.size() == all.size() ? "{\"answer\":\"split me\"}" : "{\"t\":2}");
      EXPECT_EQ(r->usage.total_tokens, 8);
      EXPECT_EQ(r->finish_reason, "stop");
      EXPECT_EQ(r->served_by, "upstream");
    }
  }
}

TEST(OpenAICompatTest, StreamEdgeCases) {
  {
    StreamAssembler a("openai", "");
    // The final line has no newline, so Finish has to take what is still buffered as a line and
    // find [DONE] in it.
    ASSERT_FALSE(a.Feed(chatEvent(R"({"choices":[{"index":0,"delta":{"content":"{}"}}]})") + "data: [DONE]"));
    base::Result<CompletionResponse> r = a.Finish();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->content, "{}");
  }
  {
    StreamAssembler a("openai", "");
    EXPECT_FALSE(a.Feed("data\n:comment\n\n"));  // no payload lines
    // Unlike the bare "data" field above, this line has a payload, though an empty one, and an
    // empty text is not a JSON chunk.
    base::Error err = a.Feed("data: \n");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("failed to parse stream chunk", 0), 0u);
  }
  {
    StreamAssembler a("openai", "");
    // One byte over the limit and without a newline: the assembler must give up instead of
    // buffering an endless line.
    base::Error err = a.Feed(std::string(kMaxStreamLine + 1, 'a'));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("failed to read response stream", 0), 0u);
  }
}

TEST(OpenAICompatTest, PlainAnswerToAStreamRequest) {
  StandIn s;
  // The client asks for a stream but the reply is plain JSON, so streamed has to take its branch
  // for answers that are not events.
  s.Push(StandIn::JSON(200, StandIn::ChatBody("{\"p\":1}")));
  Client client(config(s, "openai", true));
  EXPECT_EQ(*client.p->Call(base::Background(), "sys", "user", ""), R"({"p":1})");
}

TEST(OpenAICompatTest, CancelMidStreamEndsPromptly) {
  // The stream's first piece and then keep-alives 20 ms apart, for far
  // longer than the bound and with an idle limit that they always re-arm:
  // only the cancel can end the call within the bound. It comes once the
  // stand-in has written the first piece and a keep-alive.
  const milliseconds bound = base::ScaledBound(milliseconds(1000));
  StandIn s;
  StandIn::Reply r = StandIn::Events({chatEvent(R"({"choices":[{"index":0,"delta":{"content":"{"}}]})")});
  // At an unscaled bound of 1000 ms this makes 1000 keep-alives over 20 s, so the stream cannot
  // run out before the cancel.
  for (milliseconds sent{0}; sent < 20 * bound; sent += milliseconds(20)) {
    r.steps.push_back({milliseconds(20), ": keep-alive\n\n"});
  }
  s.Push(r);
  OpenAICompatConfig c = config(s, "openai", true);
  c.stream_idle_timeout = 20 * bound;
  Client client(c);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int64_t> cancelled_at{0};
  std::atomic<bool> streaming{false};
  std::thread canceller([&, cancel = cancel] {
    streaming = s.WaitWritten(2, base::ScaledBound(milliseconds(10000)));
    // The time is taken before cancel(), so the measured span includes the cancel itself and can
    // only come out too long, not too short.
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel();
  });
  base::Result<std::string> got = client.p->Call(ctx, "sys", "user", "");
  const auto ended = std::chrono::steady_clock::now();
  // Joined ahead of the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable thread terminates the process.
  canceller.join();
  ASSERT_TRUE(streaming) << "the stand-in never wrote the stream's start";
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().message();
  EXPECT_NE(got.error().message().find("context canceled"), std::string::npos);
  // A cancelled call must not be tried again, so no notice may appear.
  EXPECT_TRUE(client.notices.empty());
  EXPECT_LT(ended.time_since_epoch().count() - cancelled_at.load(),
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound).count());
  // The call returning is not enough; the connection has to be closed too, or the server would go
  // on sending to nobody.
  EXPECT_TRUE(s.WaitClosed(base::ScaledBound(milliseconds(2000))));
}

// Checks a limited and an unlimited original: 2000 becomes 6000 in the copy and 0 becomes 4000,
// while the original keeps its own value. The cast is needed because WithSampling returns the
// Provider base, which hides GetMaxTokens.
TEST(OpenAICompatTest, WithSamplingRaisesTheBudgetOfTheCopyOnly) {
  StandIn s;
  OpenAICompatConfig c = config(s, "openai", false);
  for (int64_t base_budget : {0, 2000}) {
    c.max_tokens = base_budget;
    OpenAICompatProvider p(c);
    auto copy = std::dynamic_pointer_cast<OpenAICompatProvider>(p.WithSampling(Reasoning{true, 4000}, 0.0));
    EXPECT_EQ(copy->GetMaxTokens(), base_budget + 4000);
    EXPECT_EQ(p.GetMaxTokens(), base_budget);
  }
}

}  // namespace
}  // namespace tools::bot::providers
