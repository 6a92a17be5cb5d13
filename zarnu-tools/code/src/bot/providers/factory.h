// ProviderFactory makes every model client of the tool from a provider type
// name and a ProviderConfig: it fills in the model, output budget, retry
// policy and endpoint the caller left open, checks the credential and the
// model against the provider catalogue, builds the client of the right kind
// with its per-provider switches and call time-out, and records each
// creation in a log of at most 1000 entries. One process-wide factory
// (ProcessFactory); safe from several threads.
//
//   ProviderConfig c; c.api_key = key;
//   base::Result<std::shared_ptr<Provider>> p = ProcessFactory().CreateProvider(ctx, "openai", c);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_FACTORY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_FACTORY_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/budgets.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot::providers {

// One creation attempt.
struct ProviderCreationLog {
  std::chrono::system_clock::time_point timestamp;
  std::string provider_type;
  std::string operation;
  // "failed_validation", "failed_api_key_validation", "failed_creation",
  // "failed_post_creation" or "success".
  std::string status;
  std::string model;
  int64_t max_tokens = 0;
  std::string retry_policy;
  std::vector<std::string> validation_errs;
  std::map<std::string, std::string> details;
  std::chrono::nanoseconds duration{0};
  std::string error;
};

// The diagnostic text of an entry: "[ProviderFactory] " and the entry as
// JSON indented by two blanks, keyed by the field names ("Timestamp" in
// RFC 3339 with nanoseconds, "Duration" in nanoseconds), with every text
// masked by the logging redaction before it is encoded.
std::string CreationDiagnostic(const ProviderCreationLog& entry);

using DefaultModelResolver = std::function<std::string(std::string_view provider_type)>;
using BeforeCreationHook = std::function<base::Error(const ProviderConfig&)>;
using AfterCreationHook = std::function<base::Error(const std::shared_ptr<Provider>&, const ProviderConfig&)>;

class ProviderFactory {
 public:
  ProviderFactory();

  // A client of the type; config may be absent.
  base::Result<std::shared_ptr<Provider>> CreateProvider(const base::Context& ctx, std::string_view provider_type,
                                                         const std::optional<ProviderConfig>& config);
  // "ollama" and "lmstudio" need no key; any other type does (code 3000).
  base::Error ValidateAPIKey(std::string_view provider_type, std::string_view key) const;
  // A warning text when the catalogue lists models for a hosted type and
  // model is not among them.
  base::Error ValidateModel(std::string_view provider_type, std::string_view model) const;

  void SetDefaultModelResolver(DefaultModelResolver resolver);
  void SetDefaultHTTPTimeout(std::chrono::milliseconds timeout);
  void SetUnmeasuredNotifier(UnmeasuredNotifierFunc notifier) { budgets_.SetUnmeasuredNotifier(std::move(notifier)); }
  // With the switch on (it starts off), every logged creation is also
  // written to the default logger at the debug level as its
  // CreationDiagnostic.
  void SetDiagnostics(bool on) { diagnostics_.store(on); }
  // Extension points; register before the first creation.
  void AddBeforeCreationHook(BeforeCreationHook hook) { before_.push_back(std::move(hook)); }
  void AddAfterCreationHook(AfterCreationHook hook) { after_.push_back(std::move(hook)); }

  // The call time-out of a type for a configuration.
  std::chrono::milliseconds CallTimeoutFor(std::string_view provider_type, const ProviderConfig& config) const;
  // A copy of the creation log, oldest first.
  std::vector<ProviderCreationLog> CreationLog() const;
  OutputBudgets& budgets() { return budgets_; }

 private:
  ProviderConfig normalise(std::string_view provider_type, ProviderConfig config);
  base::Result<std::shared_ptr<Provider>> construct(std::string_view provider_type, const ProviderConfig& config);
  void log(ProviderCreationLog entry);

  mutable std::shared_mutex mu_;
  DefaultModelResolver resolver_;
  RetryPolicy default_policy_{3, 1000, 2.0, 30000};
  std::chrono::milliseconds default_timeout_{0};
  std::deque<ProviderCreationLog> log_;
  std::atomic<bool> diagnostics_{false};
  std::vector<BeforeCreationHook> before_;
  std::vector<AfterCreationHook> after_;
  OutputBudgets budgets_;
};

// The process's factory.
ProviderFactory& ProcessFactory();

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_FACTORY_H_
