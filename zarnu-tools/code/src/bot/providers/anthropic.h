// AnthropicProvider sends one analysis call to the Anthropic messages
// endpoint and returns the answer as JSON. "anthropic" sends its API key as
// "x-api-key"; "claude-ai" sends a sign-in token as a bearer credential with
// the OAuth beta header. A schema with properties goes as a structured output
// format; any other non-empty schema makes the request end with an assistant
// "{" (prefill) and the answer is pulled out of the text. Transient failures
// are retried under the client's executor. Safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_ANTHROPIC_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_ANTHROPIC_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarnu-tools/code/src/bot/providers/budgets.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/providers/executor.h"

namespace tools::bot::providers {

class AnthropicProvider : public Provider,
                          public CallObserver,
                          public PromptRecorder,
                          public RetryingClient,
                          public Identifiable {
 public:
  // config is normalised by the factory; default_model is the factory's
  // default for the type; budgets gives the output cap and budget sentence.
  static base::Result<std::shared_ptr<AnthropicProvider>> New(const ProviderConfig& config,
                                                              std::chrono::milliseconds call_timeout,
                                                              std::string provider_type, bool use_oauth,
                                                              std::string default_model, const OutputBudgets* budgets);

  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;
  base::Result<std::string> CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                         std::string_view user_prompt, std::string_view schema,
                                         const CallObserverFunc& observer) override;
  base::Error Close() override { return base::Error(); }
  std::string EffectiveSchema(std::string_view schema) const override;
  std::string GetName() const override { return provider_name_; }
  std::string GetModel() const override { return model_; }
  int64_t GetMaxTokens() const { return max_tokens_; }

  // (bytes + 3) / 4.
  int64_t CountTokens(std::string_view text) const { return (static_cast<int64_t>(text.size()) + 3) / 4; }
  std::string FormatPrompt(std::string_view system_prompt, std::string_view user_prompt) const;
  base::Error ValidateRequest(std::string_view system_prompt, std::string_view user_prompt,
                              std::string_view schema) const;
  // The answer checks: 3002 "empty response from LLM", "response is not
  // valid JSON", "response should be a JSON object".
  base::Error ValidateResponse(std::string_view answer, std::string_view schema) const;
  base::Result<std::string> ParseResponse(std::string_view text) const;

  // The request body of a call (members in wire order).
  base::Result<std::string> RequestBody(std::string_view system_prompt, std::string_view user_prompt,
                                        std::string_view schema) const;

 private:
  AnthropicProvider() = default;
  base::Result<std::string> attempt(const base::Context& ctx, std::string_view system_prompt,
                                    std::string_view user_prompt, std::string_view schema, CallOutcome* outcome);
  base::Error errorFor(int status, const struct HTTPHead& head, std::string_view body) const;

  std::string api_key_;
  std::string provider_name_;
  bool use_oauth_ = false;
  std::string model_;
  int64_t max_tokens_ = 0;
  std::string base_url_;
  std::chrono::milliseconds call_timeout_{0};
  const OutputBudgets* budgets_ = nullptr;
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_ANTHROPIC_H_
