/*
 * Reads the clock once, drops the fraction, and applies the offset localtime_r gives for that same
 * moment, daylight saving included.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/localtime.h"

#include <ctime>

#include "base/timefmt.h"

namespace tools::cmd {

std::string localNowRFC3339() {
  base::Time now = base::Now();
  now.nanos = 0;
  std::time_t t = static_cast<std::time_t>(now.unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return base::FormatRFC3339(base::WithOffset(now, static_cast<int32_t>(tm.tm_gmtoff)));
}

}  // namespace tools::cmd
