/*
 * Runs OutputBudgets over a small catalogue built in memory, so the expected numbers come from the
 * models below and not from the process's catalogue. testCatalog makes the data, and testBudgets
 * wraps it in a fresh object whose set of announced pairs starts empty, so no test inherits
 * another's notices. Tests that count notices install the notifier before the first
 * ResolveMaxTokens call, because a pair that has been announced stays silent afterwards.
 */
#include "zarnu-tools/code/src/bot/providers/budgets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tools::bot::providers {
namespace {

::providercatalog::Catalog testCatalog() {
  ::providercatalog::Catalog c;
  ::providercatalog::Provider p;
  p.id = "ollama";
  ::providercatalog::Model big;
  big.id = "big";
  big.max_output_tokens = 32000;
  ::providercatalog::Model small;
  small.id = "small";
  small.max_output_tokens = 1000;
  p.models = {big, small};
  ::providercatalog::Provider a;
  a.id = "anthropic";
  ::providercatalog::Model limit;
  limit.id = "claude-x";
  limit.max_output_limit = 64000;
  a.models = {limit};
  c.providers = {p, a};
  return c;
}

// The catalogue is static, so the lambda reads it without a capture and it outlives the returned
// object. OutputBudgets holds mutexes and can't be copied or moved; returning the temporary
// directly builds it in the caller's variable.
OutputBudgets testBudgets() {
  static const ::providercatalog::Catalog catalog = testCatalog();
  return OutputBudgets([](std::string_view provider, std::string_view model) {
    return tools::providercatalog::ResolveModelIn(catalog, provider, model);
  });
}

TEST(BudgetsTest, Resolve) {
  struct Case {
    const char* provider;
    const char* model;
    int64_t requested;
    int64_t want;
    bool announced;
  };
  // A measured 32000 lifts a request of 2000, while a measured 1000 leaves 2000 alone. "big:7b"
  // has no entry and takes the 32000 of "big". Asking for 500 for an unknown model is used as is,
  // without a notice.
  const Case cases[] = {
      {"ollama", "big", 2000, 32000, false}, {"ollama", "small", 2000, 2000, false},
      {"ollama", "big:7b", 0, 32000, false}, {"ollama", "local", 0, 0, true},
      {"ollama", "local", 500, 500, false},  {"anthropic", "claude-x", 0, 64000, true},
      {"anthropic", "unknown", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    OutputBudgets b = testBudgets();
    std::vector<UnmeasuredNotice> seen;
    b.SetUnmeasuredNotifier([&](const UnmeasuredNotice& n) { seen.push_back(n); });
    EXPECT_EQ(b.ResolveMaxTokens(c.provider, c.model, c.requested), c.want);
    // Must be an ASSERT: seen[0] below is read only if the notice really arrived.
    ASSERT_EQ(seen.size(), c.announced ? 1u : 0u);
    if (c.announced) {
      EXPECT_EQ(seen[0].requested, c.want);
    }
  }
}

// Makes 8 * 50 * 2 = 800 calls for two pairs, so exactly two notices may come out. The counter is
// atomic because the notifier can run on several threads.
TEST(BudgetsTest, OneNoticePerPairUnderThreads) {
  OutputBudgets b = testBudgets();
  std::atomic<int> notices{0};
  b.SetUnmeasuredNotifier([&](const UnmeasuredNotice&) { ++notices; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        (void)b.ResolveMaxTokens("ollama", "local", 0);
        (void)b.ResolveMaxTokens("lmstudio", "local", 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(notices.load(), 2);
}

TEST(BudgetsTest, ProvenanceAndCap) {
  OutputBudgets b = testBudgets();
  EXPECT_EQ(b.BudgetProvenance("ollama", "big"),
            "That budget is this pair's own entry in the catalog (max_output_tokens), so the measurement is now too "
            "low for this workload: re-measure ollama/big rather than nudging the number.");
  EXPECT_EQ(b.BudgetProvenance("ollama", "big:7b"),
            "That budget was INHERITED from the model family \"big\" — no one has measured ollama/big:7b itself. "
            "Measure the pair and give it its own catalog entry (#770).");
  EXPECT_EQ(b.BudgetProvenance("anthropic", "claude-x"),
            "No budget has ever been measured for anthropic/claude-x, so the request asked for the provider's "
            "published maximum or no cap. Measure the pair and give it a max_output_tokens catalog entry "
            "(code/src/providercatalog/BUDGETS.md).");
  EXPECT_EQ(b.CatalogOutputCap("ollama", "small"), 1000);
  EXPECT_EQ(b.CatalogOutputCap("anthropic", "claude-x"), 64000);
  EXPECT_EQ(b.CatalogOutputCap("anthropic", "nope"), 0);
}

}  // namespace
}  // namespace tools::bot::providers
