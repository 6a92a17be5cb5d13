// Timing helper of the benchmarks that compare an operation with a floor
// measured in the same run: the mean wall time of one call over n calls.
#ifndef BASE_BENCHTIME_TESTING_H_
#define BASE_BENCHTIME_TESTING_H_

#include <chrono>

namespace benchtest {

// The mean seconds one call of f takes, over n calls in a row.
template <class F>
double SecondsPer(F f, int n) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

}  // namespace benchtest

#endif  // BASE_BENCHTIME_TESTING_H_
