#include "zarnu-tools/code/src/llm/llm.h"

#include "gtest/gtest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/llm/provider_testing.h"

namespace tools::llm {
namespace {

using bot::providers::StandIn;

constexpr std::string_view kSchema =
    R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false})";

TEST(LlmTest, ClientFuncPassesArgumentsAndResults) {
  std::vector<std::string> seen;
  ClientFunc f([&](const base::Context&, std::string_view key, std::string_view model, std::string_view sys,
                   std::string_view user, std::string_view schema) -> base::Result<std::string> {
    // The views are copied into strings because seen is read after the call has returned.
    seen = {std::string(key), std::string(model), std::string(sys), std::string(user), std::string(schema)};
    if (user == "fail") return base::Error::New("boom");
    return std::string("{\"ok\":true}");
  });
  const Client& client = f;
  EXPECT_EQ(*client.Call(base::Background(), "k", "m", "s", "u", "{}"), "{\"ok\":true}");
  EXPECT_EQ(seen, (std::vector<std::string>{"k", "m", "s", "u", "{}"}));
  EXPECT_EQ(client.Call(base::Background(), "", "", "", "fail", "").error().message(), "boom");
}

TEST(LlmTest, ProviderClientOverTheStandIn) {
  StandIn s;
  // Replies are used in push order: the 200 answers the first call, the 400 the second.
  s.Push(StandIn::JSON(200, StandIn::ChatBody(R"({"a":"x"})")));
  s.Push(StandIn::JSON(400, R"({"error":{"code":"bad","message":"no"}})"));
  auto provider = OpenAIAt(s);
  ClientFunc client = ProviderClient(provider);
  base::Result<std::string> answer = client.Call(base::Background(), "ignored-key", "ignored-model",
                                                 "the system <prompt>", "the user prompt", kSchema);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, R"({"a":"x"})");
  std::vector<StandIn::Recorded> requests = s.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  EXPECT_NE(body.find("\"the system <prompt>\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"the user prompt\""), std::string::npos) << body;
  EXPECT_NE(body.find(provider->EffectiveSchema(kSchema)), std::string::npos) << body;
  // The key and model given to Call are dropped; the provider's own configuration decides both.
  EXPECT_EQ(body.find("ignored-model"), std::string::npos);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-test");

  base::Result<std::string> refused = client.Call(base::Background(), "", "", "s", "u", kSchema);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("provider call: ", 0), 0u) << refused.error().message();
  // One request per call, so the 400 was not retried.
  EXPECT_EQ(s.Requests().size(), 2u);
}

}  // namespace
}  // namespace tools::llm
