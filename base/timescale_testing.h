// Time bounds for tests. A test's upper bound on how long something may take
// is never what decides its verdict, only how long it waits before calling
// the work lost; on a slow or loaded machine (a sanitizer build beside other
// work) the same work takes several times longer. ZARNU_TEST_TIME_SCALE
// multiplies every bound taken through here; it is 1 when unset, and a value
// below 1 or not a number counts as 1, so no bound ever shrinks.
//
//   auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
#ifndef BASE_TIMESCALE_TESTING_H_
#define BASE_TIMESCALE_TESTING_H_

#include <chrono>

namespace base {

// The factor ZARNU_TEST_TIME_SCALE sets, at least 1.
double TestTimeScale();

// `bound` times TestTimeScale(), rounded up to whole milliseconds.
std::chrono::milliseconds ScaledBound(std::chrono::milliseconds bound);

}  // namespace base

#endif  // BASE_TIMESCALE_TESTING_H_
