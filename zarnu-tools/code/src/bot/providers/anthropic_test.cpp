#include "zarnu-tools/code/src/bot/providers/anthropic.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

using std::chrono::milliseconds;

constexpr const char* kKey = "sk-ant-planted-0042";
constexpr const char* kSchema =
    R"({"title":"T","description":"top","type":"object","properties":{"n":{"type":["null","string"],"description":"kept","maxLength":9},"l":{"type":"array","minItems":2,"items":{"type":"object","properties":{"x":{"type":"integer","minimum":1}}}},"k":{"type":"array","minItems":1}}})";

std::string answer(const std::string& text, const std::string& stop = "end_turn") {
  return R"({"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":)" +
         providers::ToJSON(providers::Value::String(text)) + R"(}],"stop_reason":")" + stop +
         R"(","usage":{"input_tokens":11,"output_tokens":22}})";
}

std::shared_ptr<AnthropicProvider> client(const StandIn& s, const char* type, std::vector<RetryNotice>* notices) {
  ProviderConfig c;
  c.api_key = kKey;
  c.model = "claude-test";
  c.max_tokens = 4096;
  c.base_url = s.URL("/v1/messages");
  static OutputBudgets budgets([](std::string_view, std::string_view) { return std::nullopt; });
  auto p = AnthropicProvider::New(c, std::chrono::seconds(20), type, std::string(type) == "claude-ai", "", &budgets);
  EXPECT_TRUE(p.ok());
  (*p)->executor().SetSleeper([](const base::Context&, milliseconds) { return base::Error(); });
  (*p)->SetRetryNotifier([notices](const RetryNotice& n) { notices->push_back(n); });
  return *p;
}

TEST(AnthropicTest, GoldenBodiesAndHeaders) {
  for (const char* type : {"anthropic", "claude-ai"}) {
    SCOPED_TRACE(type);
    StandIn s;
    s.Push(StandIn::JSON(200, answer(R"({"n":"v"})")));
    s.Push(StandIn::JSON(200, answer(R"("n":"v"}  )")));
    std::vector<RetryNotice> notices;
    auto p = client(s, type, &notices);
    base::Result<std::string> structured = p->Call(base::Background(), "sys", "user", kSchema);
    ASSERT_TRUE(structured.ok()) << structured.error().message();
    EXPECT_EQ(*structured, R"({"n":"v"})");
    base::Result<std::string> prefilled = p->Call(base::Background(), "", "", R"({"type":"object","properties":{}})");
    ASSERT_TRUE(prefilled.ok()) << prefilled.error().message();
    EXPECT_EQ(*prefilled, R"({"n":"v"})");
    std::vector<StandIn::Recorded> reqs = s.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(
        reqs[0].body,
        R"({"model":"claude-test","max_tokens":4096,"system":"sys","messages":[{"role":"user","content":"user"}],)"
        R"("output_config":{"format":{"type":"json_schema","schema":{"additionalProperties":false,"properties":)"
        R"({"k":{"minItems":1,"type":"array"},"l":{"items":{"additionalProperties":false,"properties":{"x":)"
        R"({"type":"integer"}},"type":"object"},"type":"array"},"n":{"description":"kept","type":"string"}},)"
        R"("type":"object"}}}})");
    EXPECT_EQ(reqs[1].body,
              R"({"model":"claude-test","max_tokens":4096,"messages":[{"role":"assistant","content":"{"}]})");
    EXPECT_EQ(reqs[0].Header("anthropic-version"), "2023-06-01");
    if (std::string(type) == "claude-ai") {
      EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kKey);
      EXPECT_EQ(reqs[0].Header("anthropic-beta"), "oauth-2025-04-20");
      EXPECT_EQ(reqs[0].Header("x-api-key"), "");
    } else {
      EXPECT_EQ(reqs[0].Header("x-api-key"), kKey);
      EXPECT_EQ(reqs[0].Header("Authorization"), "");
      EXPECT_EQ(reqs[0].Header("anthropic-beta"), "");
    }
  }
}

TEST(AnthropicTest, FailureTable) {
  struct Case {
    const char* name;
    std::vector<StandIn::Reply> replies;
    int code;
    int status;
    int attempts;
    const char* cls;
    const char* message;
  };
  StandIn::Reply limited =
      StandIn::JSON(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})");
  limited.headers = {{"request-id", "req_7"}, {"retry-after", "12"}};
  StandIn::Reply early = StandIn::JSON(200, R"({"content":[)");
  early.close_early = true;
  StandIn::Reply echo = StandIn::JSON(400, "");
  echo.echo_headers = true;
  const Case cases[] = {
      {"400", {StandIn::JSON(400, "plain\x01 text")}, 3000, 400, 1, "", "Anthropic API bad request: plain text"},
      {"401",
       {StandIn::JSON(401, R"({"error":{"type":"authentication_error","message":"bad key"}})")},
       3000,
       401,
       1,
       "auth",
       "Anthropic API authentication failed: authentication_error: bad key"},
      {"429 with headers",
       {limited, limited, limited, limited},
       3001,
       429,
       4,
       "rate_limited",
       "Anthropic API rate limited: rate_limit_error: slow (request-id req_7, retry-after 12)"},
      {"529", std::vector<StandIn::Reply>(4, StandIn::JSON(529, "overloaded")), 3001, 529, 4, "provider_unavailable",
       "Anthropic API returned status 529: overloaded"},
      {"echo masked", {echo}, 3000, 400, 1, "", "[REDACTED]"},
      {"early close", std::vector<StandIn::Reply>(4, early), 3001, 0, 4, "",
       "failed to read Anthropic response: unexpected EOF"},
      {"non-JSON", std::vector<StandIn::Reply>(4, StandIn::JSON(200, "<html>")), 3001, 0, 4, "",
       "failed to parse Anthropic response"},
      // These texts carry none of the phrases that stop a retry, so they are
      // tried again like any unexplained failure.
      {"no content", std::vector<StandIn::Reply>(4, StandIn::JSON(200, R"({"content":[],"stop_reason":"max_tokens"})")),
       3002, 0, 4, "", "no content blocks in Anthropic response"},
      {"truncated",
       {StandIn::JSON(200, answer(R"({"n":"v"})", "max_tokens"))},
       3011,
       0,
       1,
       "",
       "Anthropic response truncated: stop_reason=max_tokens at max_tokens=4096 (used 22 output tokens)"},
      {"structured not JSON", std::vector<StandIn::Reply>(4, StandIn::JSON(200, answer("prose"))), 3002, 0, 4, "",
       "structured output response is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    for (const StandIn::Reply& r : c.replies) s.Push(r);
    std::vector<RetryNotice> notices;
    auto p = client(s, "anthropic", &notices);
    CallOutcome seen;
    base::Result<std::string> r =
        p->CallObserved(base::Background(), "sys", "user", kSchema, [&](const CallOutcome& o) { seen = o; });
    ASSERT_FALSE(r.ok());
    std::vector<const errors::BotError*> chain = errors::BotErrorChain(r.error());
    EXPECT_EQ(chain.front()->code, 3001);
    EXPECT_EQ(chain.back()->code, c.code);
    EXPECT_EQ(retry::StatusOf(r.error()), c.status);
    EXPECT_EQ(static_cast<int>(s.Requests().size()), c.attempts);
    EXPECT_EQ(static_cast<int>(notices.size()), c.attempts - 1);
    EXPECT_EQ(retry::FailureClass(r.error()), c.cls);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find(kKey), std::string::npos);
    if (c.code == 3011) {
      EXPECT_EQ(seen.usage.completion_tokens, 22);
    }
  }
}

TEST(AnthropicTest, ConstructionAndHelpers) {
  OutputBudgets none([](std::string_view, std::string_view) { return std::nullopt; });
  ProviderConfig c;
  auto fail = [&](const char* want) {
    auto p = AnthropicProvider::New(c, std::chrono::seconds(0), "anthropic", false, "", &none);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), want);
    EXPECT_EQ(errors::CodeOf(p.error()), 3000);
  };
  fail("Anthropic credential not provided");
  c.api_key = "k";
  fail("Anthropic model not resolved (set --model or a defaultModel in provider-config.json)");
  c.model = "m";
  c.max_tokens = 10;
  fail("anthropic: no chat URL: the catalog declares no chat_url for this provider");
  c.base_url = "http://127.0.0.1:1/";
  c.max_tokens = 0;
  fail("anthropic/m: output limit unknown: the catalog has no max_output_tokens or max_output_limit for this model");
  c.max_tokens = 10;
  auto p = AnthropicProvider::New(c, std::chrono::seconds(0), "anthropic", false, "", &none);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->CountTokens("abcde"), 2);
  EXPECT_EQ((*p)->FormatPrompt("s", "u"), "s\n\nu");
  EXPECT_EQ((*p)->ValidateRequest("", "", "").message(), "both system and user prompts are empty");
  EXPECT_EQ((*p)->ValidateResponse("[1]", "").message(), "");
  EXPECT_EQ((*p)->ValidateResponse("[1]", "{}").message().rfind("response should be a JSON object", 0), 0u);
  EXPECT_EQ(*(*p)->ParseResponse("words"), R"({"raw_response":"words"})");
  EXPECT_EQ((*p)->EffectiveSchema(R"({"type":"object","properties":{}})"), "");
}

}  // namespace
}  // namespace tools::bot::providers
