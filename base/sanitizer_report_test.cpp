/*
 * Feeds SanitizerReport sample error streams and compares its result exactly, so both the line a
 * report starts at and the text kept after it are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sanitizer_report_testing.h"

namespace base {
namespace {

TEST(SanitizerReportTest, FindsEachSanitizersReportAndNothingElse) {
  // Put before some samples; the expected reports leave these lines out, since the cut falls at
  // the start of the opening line.
  const std::string log = "zarnud listening on 127.0.0.1:4000\nreceived terminated, shutting down...\n";
  struct Case {
    const char* name;
    std::string text;
    std::string report;  // "" for none
  };
  // The row of "=" in the leak sample starts with "==" but holds no "==ERROR: ", so the report
  // begins one line later.
  const std::vector<Case> cases = {
      {"a daemon's own lines", log, ""},
      {"a line naming a sanitizer in passing", log + "WARN: AddressSanitizer build\n", ""},
      {"a leak",
       log + "\n=================================================================\n"
             "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 64 byte(s)\n",
       "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 64 byte(s)\n"},
      {"a memory fault", "==17==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n",
       "==17==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"},
      {"undefined behaviour, last line unended", log + "base/x.cpp:3:7: runtime error: signed integer overflow",
       "base/x.cpp:3:7: runtime error: signed integer overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizerReport(c.text), c.report) << c.name;
}

}  // namespace
}  // namespace base
