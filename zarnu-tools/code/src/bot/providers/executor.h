// RetryExecutor runs one provider operation with retries: exponential
// backoff from the policy's first delay, multiplied per retry and capped,
// scaled by a jitter factor in [0.5, 1.5), and a time budget (the client's
// call time-out) whose expiry ends the call at once. The random source and
// the sleeper are injectable so tests never wait for real. Execute is safe
// from several threads; only the random source is shared, under a lock.
//
//   RetryExecutor ex(3, 1000, 30000, 2.0);
//   ex.SetProvider("openai"); ex.SetBudget(std::chrono::seconds(900));
//   base::Result<Answer> r = ex.Execute<Answer>(ctx, [&] { return attempt(); });
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXECUTOR_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXECUTOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot::providers {

class RetryExecutor {
 public:
  // Draws u uniformly from [0, 1).
  using RandomFunc = std::function<double()>;
  // Waits d or until ctx ends; returns the context's error when it ended.
  using SleepFunc = std::function<base::Error(const base::Context& ctx, std::chrono::milliseconds d)>;

  // Note the order: the cap comes before the multiplier.
  RetryExecutor(int max_retries, int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier);
  explicit RetryExecutor(const RetryPolicy& policy);

  void SetProvider(std::string provider) { provider_ = std::move(provider); }
  // The call time-out; 0 switches the budget test off.
  void SetBudget(std::chrono::milliseconds budget) { budget_ = budget; }
  // Told before every wait; may be empty.
  void SetOnRetry(RetryNotifierFunc on_retry) { on_retry_ = std::move(on_retry); }
  void SetRandom(RandomFunc random) { random_ = std::move(random); }
  void SetSleeper(SleepFunc sleeper) { sleeper_ = std::move(sleeper); }

  const RetryPolicy& policy() const { return policy_; }
  const std::string& provider() const { return provider_; }
  std::chrono::milliseconds budget() const { return budget_; }
  const RetryNotifierFunc& on_retry() const { return on_retry_; }

  // A new executor for policy keeping the provider, budget, notifier, random
  // source and sleeper.
  std::shared_ptr<RetryExecutor> WithPolicy(const RetryPolicy& policy) const;

  // The wait before the attempt after attempt n (1-based) failed.
  std::chrono::milliseconds Delay(int attempt);

  // Runs op until it succeeds, fails for good or the attempts run out. A
  // non-retryable failure comes back unchanged; a budget expiry as "%s call
  // exceeded its %s budget: %w"; a context that ends during a wait gives the
  // context's error.
  base::Error Run(const base::Context& ctx, const std::function<base::Error()>& op);

  template <class T>
  base::Result<T> Execute(const base::Context& ctx, const std::function<base::Result<T>()>& op) {
    std::optional<T> value;
    base::Error err = Run(ctx, [&]() -> base::Error {
      base::Result<T> r = op();
      if (!r.ok()) return r.error();
      value = std::move(*r);
      return base::Error();
    });
    if (err) return err;
    return std::move(*value);
  }

 private:
  RetryPolicy policy_;
  std::string provider_;
  std::chrono::milliseconds budget_{0};
  RetryNotifierFunc on_retry_;
  RandomFunc random_;
  SleepFunc sleeper_;
  std::mutex mu_;
  std::optional<std::mt19937_64> rng_;
};

// The retry settings every client offers over the executor it owns; copies
// of a client share the executor.
class RetryingClient : public RetryNotifier {
 public:
  // A new executor with this policy, keeping name, budget and notifier.
  void SetRetryPolicy(const RetryPolicy& policy) { executor_ = executor_->WithPolicy(policy); }
  RetryPolicy GetRetryPolicy() const { return executor_->policy(); }
  void SetRetryNotifier(RetryNotifierFunc notifier) override { executor_->SetOnRetry(std::move(notifier)); }
  // The executor, for tests that inject its random source and sleeper.
  RetryExecutor& executor() { return *executor_; }

 protected:
  std::shared_ptr<RetryExecutor> executor_;
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXECUTOR_H_
