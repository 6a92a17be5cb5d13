// OpenAICodexProvider serves "openai-codex": analysis calls on a user's
// subscription through the hosted code-assistant service, signed in with
// OAuth. One request per attempt is answered by a stream of server-sent
// events; the model gets exactly one function tool built from the answer
// schema, and the arguments of its function call are the answer. A call
// without a schema is refused. Safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CODEX_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CODEX_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/providers/executor.h"
#include "zarnu-tools/code/src/bot/providers/stream.h"

namespace tools::bot::providers {

// The namespaced claim of the service's access tokens that holds the account.
inline constexpr const char* kCodexAuthClaim = "https://api.openai.com/auth";
// The version the User-Agent names.
inline constexpr const char* kToolVersion = "0.1.0";

// The account id of an access token: "invalid codex token", "invalid codex
// token payload", "codex token has no account ID".
base::Result<std::string> CodexAccountID(std::string_view token);

// The event-stream reader of one attempt, fed pieces of any size.
class CodexStream {
 public:
  explicit CodexStream(std::string secret) : secret_(std::move(secret)) {}
  // An error ends the stream; finished() tells when the response completed.
  base::Error Feed(std::string_view piece);
  // At the end of the body; the arguments, or the stream's error.
  base::Result<std::string> Finish();
  bool finished() const { return finished_; }
  const std::string& arguments() const { return arguments_; }
  const Usage& usage() const { return usage_; }
  const std::string& finish_reason() const { return finish_reason_; }

 private:
  base::Error line(std::string_view line);
  base::Error dispatch();
  base::Error setArguments(std::string_view text);

  std::string secret_;
  LineReader lines_;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::string arguments_;
  bool seen_ = false;
  bool finished_ = false;
  Usage usage_;
  std::string finish_reason_;
  std::vector<std::string> items_;
};

class OpenAICodexProvider : public Provider,
                            public CallObserver,
                            public PromptRecorder,
                            public RetryingClient,
                            public Identifiable {
 public:
  static base::Result<std::shared_ptr<OpenAICodexProvider>> New(const ProviderConfig& config,
                                                                std::chrono::milliseconds call_timeout);

  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;
  base::Result<std::string> CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                         std::string_view user_prompt, std::string_view schema,
                                         const CallObserverFunc& observer) override;
  base::Error Close() override { return base::Error(); }
  std::string EffectiveSchema(std::string_view schema) const override;
  std::string GetName() const override { return "openai-codex"; }
  std::string GetModel() const override { return model_; }

 private:
  OpenAICodexProvider() = default;
  base::Result<std::string> attempt(const base::Context& ctx, std::string_view system_prompt,
                                    std::string_view user_prompt, std::string_view schema, CallOutcome* outcome);

  std::string api_key_;
  std::string model_;
  std::string base_url_;
  std::chrono::milliseconds call_timeout_{0};
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_CODEX_H_
