/*
 * Converts between instants and RFC 3339 text in integer arithmetic. Formatting adds the offset to
 * the Unix seconds, splits the sum into a day count and a second of the day, and gets the date
 * from CivilFromDays. Parsing checks each field, then goes the other way through DaysFromCivil and
 * subtracts the offset. Times before 1970 are split with FloorDiv and FloorMod, which keeps nanos
 * at 0 or above.
 */
#include "base/timefmt.h"

#include "base/format.h"

namespace base {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Floor division and its remainder, for instants before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from 1 March here, so January and February count to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // An era is 400 years; taking off 399 first makes the truncating division round down, so year -1
  // falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: 1 May has month index 2, and (153 * 2 + 2) / 5 = 61, the days of March and
  // April.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts day 0 to 1970-01-01: that date has era 4, yoe 369 and doy 306, so doe is 135080 and
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// The date of a day count since 1970-01-01 (civil_from_days).
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: doy 61 gives 307 / 153 = 2, which is May, and the day becomes 61 -
  // 61 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the table.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// v must not be negative, as its sign would land behind the zeros. A value wider than width is
// written whole, so year 10000 takes five digits.
void AppendPadded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string FormatWithFraction(const Time& t, bool fraction) {
  const int64_t local = t.unix_seconds + t.offset_seconds;
  const Civil c = CivilFromDays(FloorDiv(local, kSecondsPerDay));
  // Flooring keeps this in 0 to 86399: a local value of -1 is day -1, second 86399, written
  // 1969-12-31T23:59:59.
  const int64_t sod = FloorMod(local, kSecondsPerDay);
  std::string out;
  out.reserve(36);
  if (c.year < 0) out += '-';
  AppendPadded(out, c.year < 0 ? -c.year : c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += 'T';
  AppendPadded(out, sod / 3600, 2);
  out += ':';
  AppendPadded(out, sod / 60 % 60, 2);
  out += ':';
  AppendPadded(out, sod % 60, 2);
  if (fraction && t.nanos != 0) {
    std::string digits;
    AppendPadded(digits, t.nanos, 9);
    // 500000000 becomes "5"; nanos is not 0 here, so at least one digit stays.
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
    return out;
  }
  // Whole minutes of the offset, truncated toward zero.
  int zone = t.offset_seconds / 60;
  // An offset of less than a minute either way leaves zone 0 and is written "+00:00", since only
  // an exact 0 gives "Z".
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  AppendPadded(out, zone / 60, 2);
  out += ':';
  AppendPadded(out, zone % 60, 2);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the all-digit text s[pos, pos+len), or -1.
int Digits(std::string_view s, size_t pos, size_t len) {
  // The caller makes sure that the range lies inside s and has at most nine digits, so that v fits
  // an int. Signs are refused, so -1 cannot be a parsed value.
  int v = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (!IsDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

Error ParseError(std::string_view text, std::string_view why) {
  return Errorf("invalid RFC 3339 time %q: %s", text, why);
}

}  // namespace

Time Now() {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Time t;
  t.unix_seconds = FloorDiv(ns, kNanosPerSecond);
  t.nanos = static_cast<int32_t>(FloorMod(ns, kNanosPerSecond));
  return t;
}

Time Now(const Clock& clock) { return clock ? clock() : Now(); }

Time FromUnixMillis(int64_t unix_millis) {
  Time t;
  t.unix_seconds = FloorDiv(unix_millis, 1000);
  // Millisecond -1 becomes second -1 with 999000000 nanos, and UnixMillis turns that back into -1.
  t.nanos = static_cast<int32_t>(FloorMod(unix_millis, 1000) * 1000000);
  return t;
}

int64_t UnixMillis(const Time& t) { return t.unix_seconds * 1000 + t.nanos / 1000000; }

Time WithOffset(const Time& t, int32_t offset_seconds) {
  Time out = t;
  out.offset_seconds = offset_seconds;
  return out;
}

int Compare(const Time& a, const Time& b) {
  if (a.unix_seconds != b.unix_seconds) return a.unix_seconds < b.unix_seconds ? -1 : 1;
  if (a.nanos != b.nanos) return a.nanos < b.nanos ? -1 : 1;
  return 0;
}

Time Add(const Time& t, std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  int64_t seconds = t.unix_seconds + ns / kNanosPerSecond;
  // The remainder has the sign of d, so the sum may leave the valid range by less than a second
  // either way. Adding -1 ns to nanos 0 gives -1, which the floor steps turn into one second less
  // and 999999999.
  int64_t nanos = t.nanos + ns % kNanosPerSecond;
  seconds += FloorDiv(nanos, kNanosPerSecond);
  nanos = FloorMod(nanos, kNanosPerSecond);
  Time out = t;
  out.unix_seconds = seconds;
  out.nanos = static_cast<int32_t>(nanos);
  return out;
}

std::chrono::nanoseconds Sub(const Time& a, const Time& b) {
  // The result is a 64-bit count of nanoseconds, so a and b must lie within about 292 years of
  // each other.
  return std::chrono::nanoseconds((a.unix_seconds - b.unix_seconds) * kNanosPerSecond + (a.nanos - b.nanos));
}

std::string FormatRFC3339(const Time& t) { return FormatWithFraction(t, false); }

std::string FormatRFC3339Nano(const Time& t) { return FormatWithFraction(t, true); }

Result<Time> ParseRFC3339(std::string_view text) {
  // Fixed positions of "YYYY-MM-DDThh:mm:ss".
  constexpr size_t kDateTimeLen = 19;
  const std::string_view s = text;
  // The length test comes first because the others index up to position 16 and the fields below
  // read up to 18.
  if (s.size() < kDateTimeLen || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return ParseError(text, "want the form YYYY-MM-DDThh:mm:ss followed by Z or ±hh:mm");
  }
  const int year = Digits(s, 0, 4);
  const int month = Digits(s, 5, 2);
  const int day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2);
  const int minute = Digits(s, 14, 2);
  const int second = Digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return ParseError(text, "want the form YYYY-MM-DDThh:mm:ss followed by Z or ±hh:mm");
  }
  if (month < 1 || month > 12) return ParseError(text, "month out of range");
  // Needs the month test before it, because DaysInMonth takes only a valid month.
  if (day < 1 || day > DaysInMonth(year, month)) return ParseError(text, "day out of range");
  if (hour > 23) return ParseError(text, "hour out of range");
  if (minute > 59) return ParseError(text, "minute out of range");
  // A leap second written as 60 is refused too.
  if (second > 59) return ParseError(text, "second out of range");

  size_t pos = kDateTimeLen;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t end = pos + 1;
    while (end < s.size() && IsDigit(s[end])) ++end;
    const size_t n = end - pos - 1;
    if (n < 1 || n > 9) return ParseError(text, "the fraction of a second needs 1 to 9 digits");
    nanos = Digits(s, pos + 1, n);
    // Scales the digits to nanoseconds: ".5" has n = 1, so 5 is multiplied by ten eight times to
    // 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    pos = end;
  }

  // Takes all the remaining text, so both a missing zone and extra characters after it fail the
  // tests below.
  const std::string_view zone = s.substr(pos);
  int32_t offset = 0;
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return ParseError(text, "want Z or ±hh:mm after the seconds");
    }
    const int oh = Digits(zone, 1, 2);
    const int om = Digits(zone, 4, 2);
    if (oh < 0 || om < 0) return ParseError(text, "want Z or ±hh:mm after the seconds");
    if (oh > 23) return ParseError(text, "offset hour out of range");
    if (om > 59) return ParseError(text, "offset minute out of range");
    // "-00:00" gives 0 like "+00:00", so both are written back as "Z".
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }

  Time t;
  // Local time is ahead of UTC for a positive offset, hence the subtraction:
  // 2024-03-01T01:30:00+02:00 is stored as the instant 2024-02-29T23:30:00Z.
  t.unix_seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

}  // namespace base
