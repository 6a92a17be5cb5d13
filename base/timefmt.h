// Time is a plain value for an instant together with the UTC offset it is
// shown in: Unix seconds, nanoseconds within the second and the offset in
// seconds east of UTC. The offset changes only how the instant is written,
// never which instant it is. There is no time-zone database: an offset is
// carried explicitly. Everything here is stateless and safe from several
// threads; a Clock is as thread-safe as the function it wraps (the system
// clock is).
//
//   base::Time t = base::Now();                      // UTC
//   base::FormatRFC3339(t);                          // "2024-02-29T23:30:00Z"
//   base::Result<base::Time> p = base::ParseRFC3339("2024-03-01T01:30:00.5+02:00");
//   base::Compare(*p, t);                            // ordered by instant
//   base::UnixMillis(base::Add(t, std::chrono::seconds(1)));
#ifndef BASE_TIMEFMT_H_
#define BASE_TIMEFMT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

struct Time {
  int64_t unix_seconds = 0;    // whole seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;           // 0 to 999999999, added to unix_seconds
  int32_t offset_seconds = 0;  // east of UTC; 0 is written "Z"

  // Field-by-field equality: the same instant in two offsets differs here;
  // use Compare for the instant alone.
  friend bool operator==(const Time&, const Time&) = default;
};

// A source of the current time. Code that reads the time takes a Clock so
// tests can hand it a function returning fixed times; an empty Clock means the
// system clock.
using Clock = std::function<Time()>;

// The current time in UTC from the system clock.
Time Now();
// The current time from clock, or from the system clock when clock is empty.
Time Now(const Clock& clock);

// The instant unix_millis milliseconds after the epoch, in UTC.
Time FromUnixMillis(int64_t unix_millis);
// Milliseconds since the epoch, rounded down.
int64_t UnixMillis(const Time& t);

// The same instant shown with another UTC offset.
Time WithOffset(const Time& t, int32_t offset_seconds);

// -1, 0 or 1 as a is before, at or after b; offsets do not matter.
int Compare(const Time& a, const Time& b);
// t moved by d (either sign); the offset is kept.
Time Add(const Time& t, std::chrono::nanoseconds d);
// The duration from b to a (a - b).
std::chrono::nanoseconds Sub(const Time& a, const Time& b);

// "2006-01-02T15:04:05Z07:00": whole seconds, "Z" for a zero offset, else
// "+hh:mm" or "-hh:mm" (seconds of the offset are not written).
std::string FormatRFC3339(const Time& t);
// As FormatRFC3339 with the fraction of the second after a '.', trailing
// zeros removed and no '.' at all for a whole second:
// "2006-01-02T15:04:05.5+02:00".
std::string FormatRFC3339Nano(const Time& t);

// Reads "YYYY-MM-DDThh:mm:ss[.f]Z" or "...±hh:mm" strictly: four-digit year,
// two-digit fields, a real calendar day, hour < 24, minute and second < 60,
// upper-case 'T' and 'Z', one to nine fraction digits, offset hours < 24 and
// minutes < 60. Anything else is an error naming the text and what is wrong.
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace base

#endif  // BASE_TIMEFMT_H_
