#include "zarnu-tools/code/src/bot/stage1/sampling.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

namespace tools::bot::stage1 {
namespace {

using providers::Provider;
using providers::ProviderConfig;
using providers::ProviderFactory;
using providers::StandIn;

// The request body that one call of p sends to the stand-in.
std::string sentBody(StandIn& standin, Provider& p) {
  const size_t before = standin.Requests().size();
  base::Result<std::string> answer = p.Call(base::Background(), "system", "user", "");
  EXPECT_TRUE(answer.ok()) << answer.error().message();
  std::vector<StandIn::Recorded> requests = standin.Requests();
  EXPECT_EQ(requests.size(), before + 1);
  return requests.empty() ? "" : requests.back().body;
}

// Gives null after recording a failure; the caller asserts on that before using the client.
std::shared_ptr<Provider> client(ProviderFactory& f, StandIn& standin, const std::string& type,
                                 const std::string& model) {
  ProviderConfig c;
  c.api_key = "k";
  c.model = model;
  c.base_url = standin.URL("/v1/chat/completions");
  base::Result<std::shared_ptr<Provider>> p = f.CreateProvider(base::Background(), type, c);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : nullptr;
}

TEST(DeterministicSampling, SendsTemperatureZeroAndDisablesDeepSeekReasoning) {
  struct Case {
    std::string type;
    std::string model;
    // Texts the tuned request must hold and must not hold.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The comma in "\"temperature\":0," matters: without it the fragment would also match the
  // default "\"temperature\":0.7". The last row takes a model the catalogue does not resolve, so
  // no reasoning override is made and neither key may appear.
  const Case cases[] = {
      {"openrouter", "deepseek/deepseek-v4.1-flash", {"\"temperature\":0,", "\"reasoning\":{\"enabled\":false}"}, {}},
      {"openrouter",
       "deepseek/deepseek-v4.1-flash:free",
       {"\"temperature\":0,", "\"reasoning\":{\"enabled\":false}"},
       {}},
      {"openrouter", "qwen/qwen3.8-flash", {"\"temperature\":0,"}, {"\"reasoning\""}},
      // This type never sends a temperature; reasoning goes as "thinking".
      {"deepseek", "deepseek-flash", {"\"thinking\":{\"type\":\"disabled\"}"}, {"\"temperature\"", "\"reasoning\""}},
      {"ollama", "not-in-the-catalogue:7b", {"\"temperature\":0,"}, {"\"reasoning\"", "\"thinking\""}},
  };
  StandIn standin;
  ProviderFactory f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.model);
    std::shared_ptr<Provider> original = client(f, standin, c.type, c.model);
    ASSERT_NE(original, nullptr);
    std::shared_ptr<Provider> tuned = WithDeterministicSampling(original);
    ASSERT_NE(tuned, nullptr);
    // A tunable provider must come back as a new object; the same pointer would mean it was
    // returned untuned or altered in place.
    EXPECT_NE(tuned.get(), original.get());
    const std::string body = sentBody(standin, *tuned);
    for (const std::string& want : c.present) EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
    for (const std::string& not_want : c.absent) {
      EXPECT_EQ(body.find(not_want), std::string::npos) << not_want << "\n" << body;
    }
    // The provider passed in keeps its own settings.
    const std::string own = sentBody(standin, *original);
    EXPECT_EQ(own.find("\"reasoning\""), std::string::npos) << own;
    EXPECT_EQ(own.find("\"thinking\""), std::string::npos) << own;
    // The "deepseek" type sends no temperature even untuned, so its own body has no 0.7 to look
    // for.
    if (c.type != "deepseek") {
      EXPECT_NE(own.find("\"temperature\":0.7"), std::string::npos) << own;
    }
  }
}

TEST(DeterministicSampling, ProviderThatCannotBeTunedIsReturnedUnchanged) {
  auto mock = std::make_shared<mock::MockProvider>();
  EXPECT_EQ(WithDeterministicSampling(mock).get(), mock.get());
  // Null passes through as null instead of being dereferenced.
  EXPECT_EQ(WithDeterministicSampling(nullptr), nullptr);
}

}  // namespace
}  // namespace tools::bot::stage1
