/*
 * Checks the formatter through its public calls, comparing whole output texts. Two small types
 * stand in for records and values with String(), while tables of cases cover verbs, floats and
 * durations. The last test looks at the errors that Errorf builds, both their message and their
 * causes.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

using namespace std::chrono_literals;

// Prints as a record because it has FormatFields. Its members are passed on by reference, so the
// object must outlive the formatting call.
struct SnapshotRef {
  std::string change_id;
  std::string sha256;
  void FormatFields(FieldSink& s) const {
    s.Add("ChangeID", change_id);
    s.Add("SHA256", sha256);
  }
};

// String() returns a temporary, so the Arg has to keep the text itself and point its view at its
// own copy when copied into the argument list.
struct Named {
  std::string String() const { return "named"; }
};

TEST(FormatTest, Verbs) {
  struct Case {
    std::string got, want;
  };
  // The texts are built while the table is filled, so temporaries among the arguments live long
  // enough. 2.5 with %.0f and 0.25 with %.1f are exact ties and go to the even digit: 2 and 0.2.
  const Case cases[] = {
      {Sprintf("%s and %s", "a", std::string("b")), "a and b"},
      {Sprintf("%q", "tab\there é ☃ \x7f"), "\"tab\\there é ☃ \\x7f\""},
      {Sprintf("%q", "q\"b\\s\a\b\f\n\r\v"), "\"q\\\"b\\\\s\\a\\b\\f\\n\\r\\v\""},
      {Sprintf("%q", "\x01 \xe2\x80\xa8 \xc2\xa0 \xff"), "\"\\x01 \\u2028 \\u00a0 \\xff\""},
      {Sprintf("%q", "\xf0\x9f\x98\x80 \xf3\xa0\x80\x81"), "\"😀 \\U000e0001\""},
      {Sprintf("%#q", "plain"), "`plain`"},
      {Sprintf("%#q", "has`tick"), "\"has`tick\""},
      {Sprintf("%d %d %d", 7, -3, uint64_t{18446744073709551615u}), "7 -3 18446744073709551615"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%02d:%02d", 5, 12), "05:12"},
      {Sprintf("%-4d|%4d|%+d", 7, 7, 7), "7   |   7|+7"},
      {Sprintf("%x %X %o %04o %#x", 255, 255, 8, 0644, 255), "ff FF 10 0644 0xff"},
      {Sprintf("%x", "ab"), "6162"},
      {Sprintf("%-6s|%6s|", "ab", "é"), "ab    |     é|"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%v", std::vector<std::string>{"a", "b", "c"}), "[a b c]"},
      {Sprintf("%q", std::vector<std::string>{"a", "b"}), "[\"a\" \"b\"]"},
      {Sprintf("%v", std::vector<int>{}), "[]"},
      {Sprintf("%d", std::vector<int>{1, 2}), "[1 2]"},
      {Sprintf("%+v", SnapshotRef{"change_1", "sha256:ab"}), "{ChangeID:change_1 SHA256:sha256:ab}"},
      {Sprintf("%v", SnapshotRef{"change_1", "sha256:ab"}), "{change_1 sha256:ab}"},
      {Sprintf("%v/%s", Named{}, Named{}), "named/named"},
      {Sprintf("%.2f %.0f %.1f %.6f", 3.14159, 2.5, 0.25, 1.0 / 3), "3.14 2 0.2 0.333333"},
      {Sprintf("%f %e", 1.5, 1234.5), "1.500000 1.234500e+03"},
      {Sprintf("%5.1f|", 3.14159), "  3.1|"},
      {Sprintf("%v %v", std::optional<int>(), std::optional<int>(3)), "<nil> 3"},
      {Sprintf("100%% done"), "100% done"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("x", 1), "x%!(EXTRA 1)"},
      {Sprintf("%d", "s"), "%!d(string=s)"},
      {Sprintf("%c%c", 'h', 0x263A), "h☺"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, FloatsAsGoPrintsThem) {
  struct Case {
    double v;
    const char* want;
  };
  // Holds values on both sides of the exponent limits: 100000 and 1e6, 0.0001 and 1e-05. The sum
  // 0.1 + 0.2 needs all 17 digits to read back.
  const Case cases[] = {
      {1e6, "1e+06"},
      {100000, "100000"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {3, "3"},
      {0.5, "0.5"},
      {-0.0, "-0"},
      {0, "0"},
      {1e21, "1e+21"},
      {123456.5, "123456.5"},
      {1e-300, "1e-300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    // The want text is added to the failure message to identify the row, as both verbs share one
    // table.
    EXPECT_EQ(Sprintf("%v", c.v), c.want) << c.want;
    EXPECT_EQ(Sprintf("%g", c.v), c.want) << c.want;
  }
  // 2.5 is exact in binary, so widening float to double adds no digits.
  EXPECT_EQ(Sprintf("%v", 2.5f), "2.5");
}

TEST(FormatTest, DurationsAsGoPrintsThem) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // 1h + 1ns checks that zero minutes and the zeros leading the fraction are kept.
  const Case cases[] = {
      {2h + 5min, "2h5m0s"}, {90s, "1m30s"},   {15min, "15m0s"}, {500ms, "500ms"}, {0s, "0s"},
      {1500ns, "1.5µs"},     {999ns, "999ns"}, {1500ms, "1.5s"}, {-2s, "-2s"},     {1h + 1ns, "1h0m0.000000001s"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sprintf("%v", c.d), c.want);
  EXPECT_EQ(FormatDuration(7500s), "2h5m0s");
}

TEST(FormatTest, ErrorfWrapsEveryPercentW) {
  Error a = Error::New("a"), b = Error::New("b");
  // The third error goes to %v, so it appears in the message but adds no cause; hence two causes.
  Error e = Errorf("x %w y %w z %v", a, b, a);
  EXPECT_EQ(e.message(), "x a y b z a");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_TRUE(Is(e, a));
  EXPECT_TRUE(Is(e, b));
  Error none = Errorf("no cause %v", Error());
  EXPECT_EQ(none.message(), "no cause <nil>");
  EXPECT_TRUE(none.causes().empty());
  // A plain text given to %w yields a note instead of a cause.
  EXPECT_EQ(Errorf("bad %w", "text").message(), "bad %!w(text)");
}

}  // namespace
}  // namespace base
