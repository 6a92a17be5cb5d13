// What a sanitizer wrote into a program's error stream: the tests that run
// the built programs as children judge each one's end by it, so that a leak
// found by the check a sanitizer build runs at exit, or any other report,
// fails them even when the program's exit status is one the test expects.
// For tests only.
//
//   std::string report = base::SanitizerReport(stderr_text);
//   EXPECT_EQ(report, "") << "zarnud: " << report;
#ifndef BASE_SANITIZER_REPORT_TESTING_H_
#define BASE_SANITIZER_REPORT_TESTING_H_

#include <string>
#include <string_view>

namespace base {

// The text from the first line of a sanitizer's report (AddressSanitizer,
// LeakSanitizer, UndefinedBehaviorSanitizer ...) to the end, at most 64 KiB
// of it; "" when text holds none.
std::string SanitizerReport(std::string_view text);

}  // namespace base

#endif  // BASE_SANITIZER_REPORT_TESTING_H_
