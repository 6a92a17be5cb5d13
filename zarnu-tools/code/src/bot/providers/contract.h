// The contract of every model client: a call takes a system prompt, a user
// prompt and the JSON Schema the answer must follow, and gives back the answer
// as JSON. Clients may add the optional capabilities below; a caller asks for
// one with dynamic_cast and skips the feature when it is missing. The records
// that travel with a call live here too. Plain data; clients are safe from
// several threads unless they say otherwise.
//
//   base::Result<std::string> answer = provider->Call(ctx, system, user, schema);
//   if (auto* obs = dynamic_cast<CallObserver*>(provider)) obs->CallObserved(...);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CONTRACT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CONTRACT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot::providers {

// "completion_tokens_details" of a usage.
struct CompletionTokensDetails {
  int64_t reasoning_tokens = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// Token usage of a call; also the usage object of the chat wire format.
struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  std::optional<double> cost;
  std::optional<CompletionTokensDetails> completion_tokens_details;

  // "reasoning_tokens", or 0 when the details are absent.
  int64_t ReasoningTokens() const;
  static const jsonx::RecordDesc& JsonFields();
};

// What a call produced, told to an observer once after the last attempt.
struct CallOutcome {
  Usage usage;
  std::string finish_reason;
  // The answer text after extraction.
  std::string content;
  // The upstream provider a gateway reports as having served the request.
  std::string served_by;
};

// The reasoning setting: {"enabled": bool, "max_tokens": n (left out when 0)}.
struct Reasoning {
  bool enabled = false;
  int64_t max_tokens = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// Retries after the first attempt and the backoff that spaces them.
struct RetryPolicy {
  int max_retries = 0;
  int64_t initial_backoff_ms = 0;
  double backoff_multiplier = 0;
  int64_t max_backoff_ms = 0;
};

// One announced retry wait.
struct RetryNotice {
  std::string provider;
  // The 1-based number of the attempt that just failed.
  int attempt = 0;
  int max_retries = 0;
  std::chrono::milliseconds delay{0};
  base::Error err;
};

// The provider type name ("openrouter", "anthropic" ...).
using ProviderType = std::string;

// What a caller hands the factory to create a client.
struct ProviderConfig {
  // Empty for local servers.
  std::string api_key;
  // Empty means the default model.
  std::string model;
  // Output budget; 0 lets the catalogue decide.
  int64_t max_tokens = 0;
  // The chat endpoint; empty means the catalogue's.
  std::string base_url;
  std::optional<RetryPolicy> retry_policy;
  // One call's time limit; 0 means the provider's default.
  std::chrono::milliseconds timeout{0};
  std::string reasoning_effort;
  std::optional<Reasoning> reasoning;
  std::optional<double> temperature;
};

using CallObserverFunc = std::function<void(const CallOutcome&)>;
using RetryNotifierFunc = std::function<void(const RetryNotice&)>;

// The contract every client fulfils.
class Provider {
 public:
  virtual ~Provider() = default;
  // The answer as JSON bytes; schema empty means no schema. A cancelled
  // context ends the call with an error wrapping the cancellation.
  virtual base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt,
                                         std::string_view user_prompt, std::string_view schema) = 0;
  // Nothing to release; succeeds.
  virtual base::Error Close() = 0;
};

// Calls that tell an observer their outcome once, also when they fail.
class CallObserver {
 public:
  virtual ~CallObserver() = default;
  virtual base::Result<std::string> CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                                 std::string_view user_prompt, std::string_view schema,
                                                 const CallObserverFunc& observer) = 0;
};

// The schema exactly as the client would send it; empty when it sends none.
class PromptRecorder {
 public:
  virtual ~PromptRecorder() = default;
  virtual std::string EffectiveSchema(std::string_view schema) const = 0;
};

// A copy with other sampling settings, sharing connection and retry state.
class SamplingTuner {
 public:
  virtual ~SamplingTuner() = default;
  virtual std::shared_ptr<Provider> WithSampling(std::optional<Reasoning> reasoning,
                                                 std::optional<double> temperature) const = 0;
};

// Announces every later retry wait; set before the first call.
class RetryNotifier {
 public:
  virtual ~RetryNotifier() = default;
  virtual void SetRetryNotifier(RetryNotifierFunc notifier) = 0;
};

// The model id and the provider type name.
class Identifiable {
 public:
  virtual ~Identifiable() = default;
  virtual std::string GetModel() const = 0;
  virtual std::string GetName() const = 0;
};

// The raw-answer envelope {"raw_response": text} of an answer that is not JSON.
std::string RawResponseEnvelope(std::string_view text);
// The text of a raw-answer envelope, or none when json has another shape.
std::optional<std::string> RawResponseText(std::string_view json);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CONTRACT_H_
