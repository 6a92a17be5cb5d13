// Output budgets: the catalogue's measured budget ("max_output_tokens") and
// published maximum ("max_output_limit") of a provider and model turn into
// the budget a new client requests; a pair without a measured budget is
// announced once per process; every truncation message ends with the
// sentence that says where the exhausted budget came from. The provider
// factory owns one OutputBudgets. Safe from several threads.
//
//   OutputBudgets b;                                        // over the catalogue
//   b.SetUnmeasuredNotifier([](const UnmeasuredNotice& n) { ...warn... });
//   int64_t budget = b.ResolveMaxTokens("ollama", "llama3:8b", 0);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_BUDGETS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_BUDGETS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::bot::providers {

// A pair that will be called without a measured budget.
struct UnmeasuredNotice {
  std::string provider;
  std::string model;
  // The budget that will be requested; 0 means no cap.
  int64_t requested = 0;
};

using UnmeasuredNotifierFunc = std::function<void(const UnmeasuredNotice&)>;
// The catalogue record of a provider and model, exact or by family.
using ModelLookupFunc =
    std::function<std::optional<tools::providercatalog::ModelMatch>(std::string_view, std::string_view)>;

class OutputBudgets {
 public:
  // Over the process's provider catalogue.
  OutputBudgets();
  // Over another lookup (tests).
  explicit OutputBudgets(ModelLookupFunc lookup);

  // The budget a new client requests: the measured budget as a floor; else the
  // requested one; else the published maximum for "anthropic" and
  // "claude-ai" or 0, announced once.
  int64_t ResolveMaxTokens(std::string_view provider, std::string_view model, int64_t requested);
  // Installs (or clears) the notifier of unmeasured pairs.
  void SetUnmeasuredNotifier(UnmeasuredNotifierFunc notifier);
  // The sentence truncation messages end with.
  std::string BudgetProvenance(std::string_view provider, std::string_view model) const;
  // 0 when the pair is unknown; else "max_output_tokens" when 1 or more, else
  // "max_output_limit".
  int64_t CatalogOutputCap(std::string_view provider, std::string_view model) const;

 private:
  void announce(std::string_view provider, std::string_view model, int64_t requested);

  ModelLookupFunc lookup_;
  mutable std::shared_mutex mu_;
  UnmeasuredNotifierFunc notifier_;
  std::mutex announced_mu_;
  std::set<std::pair<std::string, std::string>> announced_;
};

// The process's budgets over the provider catalogue (the factory's).
OutputBudgets& ProcessBudgets();

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_BUDGETS_H_
