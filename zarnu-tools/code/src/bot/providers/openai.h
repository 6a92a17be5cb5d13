// OpenAICompatProvider is the chat-completions client of every provider that
// speaks that protocol (hosted gateways and services, and the local servers
// "ollama" and "lmstudio"). A call sends the system and user prompts with the
// strict answer schema, retries transient failures under its retry executor,
// repeats a completion cut off by its budget once, sums the usage, and
// returns the answer as JSON (or the raw-answer envelope). With a stream idle
// limit the answer is read as server-sent events under a stall watchdog;
// without, in one piece. Safe from several threads.
//
//   OpenAICompatConfig c;
//   c.name = "openai"; c.base_url = url; c.api_key = key; c.model = "gpt-x";
//   c.stream_idle_timeout = std::chrono::seconds(90);
//   auto p = std::make_shared<OpenAICompatProvider>(c);
//   base::Result<std::string> answer = p->Call(ctx, system, user, schema);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_OPENAI_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_OPENAI_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarnu-tools/code/src/bot/providers/budgets.h"
#include "zarnu-tools/code/src/bot/providers/completion.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/providers/executor.h"

namespace tools::bot::providers {

// How the reasoning setting is sent.
inline constexpr int kReasoningNone = 0;
inline constexpr int kReasoningField = 1;     // "reasoning"
inline constexpr int kReasoningThinking = 2;  // "thinking"

struct OpenAICompatConfig {
  std::string name;
  std::string base_url;
  std::string api_key;
  std::string model;
  // 0 sends no token limit.
  int64_t max_tokens = 0;
  // One exchange's time-out and the executor's budget; 0 or less means 900 s.
  std::chrono::milliseconds timeout{0};
  // "tool_strict" sends the schema as a function tool; else a response format.
  std::string structured_output_mode;
  bool omit_sampling_params = false;
  std::string reasoning_effort;
  std::optional<Reasoning> reasoning;
  std::optional<double> temperature;
  int reasoning_dialect = kReasoningNone;
  bool require_parameters = false;
  // Above 0: stream with this stall limit; 0: one-piece answers.
  std::chrono::milliseconds stream_idle_timeout{0};
  bool max_completion_tokens = false;
  // Where truncation messages take their budget sentence; null means ProcessBudgets().
  const OutputBudgets* budgets = nullptr;
};

class OpenAICompatProvider : public Provider,
                             public CallObserver,
                             public PromptRecorder,
                             public SamplingTuner,
                             public RetryingClient,
                             public Identifiable {
 public:
  explicit OpenAICompatProvider(OpenAICompatConfig config);

  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;
  base::Result<std::string> CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                         std::string_view user_prompt, std::string_view schema,
                                         const CallObserverFunc& observer) override;
  // One completion under the retry executor.
  base::Result<CompletionResponse> Complete(const base::Context& ctx, const CompletionRequest& request);
  std::string EffectiveSchema(std::string_view schema) const override;
  std::shared_ptr<Provider> WithSampling(std::optional<Reasoning> reasoning,
                                         std::optional<double> temperature) const override;
  std::string GetName() const override { return config_.name; }
  std::string GetModel() const override { return config_.model; }
  int64_t GetMaxTokens() const { return config_.max_tokens; }
  const OpenAICompatConfig& config() const { return config_; }
  base::Error Close() override { return base::Error(); }

  // The request body of one attempt (keys in wire order).
  base::Result<std::string> RequestBody(const CompletionRequest& request, bool stream) const;

 private:
  base::Result<CompletionResponse> attempt(const base::Context& ctx, const CompletionRequest& request);
  base::Result<CompletionResponse> onePiece(const base::Context& ctx, const std::string& body);
  base::Result<CompletionResponse> streamed(const base::Context& ctx, const std::string& body);
  base::Error httpError(int status, std::string_view body) const;

  OpenAICompatConfig config_;
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_OPENAI_H_
