// Golden bytes for each rule of the deterministic encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tolqprotocol/jsonx/jsonx.h"

namespace jsonx {
namespace {

// Pins the exact bytes that Marshal, MarshalIndent, MarshalWith and the stream Encoder produce.
// The record types at the top each set up one concern: embedding and shadowing, the two omit
// marks, and values that supply their own JSON text. The helpers M and MI encode compactly or with
// a two-space indent and report an unexpected failure with its message. Where the default and the
// standard encoding differ, a test checks both from the same kind of input.
struct Inner {
  std::string a;
  int64_t b = 0;
  static const RecordDesc& JsonFields() {
    static const auto* d = new RecordDesc({Field("a", &Inner::a), Field("b", &Inner::b, kOmitZero)});
    return *d;
  }
};

// Embedded in Doc, where id is written as Doc's own member and kind gives way to the field of that
// name in Doc.
struct Base {
  std::string id;
  std::string kind;
  static const RecordDesc& JsonFields() {
    static const auto* d = new RecordDesc({Field("id", &Base::id), Field("kind", &Base::kind)});
    return *d;
  }
};

struct Doc {
  std::string zeta;
  Base base;
  int64_t alpha = 0;
  // The value is not empty, so if the skip mark were ignored it would show up in the expected
  // text.
  std::string hidden = "never";
  std::vector<std::string> list;
  std::map<std::string, int> map;
  std::optional<Inner> inner;
  std::string kind = "outer";  // shadows the embedded "kind"
  static const RecordDesc& JsonFields() {
    // The list order is the writing order. The embedded record stands second, so its id lands
    // between zeta and alpha.
    static const auto* d = new RecordDesc({
        Field("zeta", &Doc::zeta),
        Embed(&Doc::base),
        Field("alpha", &Doc::alpha),
        Field("hidden", &Doc::hidden, kSkip),
        Field("list", &Doc::list),
        Field("map", &Doc::map),
        Field("inner", &Doc::inner),
        Field("kind", &Doc::kind),
    });
    return *d;
  }
};

// Most members come in pairs that share a value but differ in the mark, so that one encoding of a
// default Marks shows where kOmitEmpty and kOmitZero part ways.
struct Marks {
  int64_t empty_int = 0;
  int64_t zero_int = 0;
  bool empty_bool = false;
  bool zero_bool = false;
  std::string empty_str;
  std::string zero_str;
  std::vector<int> empty_list;
  std::optional<std::vector<int>> zero_list;
  std::optional<std::string> empty_ptr;
  std::optional<std::string> empty_ptr_to_empty = std::string();
  std::optional<std::string> zero_ptr_to_empty = std::string();
  Inner empty_record;
  Inner zero_record;
  static const RecordDesc& JsonFields() {
    static const auto* d = new RecordDesc({
        Field("emptyInt", &Marks::empty_int, kOmitEmpty),
        Field("zeroInt", &Marks::zero_int, kOmitZero),
        Field("emptyBool", &Marks::empty_bool, kOmitEmpty),
        Field("zeroBool", &Marks::zero_bool, kOmitZero),
        Field("emptyStr", &Marks::empty_str, kOmitEmpty),
        Field("zeroStr", &Marks::zero_str, kOmitZero),
        Field("emptyList", &Marks::empty_list, kOmitEmpty),
        Field("zeroList", &Marks::zero_list, kOmitZero),
        Field("emptyPtr", &Marks::empty_ptr, kOmitEmpty),
        Field("emptyPtrToEmpty", &Marks::empty_ptr_to_empty, kOmitEmpty),
        Field("zeroPtrToEmpty", &Marks::zero_ptr_to_empty, kOmitZero),
        Field("emptyRecord", &Marks::empty_record, kOmitEmpty),
        Field("zeroRecord", &Marks::zero_record, kOmitZero),
    });
    return *d;
  }
};

// A type that writes its own JSON text.
struct Own {
  std::string text;
  // Hands the text over unchecked, which lets a test give the encoder malformed JSON and see it
  // refused.
  base::Error MarshalJSON(std::string* out) const {
    *out = text;
    return base::Error();
  }
  // Copies the text, because a string_view does not own the bytes it points to.
  base::Error UnmarshalJSON(std::string_view t, const DecodeOptions&) {
    text.assign(t);
    return base::Error();
  }
};

struct WithOwn {
  Own own;
  std::vector<Own> many;
  static const RecordDesc& JsonFields() {
    static const auto* d = new RecordDesc({Field("own", &WithOwn::own), Field("many", &WithOwn::many)});
    return *d;
  }
};

std::string M(const auto& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // A failed result has no value to take, so an empty string stands in and the calling test can go
  // on to its own comparison.
  return r.ok() ? *r : "";
}

std::string MI(const auto& v) {
  auto r = MarshalIndent(v, "  ");
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

TEST(EncodeTest, RecordOrderEmbeddingSkipAndShadowing) {
  Doc d;
  d.zeta = "z";
  d.base = {"id_1", "inner-kind"};
  d.alpha = 2;
  // Both kind fields are set, and only "outer" appears, at the place of Doc's own field. The
  // absent optional record is written as null, while the empty list and map keep their brackets.
  EXPECT_EQ(M(d), R"({"zeta":"z","id":"id_1","alpha":2,"list":[],"map":{},"inner":null,"kind":"outer"})");
}

TEST(EncodeTest, MapsSortByUtf8Bytes) {
  std::map<std::string, int> m{{"b", 1}, {"a", 2}, {"B", 3}, {"é", 4}, {"z", 5}, {"", 6}};
  // Order follows unsigned byte values: the empty key, B (0x42), a (0x61), b, z (0x7A), then é,
  // whose first UTF-8 byte is 0xC3. Comparing bytes as signed would put é before the letters.
  EXPECT_EQ(M(m), R"({"":6,"B":3,"a":2,"b":1,"z":5,"é":4})");
}

TEST(EncodeTest, OmitEmptyVersusOmitZero) {
  Marks m;
  // 0 and false are zero but not empty, so only their kOmitZero twins vanish. A present optional
  // holding "" is empty but not zero, so here the kOmitZero twin stays. The record marked
  // kOmitEmpty stays because it still writes "a"; its b is dropped by its own mark.
  EXPECT_EQ(M(m), R"({"emptyInt":0,"emptyBool":false,"zeroPtrToEmpty":"","emptyRecord":{"a":""}})");
  // In the standard encoding omitted-when-empty also drops 0 and false, keeps
  // a present pointer, and never drops a record.
  EncodeOptions standard;
  standard.standard = true;
  auto s = MarshalWith(m, standard);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, R"({"emptyPtrToEmpty":"","zeroPtrToEmpty":"","emptyRecord":{"a":""}})");
}

TEST(EncodeTest, AbsentListAndMapAreEmptyNotNull) {
  std::optional<std::vector<int>> absent_list;
  std::optional<std::map<std::string, int>> absent_map;
  std::optional<int> absent_pointer;
  // An absent optional takes the form of what it would hold: brackets for a list, braces for a
  // map, and null for a plain number.
  EXPECT_EQ(M(absent_list), "[]");
  EXPECT_EQ(M(absent_map), "{}");
  EXPECT_EQ(M(absent_pointer), "null");
  EncodeOptions standard;
  standard.standard = true;
  EXPECT_EQ(*MarshalWith(absent_list, standard), "null");
}

TEST(EncodeTest, StringsEscapeOnlyWhatJsonRequires) {
  struct Case {
    std::string in, want;
  };
  // The slash, DEL (0x7f) and the line separators U+2028 and U+2029 pass through as they are. The
  // control case gives its length, 4, because the string would otherwise end at its leading NUL.
  const Case cases[] = {
      {"<&>", R"("<&>")"},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"é☃😀", "\"é☃😀\""},
  };
  for (const Case& c : cases) EXPECT_EQ(M(c.in), c.want);
  EncodeOptions standard;
  standard.standard = true;
  EXPECT_EQ(*MarshalWith(std::string("<&>\u2028"), standard), R"("\u003c\u0026\u003e\u2028")");
  EXPECT_EQ(*MarshalWith(std::string("a\xff"), standard), R"("a\ufffd")");
}

TEST(EncodeTest, InvalidUtf8AndNonFiniteNumbersFail) {
  EXPECT_FALSE(Marshal(std::string("bad \xc3")).ok());
  EXPECT_FALSE(Marshal(std::map<std::string, int>{{"\xff", 1}}).ok());
  EXPECT_FALSE(Marshal(std::nan("")).ok());
  EXPECT_FALSE(Marshal(std::numeric_limits<double>::infinity()).ok());
  // The bad number is the second element, so an error inside a list must fail the whole call.
  auto r = Marshal(std::vector<double>{1, -std::numeric_limits<double>::infinity()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "jsonx: unsupported value: -Inf");
}

TEST(EncodeTest, NumbersInShortestEcmaScriptForm) {
  struct Case {
    double v;
    const char* want;
  };
  // The cases sit on both sides of each change of notation: 1e20 is written in full and 1e21 with
  // an exponent, 1e-6 as a decimal and 1e-7 with an exponent. The last case needs all 17 digits to
  // read back as the same double.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {123456789012, "123456789012"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(M(c.v), c.want) << c.want;
}

TEST(EncodeTest, MinusZeroAndLargeIntegers) {
  // Minus zero keeps its sign; JSON.stringify would write 0.
  EXPECT_EQ(M(-0.0), "-0");
  // Integers are exact beyond 2^53, where a double would round.
  EXPECT_EQ(M(int64_t{9007199254740993}), "9007199254740993");
  // The lowest int64_t has no positive counterpart in its type, so it cannot be written by
  // negating it first.
  EXPECT_EQ(M(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(M(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(EncodeTest, OwnFormIsValidatedAndReindented) {
  WithOwn w;
  w.own.text = "{ \"z\" : [1, 2.50, \"\\u0041\"], \"a\":{} }";
  w.many = {{"true"}, {"[ ]"}};
  EXPECT_EQ(M(w), R"({"own":{"z":[1,2.50,"\u0041"],"a":{}},"many":[true,[]]})");
  EXPECT_EQ(MI(w),
            "{\n"
            "  \"own\": {\n"
            "    \"z\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      \"\\u0041\"\n"
            "    ],\n"
            "    \"a\": {}\n"
            "  },\n"
            "  \"many\": [\n"
            "    true,\n"
            "    []\n"
            "  ]\n"
            "}");
  // The text must be exactly one JSON value, and the next case shows that a repeated name is
  // refused even where the syntax is sound.
  w.own.text = "{\"a\":1} trailing";
  EXPECT_FALSE(Marshal(w).ok());
  w.own.text = "{\"a\":1,\"a\":2}";
  EXPECT_FALSE(Marshal(w).ok());
}

TEST(EncodeTest, IndentLayoutAndIgnoredPrefix) {
  Doc d;
  d.list = {"x", "y"};
  d.map = {{"k", 1}};
  // b is zero and marked kOmitZero, so the nested object shows a alone, with no comma left behind.
  d.inner = Inner{"v", 0};
  const std::string want =
      "{\n"
      "  \"zeta\": \"\",\n"
      "  \"id\": \"\",\n"
      "  \"alpha\": 0,\n"
      "  \"list\": [\n"
      "    \"x\",\n"
      "    \"y\"\n"
      "  ],\n"
      "  \"map\": {\n"
      "    \"k\": 1\n"
      "  },\n"
      "  \"inner\": {\n"
      "    \"a\": \"v\"\n"
      "  },\n"
      "  \"kind\": \"outer\"\n"
      "}";
  EXPECT_EQ(MI(d), want);
  EXPECT_EQ(MI(std::vector<int>{}), "[]");
  EXPECT_EQ(MI(std::map<std::string, int>{}), "{}");
  EXPECT_EQ(M(std::vector<std::vector<int>>{{}, {1}}), "[[],[1]]");
}

TEST(EncodeTest, EncoderAddsOneNewlinePerValue) {
  std::ostringstream out;
  Encoder e(out);
  EXPECT_FALSE(e.Encode(std::vector<int>{1}));
  e.SetIndent("  ");
  EXPECT_FALSE(e.Encode(std::map<std::string, int>{{"a", 1}}));
  // The failed value adds neither text nor a newline, so the stream still holds just the two
  // earlier values.
  EXPECT_TRUE(e.Encode(std::nan("")));
  EXPECT_EQ(out.str(), "[1]\n{\n  \"a\": 1\n}\n");
}

TEST(EncodeTest, RawValueAndNumberKeepTheirText) {
  RawValue raw{" {\"b\":1, \"a\":[ ]} "};
  EXPECT_EQ(M(raw), R"({"b":1,"a":[]})");
  // Escapes stay as written, in member names as in strings, in both layouts.
  RawValue escaped{R"({"\u0061" : "\u0062\/", "<&>":{ "\"" :[ "\u00e9" ] }})"};
  EXPECT_EQ(M(escaped), R"({"\u0061":"\u0062\/","<&>":{"\"":["\u00e9"]}})");
  EXPECT_EQ(MI(escaped),
            "{\n  \"\\u0061\": \"\\u0062\\/\",\n  \"<&>\": {\n    \"\\\"\": [\n      \"\\u00e9\"\n    ]\n  }\n}");
  EXPECT_EQ(M(RawValue{}), "null");
  EXPECT_EQ(M(Number{"12.50"}), "12.50");
  // A Number must be a single valid JSON number: the first text lacks a digit after the dot, the
  // second holds two numbers.
  EXPECT_FALSE(Marshal(Number{"12."}).ok());
  EXPECT_FALSE(Marshal(Number{"1 2"}).ok());
}

}  // namespace
}  // namespace jsonx
