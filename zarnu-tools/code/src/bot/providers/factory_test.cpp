#include "zarnu-tools/code/src/bot/providers/factory.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::bot::providers {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::shared_ptr<OpenAICompatProvider> create(ProviderFactory& f, const char* type, ProviderConfig c) {
  base::Result<std::shared_ptr<Provider>> p = f.CreateProvider(base::Background(), type, c);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? std::dynamic_pointer_cast<OpenAICompatProvider>(*p) : nullptr;
}

TEST(FactoryTest, PerTypeSwitchesAndGoldenBodies) {
  struct Case {
    const char* type;
    seconds timeout;
    milliseconds idle;
    // The body of a call with schema, from "max..." or "temperature" on.
    const char* body_tail;
  };
  const Case cases[] = {
      {"ollama", seconds(1800), milliseconds(0),
       R"("max_tokens":3000,"temperature":0.7,"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"stream":false})"},
      {"lmstudio", seconds(1800), milliseconds(0),
       R"("max_tokens":3000,"temperature":0.7,"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"stream":false})"},
      {"openai", seconds(900), seconds(90),
       R"("max_completion_tokens":3000,"temperature":0.7,"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"stream":true,"stream_options":{"include_usage":true}})"},
      {"groq", seconds(900), seconds(90),
       R"("max_tokens":3000,"temperature":0.7,"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"stream":true,"stream_options":{"include_usage":true}})"},
      {"mistral", seconds(900), seconds(90),
       R"("max_tokens":3000,"temperature":0.7,"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"stream":true,"stream_options":{"include_usage":true}})"},
      {"deepseek", seconds(1800), seconds(90),
       R"("max_tokens":3000,"thinking":{"type":"enabled"},"tools":[{"type":"function","function":{"name":"analysis","description":"Return the structured analysis result as the function arguments.","parameters":{"additionalProperties":false,"type":"object"},"strict":true}}],"tool_choice":"auto","stream":true,"stream_options":{"include_usage":true}})"},
      {"openrouter", seconds(900), seconds(90),
       R"("max_tokens":3000,"temperature":0.7,"reasoning":{"enabled":true},"response_format":{"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":{"additionalProperties":false,"type":"object"}}},"provider":{"require_parameters":true},"stream":true,"stream_options":{"include_usage":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ProviderFactory f;
    ProviderConfig config;
    config.api_key = "k";
    config.model = "zz-unlisted";
    config.max_tokens = 3000;
    config.reasoning = Reasoning{true, 0};
    auto p = create(f, c.type, config);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->config().timeout, c.timeout);
    EXPECT_EQ(p->config().stream_idle_timeout, c.idle);
    EXPECT_EQ(p->GetRetryPolicy().max_retries, 3);
    EXPECT_FALSE(p->config().base_url.empty());
    CompletionRequest req;
    req.schema = R"({"type":"object"})";
    base::Result<std::string> body = p->RequestBody(req, c.idle.count() > 0);
    ASSERT_TRUE(body.ok());
    const std::string head = R"({"model":"zz-unlisted","messages":[],)";
    EXPECT_EQ(*body, head + c.body_tail);
  }
}

TEST(FactoryTest, CreationFailuresAndLog) {
  ProviderFactory f;
  base::Result<std::shared_ptr<Provider>> r = f.CreateProvider(base::Background(), "mistral", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "CreateProvider: validate a p i key: mistral API key not provided (set environment variable or "
            "ProviderConfig.APIKey)");
  EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeSetup);
  ProviderConfig keyed;
  keyed.api_key = "k";
  r = f.CreateProvider(base::Background(), "OpenAI", keyed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "CreateProvider: unknown provider type: OpenAI");
  keyed.model = "not-a-real-model";
  ASSERT_TRUE(f.CreateProvider(base::Background(), "openai", keyed).ok());
  std::vector<ProviderCreationLog> log = f.CreationLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, "failed_api_key_validation");
  EXPECT_EQ(log[0].validation_errs.size(), 1u);
  EXPECT_EQ(log[1].status, "failed_creation");
  EXPECT_EQ(log[2].status, "success");
  EXPECT_EQ(log[2].details["retry_policy"], "max_retries=3");
  EXPECT_EQ(log[2].details["model_validation_warning"].rfind(
                "model \"not-a-real-model\" is not in the catalog for provider openai (catalog models: [", 0),
            0u);
}

TEST(FactoryTest, HooksTimeoutsAndResolver) {
  ProviderFactory f;
  f.SetDefaultModelResolver([](std::string_view) { return std::string("from-resolver"); });
  auto p = create(f, "ollama", ProviderConfig{});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetModel(), "from-resolver");
  EXPECT_TRUE(f.CreationLog().back().details.count("model_validation_warning") == 0);
  f.SetDefaultHTTPTimeout(std::chrono::minutes(10));
  EXPECT_EQ(create(f, "ollama", ProviderConfig{})->config().timeout, std::chrono::minutes(10));
  ProviderConfig own;
  own.timeout = seconds(5);
  EXPECT_EQ(create(f, "ollama", own)->config().timeout, seconds(5));
  f.AddBeforeCreationHook([](const ProviderConfig&) { return base::Error::New("no today"); });
  base::Result<std::shared_ptr<Provider>> r = f.CreateProvider(base::Background(), "ollama", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "CreateProvider: hook: no today");
  EXPECT_EQ(f.CreationLog().back().status, "failed_validation");
}

TEST(FactoryTest, LogKeepsTheLast1000) {
  ProviderFactory f;
  for (int i = 0; i < 1001; ++i) {
    ProviderConfig c;
    c.model = "m" + std::to_string(i);
    (void)f.CreateProvider(base::Background(), "ollama", c);
  }
  std::vector<ProviderCreationLog> log = f.CreationLog();
  ASSERT_EQ(log.size(), 1000u);
  EXPECT_EQ(log.front().model, "m1");
  EXPECT_EQ(log.back().model, "m1000");
}

}  // namespace
}  // namespace tools::bot::providers
