/*
 * Stretches test time limits by a factor from the environment, read afresh on each call.
 */
#include "base/timescale_testing.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace base {

double TestTimeScale() {
  const char* env = std::getenv("ZARNU_TEST_TIME_SCALE");
  if (env == nullptr || *env == '\0') return 1.0;
  char* end = nullptr;
  double v = std::strtod(env, &end);
  if (end == env || *end != '\0' || !std::isfinite(v) || v < 1.0) return 1.0;
  return v;
}

std::chrono::milliseconds ScaledBound(std::chrono::milliseconds bound) {
  // Rounding up keeps a fractional result from falling short: 5 ms at 1.5 is 7.5, hence 8.
  double ms = std::ceil(static_cast<double>(bound.count()) * TestTimeScale());
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

}  // namespace base
