/*
 * Pins how times are parsed, formatted, compared and shifted. Expected values are mostly built
 * field by field with T instead of being parsed, so an error shared by the parser and the
 * formatter still shows. Instants just before the epoch recur because rounding toward zero and
 * rounding down differ there. The tests share no state, and one of them reads the real clock.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// nanos counts forward from unix_seconds even before the epoch, so T(-1, 500000000) is half a
// second before 1970, not one and a half. The offset says how the instant is shown and is not
// added to unix_seconds.
Time T(int64_t unix_seconds, int32_t nanos = 0, int32_t offset_seconds = 0) {
  Time t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.offset_seconds = offset_seconds;
  return t;
}

constexpr int32_t kHour = 3600;

// Texts in their canonical form: each parses to the value and the value
// formats back to the same text.
TEST(TimeFmtTest, CanonicalTextsRoundTrip) {
  struct Case {
    const char* text;
    Time time;
  };
  // unix_seconds holds the UTC instant, so the offset is taken off the written clock time:
  // 15:04:05-07:00 is 22:04:05Z, and the +05:45 row subtracts 5 hours and 2700 seconds from noon.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", T(0)},
      {"2006-01-02T15:04:05-07:00", T(1136239445, 0, -7 * kHour)},
      {"2024-02-29T12:00:00Z", T(1709208000)},                      // leap day
      {"2000-02-29T00:00:00Z", T(951782400)},                       // leap by the 400 rule
      {"2024-03-01T01:30:00+02:00", T(1709249400, 0, 2 * kHour)},   // 2024-02-29T23:30Z
      {"2023-12-31T22:00:00-05:00", T(1704078000, 0, -5 * kHour)},  // 2024-01-01T03:00Z
      {"2024-03-01T02:33:20+14:00", T(1709210000, 0, 14 * kHour)},  // next day east
      {"2024-02-29T03:03:20-09:30", T(1709210000, 0, -(9 * kHour + 1800))},
      {"1969-12-31T23:59:59.5Z", T(-1, 500000000)},  // before the epoch
      {"0001-01-01T00:00:00Z", T(-62135596800)},
      {"9999-12-31T23:59:59.999999999Z", T(253402300799, 999999999)},
      {"2024-02-29T12:00:00.000001Z", T(1709208000, 1000)},
      {"2024-02-29T12:00:00.123456789+05:45", T(1709208000 - 5 * kHour - 2700, 123456789, 5 * kHour + 2700)},
  };
  for (const Case& c : cases) {
    Result<Time> parsed = ParseRFC3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.time) << c.text;
    EXPECT_EQ(FormatRFC3339Nano(c.time), c.text);
  }
}

TEST(TimeFmtTest, SecondsFormDropsTheFraction) {
  EXPECT_EQ(FormatRFC3339(T(1709208000, 999999999)), "2024-02-29T12:00:00Z");
  // Half a second before the epoch lies within second -1, so dropping the fraction gives 23:59:59
  // and does not round up to midnight.
  EXPECT_EQ(FormatRFC3339(T(-1, 500000000)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339(T(1709210000, 0, 14 * kHour)), "2024-03-01T02:33:20+14:00");
  EXPECT_EQ(FormatRFC3339Nano(T(1709208000, 120000000)), "2024-02-29T12:00:00.12Z");
}

TEST(TimeFmtTest, NonCanonicalInputsParse) {
  // The sign of a zero offset is not kept: -00:00 is stored as 0 and comes back as Z.
  Result<Time> zero_offset = ParseRFC3339("2024-02-29T12:00:00-00:00");
  ASSERT_TRUE(zero_offset.ok());
  EXPECT_EQ(*zero_offset, T(1709208000));
  EXPECT_EQ(FormatRFC3339(*zero_offset), "2024-02-29T12:00:00Z");

  Result<Time> padded = ParseRFC3339("2024-02-29T12:00:00.500+01:00");
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(padded->nanos, 500000000);
  EXPECT_EQ(FormatRFC3339Nano(*padded), "2024-02-29T12:00:00.5+01:00");
}

TEST(TimeFmtTest, StrictParseRefusesMalformedTexts) {
  const char* bad[] = {
      "",
      "2024-02-29",
      "2024-02-29T12:00:00",   // no offset
      "2024-02-30T00:00:00Z",  // no such day
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century, not a leap year
      "2100-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",  // no leap seconds
      "2024-01-01t00:00:00Z",  // lower-case separator
      "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00z",
      "24-01-01T00:00:00Z",
      "20240-01-01T00:00:00Z",
      "2024-1-01T00:00:00Z",
      "2O24-01-01T00:00:00Z",
      "+024-01-01T00:00:00Z",
      "2024-01-01T00:00:00.Z",            // fraction without digits
      "2024-01-01T00:00:00.1234567890Z",  // ten fraction digits
      "2024-01-01T00:00:00,5Z",
      "2024-01-01T00:00:00+1:00",
      "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00+05:60",
      "2024-01-01T00:00:00 +05:00",
      "2024-01-01T00:00:00Z ",
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00:00+05:00:00",
  };
  for (const char* text : bad) {
    Result<Time> r = ParseRFC3339(text);
    // The streamed message is evaluated only when the expectation fails, that is when r holds a
    // value, so *r is not read for a refused text.
    EXPECT_FALSE(r.ok()) << text << " parsed as " << FormatRFC3339Nano(*r);
  }
  // The message quotes the whole input and then names the field at fault. Day 30 is refused
  // against the length of February 2024, not against a flat limit of 31.
  EXPECT_EQ(ParseRFC3339("2024-02-30T00:00:00Z").error().message(),
            "invalid RFC 3339 time \"2024-02-30T00:00:00Z\": day out of range");
  EXPECT_EQ(ParseRFC3339("2024-01-01T00:00:00+24:00").error().message(),
            "invalid RFC 3339 time \"2024-01-01T00:00:00+24:00\": offset hour out of range");
}

TEST(TimeFmtTest, CompareUsesTheInstantNotTheOffset) {
  const Time utc = *ParseRFC3339("2024-02-29T23:30:00Z");
  const Time east = *ParseRFC3339("2024-03-01T01:30:00+02:00");
  EXPECT_EQ(Compare(utc, east), 0);
  EXPECT_FALSE(utc == east);  // same instant, shown differently
  // One nanosecond on either side is enough to turn the result from 0 to -1 or 1.
  EXPECT_EQ(Compare(utc, Add(east, nanoseconds(1))), -1);
  EXPECT_EQ(Compare(Add(utc, nanoseconds(1)), east), 1);
  EXPECT_EQ(Compare(T(-1, 999999999), T(0)), -1);
  // WithOffset keeps the instant and replaces the offset; == compares both, so this checks the two
  // at once.
  EXPECT_EQ(WithOffset(utc, 2 * kHour), east);
}

TEST(TimeFmtTest, AddAndSubCarryAcrossSecondsAndDays) {
  EXPECT_EQ(Add(T(0), nanoseconds(-1)), T(-1, 999999999));
  EXPECT_EQ(Add(T(10, 999999999), nanoseconds(2)), T(11, 1));
  // 10 s + 1 ns less 3 s + 2 ns is 7 s - 1 ns, which must borrow a second to keep nanos from going
  // negative: 6 s + 999999999 ns.
  EXPECT_EQ(Add(T(10, 1), -seconds(3) - nanoseconds(2)), T(6, 999999999));
  // This is midnight UTC on February 29, but the shown date is still the 28th. Adding 24 and 25
  // hours must cross the leap day in the shown offset, which Add preserves.
  const Time leap_eve = *ParseRFC3339("2024-02-28T23:00:00-01:00");
  EXPECT_EQ(FormatRFC3339(Add(leap_eve, hours(24))), "2024-02-29T23:00:00-01:00");
  EXPECT_EQ(FormatRFC3339(Add(leap_eve, hours(25))), "2024-03-01T00:00:00-01:00");
  EXPECT_EQ(Sub(T(11, 1), T(10, 999999999)), nanoseconds(2));
  EXPECT_EQ(Sub(T(-1, 500000000), T(1)), milliseconds(-1500));
}

TEST(TimeFmtTest, UnixMillisRoundsDown) {
  EXPECT_EQ(UnixMillis(T(1709208000, 999999999)), 1709208000999);
  EXPECT_EQ(UnixMillis(T(-1, 500000000)), -500);
  // The instant is -999.000001 ms, so rounding down gives -1000 where truncation would give -999.
  EXPECT_EQ(UnixMillis(T(-1, 999999)), -1000);
  EXPECT_EQ(FromUnixMillis(-1), T(-1, 999000000));
  EXPECT_EQ(FromUnixMillis(1709208000123), T(1709208000, 123000000));
  EXPECT_EQ(UnixMillis(FromUnixMillis(-1)), -1);
}

TEST(TimeFmtTest, NowReadsTheGivenClockOrTheSystem) {
  const Time fixed = T(1709208000, 5);
  EXPECT_EQ(Now([&] { return fixed; }), fixed);
  const Time now = Now(Clock());
  EXPECT_EQ(now.offset_seconds, 0);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1000000000);
  EXPECT_GT(now.unix_seconds, 1709208000);  // after this code was written
}

}  // namespace
}  // namespace base
