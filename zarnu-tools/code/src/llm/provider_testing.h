// Test support: an OpenAI-compatible provider aimed at a stand-in, with its
// retry waits skipped.
#ifndef TOOLS_LLM_PROVIDER_TESTING_H_
#define TOOLS_LLM_PROVIDER_TESTING_H_

#include <memory>

#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

namespace tools::llm {

// Provider "openai", key "sk-test", model "m1", one-piece answers.
std::shared_ptr<bot::providers::OpenAICompatProvider> OpenAIAt(const bot::providers::StandIn& standin);

}  // namespace tools::llm

#endif  // TOOLS_LLM_PROVIDER_TESTING_H_
