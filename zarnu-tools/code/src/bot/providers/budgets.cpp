#include "zarnu-tools/code/src/bot/providers/budgets.h"

#include <algorithm>

#include "base/format.h"

namespace tools::bot::providers {

OutputBudgets::OutputBudgets()
    : OutputBudgets([](std::string_view provider, std::string_view model) {
        return tools::providercatalog::ResolveModel(provider, model);
      }) {}

OutputBudgets::OutputBudgets(ModelLookupFunc lookup) : lookup_(std::move(lookup)) {}

int64_t OutputBudgets::ResolveMaxTokens(std::string_view provider, std::string_view model, int64_t requested) {
  std::optional<tools::providercatalog::ModelMatch> match = lookup_(provider, model);
  if (match && match->model.max_output_tokens > 0) return std::max(requested, match->model.max_output_tokens);
  if (requested > 0) return requested;
  int64_t budget = 0;
  if (match && (provider == "anthropic" || provider == "claude-ai")) budget = match->model.max_output_limit;
  announce(provider, model, budget);
  return budget;
}

void OutputBudgets::announce(std::string_view provider, std::string_view model, int64_t requested) {
  {
    std::lock_guard<std::mutex> lock(announced_mu_);
    if (!announced_.emplace(std::string(provider), std::string(model)).second) return;
  }
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (notifier_) notifier_(UnmeasuredNotice{std::string(provider), std::string(model), requested});
}

void OutputBudgets::SetUnmeasuredNotifier(UnmeasuredNotifierFunc notifier) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  notifier_ = std::move(notifier);
}

std::string OutputBudgets::BudgetProvenance(std::string_view provider, std::string_view model) const {
  std::optional<tools::providercatalog::ModelMatch> match = lookup_(provider, model);
  if (match && match->model.max_output_tokens > 0) {
    if (match->kind == tools::providercatalog::kMatchExact) {
      return base::Sprintf(
          "That budget is this pair's own entry in the catalog (max_output_tokens), so the measurement is now too "
          "low for this workload: re-measure %s/%s rather than nudging the number.",
          provider, model);
    }
    return base::Sprintf(
        "That budget was INHERITED from the model family %q — no one has measured %s/%s itself. Measure the pair "
        "and give it its own catalog entry (#770).",
        match->model.id, provider, model);
  }
  return base::Sprintf(
      "No budget has ever been measured for %s/%s, so the request asked for the provider's published maximum or no "
      "cap. Measure the pair and give it a max_output_tokens catalog entry (code/src/providercatalog/BUDGETS.md).",
      provider, model);
}

int64_t OutputBudgets::CatalogOutputCap(std::string_view provider, std::string_view model) const {
  std::optional<tools::providercatalog::ModelMatch> match = lookup_(provider, model);
  if (!match) return 0;
  return match->model.max_output_tokens >= 1 ? match->model.max_output_tokens : match->model.max_output_limit;
}

OutputBudgets& ProcessBudgets() {
  static OutputBudgets* budgets = new OutputBudgets();
  return *budgets;
}

}  // namespace tools::bot::providers
