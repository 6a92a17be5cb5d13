#include "zarnu-tools/code/src/bot/providers/executor.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::providers {
namespace {

using std::chrono::milliseconds;

base::Error status(int s) { return errors::NewBotErrorWithStatus(3001, "x API returned status", s, base::Error()); }

// An executor whose waits are recorded instead of slept.
struct Fixture {
  RetryExecutor ex{3, 1000, 30000, 2.0};
  std::vector<milliseconds> slept;
  std::vector<RetryNotice> notices;
  Fixture(double u) {
    ex.SetProvider("openai");
    ex.SetRandom([u] { return u; });
    ex.SetSleeper([this](const base::Context&, milliseconds d) {
      slept.push_back(d);
      return base::Error();
    });
    ex.SetOnRetry([this](const RetryNotice& n) { notices.push_back(n); });
  }
};

TEST(RetryExecutorTest, DelaysSpanTheJitterRange) {
  for (double u : {0.0, 0.999999}) {
    Fixture f(u);
    int calls = 0;
    base::Error err = f.ex.Run(base::Background(), [&] {
      ++calls;
      return status(503);
    });
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(errors::AsBotError(err)->status, 503);
    ASSERT_EQ(f.slept.size(), 3u);
    if (u == 0.0) {
      EXPECT_EQ(f.slept, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
    } else {
      EXPECT_EQ(f.slept, (std::vector<milliseconds>{milliseconds(1499), milliseconds(2999), milliseconds(5999)}));
    }
    ASSERT_EQ(f.notices.size(), 3u);
    EXPECT_EQ(f.notices[2].attempt, 3);
    EXPECT_EQ(f.notices[2].max_retries, 3);
    EXPECT_EQ(f.notices[0].provider, "openai");
    EXPECT_EQ(f.notices[0].delay, f.slept[0]);
  }
}

TEST(RetryExecutorTest, CapAppliesFromTheSecondRetry) {
  Fixture f(0.5);
  RetryPolicy p{3, 1000, 2.0, 400};
  auto ex = f.ex.WithPolicy(p);
  EXPECT_EQ(ex->Delay(1), milliseconds(1000));
  EXPECT_EQ(ex->Delay(2), milliseconds(400));
  EXPECT_EQ(ex->Delay(3), milliseconds(400));
  EXPECT_EQ(ex->provider(), "openai");
}

TEST(RetryExecutorTest, StopsEarly) {
  struct Case {
    const char* name;
    int max_retries;
    base::Error failure;
    int calls;
    const char* text;
  };
  const Case cases[] = {
      {"no retries", 0, status(503), 1, "x API returned status"},
      {"not retryable", 3, status(400), 1, "x API returned status"},
      {"canceled", 3, base::Errorf("Call: %w", base::ErrCanceled()), 1, "Call: context canceled"},
      {"budget", 3, base::Errorf("failed: %w", base::ErrDeadlineExceeded()), 1,
       "openai call exceeded its 15m0s budget: failed: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(0.5);
    auto ex = f.ex.WithPolicy(RetryPolicy{c.max_retries, 1000, 2.0, 30000});
    ex->SetBudget(std::chrono::seconds(900));
    int calls = 0;
    base::Error err = ex->Run(base::Background(), [&] {
      ++calls;
      return c.failure;
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(err.message(), c.text);
    EXPECT_TRUE(f.notices.empty());
    EXPECT_TRUE(base::Is(err, c.failure));
  }
}

TEST(RetryExecutorTest, BudgetOffReturnsTimeoutUnchanged) {
  Fixture f(0.5);
  base::Error timeout = base::Error::New("request timed out");
  int calls = 0;
  base::Error err = f.ex.Run(base::Background(), [&] {
    ++calls;
    return timeout;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(err.SameAs(timeout));
}

TEST(RetryExecutorTest, CancelDuringWaitEndsAtOnce) {
  RetryExecutor ex(3, 60000, 60000, 2.0);
  ex.SetRandom([] { return 0.5; });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int calls = 0;
  base::Error err = ex.Run(ctx, [&, cancel = cancel] {
    ++calls;
    cancel();  // the real sleeper sees the context end and returns at once
    return status(503);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
}

TEST(RetryExecutorTest, ExecuteCarriesTheValue) {
  Fixture f(0.5);
  int calls = 0;
  base::Result<std::string> r = f.ex.Execute<std::string>(base::Background(), [&]() -> base::Result<std::string> {
    if (++calls < 3) return base::Error::New("connection reset by peer");
    return std::string("ok");
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "ok");
  EXPECT_EQ(f.notices.size(), 2u);
}

}  // namespace
}  // namespace tools::bot::providers
