// Client is the model client through which the journey pipeline and the
// package-level synthesizers call a language model; they never see a
// provider. A ClientFunc adapts a plain function, and ProviderClient one
// over a provider opened for its model.
//
//   tools::llm::ClientFunc client = tools::llm::ProviderClient(provider);
//   base::Result<std::string> answer = client.Call(ctx, "", model, system, user, schema);
#ifndef TOOLS_LLM_LLM_H_
#define TOOLS_LLM_LLM_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::llm {

// One model call: the answer bytes (JSON text) for the prompts and the
// response schema (raw JSON Schema). The api key and model are for clients
// that need them. The caller decodes and validates the answer.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<std::string> Call(const base::Context& ctx, std::string_view api_key, std::string_view model,
                                         std::string_view system_prompt, std::string_view user_prompt,
                                         std::string_view schema) const = 0;
};

// A function with Call's arguments and results, as a Client.
class ClientFunc final : public Client {
 public:
  using Func = std::function<base::Result<std::string>(const base::Context&, std::string_view, std::string_view,
                                                       std::string_view, std::string_view, std::string_view)>;
  ClientFunc() = default;
  ClientFunc(Func f) : f_(std::move(f)) {}  // NOLINT: implicit by design, like a function value

  // Invokes the function with the same arguments; its results unchanged.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view api_key, std::string_view model,
                                 std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) const override {
    return f_(ctx, api_key, model, system_prompt, user_prompt, schema);
  }

 private:
  Func f_;
};

// A client that forwards the prompts and schema to the provider's Call,
// ignoring the api key and model (the provider was opened for its model),
// returns the answer unchanged and wraps a failure as "provider call: %w".
ClientFunc ProviderClient(std::shared_ptr<bot::providers::Provider> provider);

}  // namespace tools::llm

#endif  // TOOLS_LLM_LLM_H_
