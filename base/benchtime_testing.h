// Helpers of the benchmarks that compare an operation with a floor measured
// in the same run: the mean wall time of one call over n calls, and a
// temporary folder for a benchmark's package that lasts until the program
// exits.
#ifndef BASE_BENCHTIME_TESTING_H_
#define BASE_BENCHTIME_TESTING_H_

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace benchtest {

// The mean seconds one call of f takes, over n calls in a row.
template <class F>
double SecondsPer(F f, int n) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

// A new folder made from pattern (ending in "XXXXXX"), removed with what it
// holds when the program exits. One per program. Aborts when none can be made.
inline std::string TempDirRemovedAtExit(std::string pattern) {
  static std::string removed_at_exit;
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  removed_at_exit = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(removed_at_exit, ec);
  });
  return pattern;
}

}  // namespace benchtest

#endif  // BASE_BENCHTIME_TESTING_H_
