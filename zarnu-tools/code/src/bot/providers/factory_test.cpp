#include "zarnu-tools/code/src/bot/providers/factory.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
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

constexpr const char* kPlantedKey = "sk-planted0123456789abcdef";

TEST(FactoryTest, CreationDiagnosticText) {
  ProviderCreationLog ok;
  ok.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1798311519) + std::chrono::nanoseconds(5));
  ok.provider_type = "openai";
  ok.operation = "create_provider";
  ok.status = "success";
  ok.model = "gpt-x";
  ok.max_tokens = 16384;
  ok.validation_errs = {"model \"gpt-x\" is not in the catalog"};
  ok.details = {{"retry_policy", "max_retries=3"},
                {"model_validation_warning", "model \"gpt-x\" is not in the catalog"}};
  ok.duration = std::chrono::microseconds(1500);
  ProviderCreationLog refused;
  refused.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1798311520));
  refused.provider_type = "mistral";
  refused.operation = "create_provider";
  refused.status = "failed_validation";
  refused.error = std::string("key ") + kPlantedKey + " refused; api_key=\"hunter2secret\"";
  refused.validation_errs = {refused.error};
  struct Case {
    const char* name;
    ProviderCreationLog entry;
    std::string want;
  };
  const Case cases[] = {
      {"success with a warning", ok,
       "[ProviderFactory] {\n"
       "  \"Timestamp\": \"2026-12-26T18:58:39.000000005Z\",\n"
       "  \"ProviderType\": \"openai\",\n"
       "  \"Operation\": \"create_provider\",\n"
       "  \"Status\": \"success\",\n"
       "  \"Model\": \"gpt-x\",\n"
       "  \"MaxTokens\": 16384,\n"
       "  \"RetryPolicy\": \"\",\n"
       "  \"ValidationErrs\": [\n"
       "    \"model \\\"gpt-x\\\" is not in the catalog\"\n"
       "  ],\n"
       "  \"Details\": {\n"
       "    \"model_validation_warning\": \"model \\\"gpt-x\\\" is not in the catalog\",\n"
       "    \"retry_policy\": \"max_retries=3\"\n"
       "  },\n"
       "  \"Duration\": 1500000,\n"
       "  \"Error\": \"\"\n"
       "}"},
      {"refused with secrets masked", refused,
       "[ProviderFactory] {\n"
       "  \"Timestamp\": \"2026-12-26T18:58:40Z\",\n"
       "  \"ProviderType\": \"mistral\",\n"
       "  \"Operation\": \"create_provider\",\n"
       "  \"Status\": \"failed_validation\",\n"
       "  \"Model\": \"\",\n"
       "  \"MaxTokens\": 0,\n"
       "  \"RetryPolicy\": \"\",\n"
       "  \"ValidationErrs\": [\n"
       "    \"key *** refused; api_key=\\\"***\\\"\"\n"
       "  ],\n"
       "  \"Details\": {},\n"
       "  \"Duration\": 0,\n"
       "  \"Error\": \"key *** refused; api_key=\\\"***\\\"\"\n"
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = CreationDiagnostic(c.entry);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find(kPlantedKey), std::string::npos);
    EXPECT_EQ(got.find("hunter2secret"), std::string::npos);
  }
}

TEST(FactoryTest, DiagnosticsSwitchWritesEachCreationToTheDebugLog) {
  auto out = std::make_shared<logging::CaptureWriter>();
  logging::ConfigureDefault(out, "debug", "json", "", false, false);
  ProviderFactory f;
  ProviderConfig keyed;
  keyed.api_key = kPlantedKey;
  ASSERT_TRUE(f.CreateProvider(base::Background(), "openai", keyed).ok());
  EXPECT_TRUE(out->Writes().empty());  // off when the factory is made

  f.SetDiagnostics(true);
  ASSERT_TRUE(f.CreateProvider(base::Background(), "openai", keyed).ok());
  f.AddBeforeCreationHook([](const ProviderConfig& c) { return base::Error::New("rejected key " + c.api_key); });
  ASSERT_FALSE(f.CreateProvider(base::Background(), "openai", keyed).ok());
  f.SetDiagnostics(false);
  ASSERT_FALSE(f.CreateProvider(base::Background(), "openai", keyed).ok());
  const std::vector<std::string> writes = out->Writes();
  logging::ConfigureDefault(nullptr, "info", "text", "", true, false);

  std::vector<ProviderCreationLog> log = f.CreationLog();
  ASSERT_EQ(log.size(), 4u);
  ASSERT_EQ(writes.size(), 2u);
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    base::Result<std::string> msg = jsonx::Marshal(CreationDiagnostic(log[i + 1]));
    ASSERT_TRUE(msg.ok());
    EXPECT_EQ(writes[i], R"({"level":"debug","msg":)" + *msg + "}\n");
    EXPECT_EQ(writes[i].find(kPlantedKey), std::string::npos);
  }
  EXPECT_NE(writes[1].find(R"(\"Error\": \"rejected key ***\")"), std::string::npos) << writes[1];
}

}  // namespace
}  // namespace tools::bot::providers
