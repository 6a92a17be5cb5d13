/*
 * Checks the exact text of the run summary, the parts it leaves out, and the cost and duration
 * helpers at their rounding edges.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runstats.h"

#include <gtest/gtest.h>

namespace tools::botcmd::commands {
namespace {

using std::chrono::milliseconds;

TEST(RunStatsTest, SummaryExample) {
  runStats s;
  // Recorded out of order: types and reasons still come out sorted.
  s.recordEntityDuration("scene", milliseconds(4200));
  s.recordEntityDuration("character", milliseconds(12250));
  // The two scene times add up to 4200 + 6100 = 10300 ms, printed as 10.3s.
  s.recordEntityDuration("scene", milliseconds(6100));
  s.recordCall(3000, 1000, "stop");
  s.recordCall(3000, 1000, "stop");
  // Completion tokens add up to 1000 + 1000 + 1100 = 3100.
  s.recordCall(3000, 1100, "stop");
  EXPECT_EQ(s.Summary(),
            "Run summary: 3 calls, 9000 prompt + 3100 completion tokens\n"
            "  character: 1 calls, 12.25s total\n"
            "  scene: 2 calls, 10.3s total\n"
            "  finish reasons: stop=3\n");
  // A call with zero tokens still counts its reason, and "length" sorts before "stop".
  s.recordCall(0, 0, "length");
  EXPECT_NE(s.Summary().find("  finish reasons: length=1 stop=3\n"), std::string::npos);
}

TEST(RunStatsTest, EmptyPartsAreLeftOut) {
  runStats calls_only;
  // Tokens and a reason without any entity must not produce a summary.
  calls_only.recordCall(10, 10, "stop");
  EXPECT_EQ(calls_only.Summary(), "");
  runStats quiet;
  // 850400 microseconds are 850.4 ms, which rounds down to 850ms.
  quiet.recordEntityDuration("location", std::chrono::microseconds(850400));
  quiet.recordCall(0, 0, "");
  EXPECT_EQ(quiet.Summary(), "Run summary: 1 calls\n  location: 1 calls, 850ms total\n");
}

TEST(RunStatsTest, CostAndDurationTexts) {
  EXPECT_EQ(costText(std::nullopt), "unpriced");
  EXPECT_EQ(costText(0.0), "$0.000000");
  EXPECT_EQ(costText(0.00421), "$0.004210");
  // A remainder of 499000 ns stays below the half of 500000; the next case hits it exactly and
  // rounds up.
  EXPECT_EQ(roundedMillis(std::chrono::microseconds(1499)), "1ms");
  EXPECT_EQ(roundedMillis(std::chrono::microseconds(1500)), "2ms");
  EXPECT_EQ(roundedMillis(std::chrono::nanoseconds(0)), "0s");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
  EXPECT_EQ(roundedMillis(std::chrono::seconds(3723) + milliseconds(500)), "1h2m3.5s");
}

}  // namespace
}  // namespace tools::botcmd::commands
