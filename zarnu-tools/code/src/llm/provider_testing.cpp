#include "zarnu-tools/code/src/llm/provider_testing.h"

namespace tools::llm {

std::shared_ptr<bot::providers::OpenAICompatProvider> OpenAIAt(const bot::providers::StandIn& standin) {
  bot::providers::OpenAICompatConfig c;
  c.name = "openai";
  c.base_url = standin.URL("/v1/chat/completions");
  c.api_key = "sk-test";
  c.model = "m1";
  c.timeout = std::chrono::seconds(20);
  auto p = std::make_shared<bot::providers::OpenAICompatProvider>(c);
  // Returning an empty error at once counts as a finished wait.
  p->executor().SetSleeper([](const base::Context&, std::chrono::milliseconds) { return base::Error(); });
  return p;
}

}  // namespace tools::llm
