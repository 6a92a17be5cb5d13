#include "zarnu-tools/code/src/bot/providers/executor.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

uint64_t nowSeed() { return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()); }

base::Error contextSleep(const base::Context& ctx, std::chrono::milliseconds d) {
  if (ctx.WaitFor(d)) return ctx.Err();
  return base::Error();
}

}  // namespace

RetryExecutor::RetryExecutor(int max_retries, int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier)
    : policy_{max_retries, initial_backoff_ms, multiplier, max_backoff_ms}, rng_(std::mt19937_64(nowSeed())) {}

RetryExecutor::RetryExecutor(const RetryPolicy& policy)
    : RetryExecutor(policy.max_retries, policy.initial_backoff_ms, policy.max_backoff_ms, policy.backoff_multiplier) {}

std::shared_ptr<RetryExecutor> RetryExecutor::WithPolicy(const RetryPolicy& policy) const {
  auto out = std::make_shared<RetryExecutor>(policy);
  out->provider_ = provider_;
  out->budget_ = budget_;
  out->on_retry_ = on_retry_;
  out->random_ = random_;
  out->sleeper_ = sleeper_;
  return out;
}

std::chrono::milliseconds RetryExecutor::Delay(int attempt) {
  double base = static_cast<double>(policy_.initial_backoff_ms);
  if (attempt > 1) {
    base =
        std::min(base * std::pow(policy_.backoff_multiplier, attempt - 1), static_cast<double>(policy_.max_backoff_ms));
  }
  double u;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (random_) {
      u = random_();
    } else {
      if (!rng_) rng_.emplace(nowSeed());
      u = std::uniform_real_distribution<double>(0.0, 1.0)(*rng_);
    }
  }
  return std::chrono::milliseconds(static_cast<int64_t>(base * (0.5 + u)));
}

base::Error RetryExecutor::Run(const base::Context& ctx, const std::function<base::Error()>& op) {
  const int attempts = std::max(policy_.max_retries, 0) + 1;
  base::Error last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    last = op();
    if (!last) return base::Error();
    if (budget_.count() > 0 && retry::IsBudgetExpiry(last)) {
      return base::Errorf("%s call exceeded its %s budget: %w", provider_, base::FormatDuration(budget_), last);
    }
    if (!retry::IsRetryableError(last)) return last;
    if (attempt > policy_.max_retries) break;
    const std::chrono::milliseconds delay = Delay(attempt);
    if (on_retry_) on_retry_(RetryNotice{provider_, attempt, policy_.max_retries, delay, last});
    base::Error waited = sleeper_ ? sleeper_(ctx, delay) : contextSleep(ctx, delay);
    if (waited) return waited;
  }
  return last;
}

}  // namespace tools::bot::providers
