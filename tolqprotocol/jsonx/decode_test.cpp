// The strict decoder: what it refuses, and the modes that relax it.
#include <gtest/gtest.h>

#include <sstream>

#include "tolqprotocol/jsonx/jsonx.h"

namespace jsonx {
namespace {

// Pins what Unmarshal and the stream Decoder accept, refuse and report. Item gives the decoder one
// member of each kind it must fill, and its JsonFields table ties the JSON names to those members.
// The tests decode short texts, then compare the members or the exact error text. A base::Error
// converts to true when it holds a failure, so ASSERT_FALSE on a decode call means it succeeded.
// Later tests change the options, read from a stream instead of a string, and write a decoded Item
// back out.
struct Item {
  std::string name;
  int64_t count = 0;
  uint32_t small = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> scores;
  std::optional<std::string> note;
  RawValue extra;
  Number exact;
  static const RecordDesc& JsonFields() {
    // Built once on first use and never freed, so the returned reference stays valid until the
    // program ends. The names are views onto string literals, which live just as long.
    static const auto* d = new RecordDesc({
        Field("name", &Item::name),
        Field("count", &Item::count),
        Field("small", &Item::small),
        Field("ratio", &Item::ratio),
        Field("flag", &Item::flag),
        Field("tags", &Item::tags),
        Field("scores", &Item::scores),
        Field("note", &Item::note),
        Field("extra", &Item::extra),
        Field("exact", &Item::exact),
    });
    return *d;
  }
};

TEST(DecodeTest, FillsEveryKindOfField) {
  Item it;
  base::Error err =
      Unmarshal(R"({"name":"a\u00e9\ud83d\ude00","count":-12,"small":7,"ratio":2.5e-1,"flag":true,)"
                R"("tags":["x","y"],"scores":{"b":2,"a":1},"note":"n","extra":{"z":[1, 2]},"exact":1.50})",
                &it);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(it.name, "aé😀");
  EXPECT_EQ(it.count, -12);
  EXPECT_EQ(it.small, 7u);
  EXPECT_EQ(it.ratio, 0.25);
  EXPECT_TRUE(it.flag);
  EXPECT_EQ(it.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(it.scores.at("a"), 1);
  EXPECT_EQ(it.note, "n");
  // These two members keep source text instead of a parsed value, so the space inside [1, 2] and
  // the final zero of 1.50 must survive.
  EXPECT_EQ(it.extra.text, R"({"z":[1, 2]})");
  EXPECT_EQ(it.exact.text, "1.50");
}

// An optional tells a present empty string from no value, but holds nothing for both a missing
// member and null. RawValue separates all three: no text when the member is missing, the text
// null, or a pair of quotes.
TEST(DecodeTest, AbsentNullAndEmptyStayApart) {
  Item absent, null, empty;
  ASSERT_FALSE(Unmarshal(R"({})", &absent));
  ASSERT_FALSE(Unmarshal(R"({"note":null,"extra":null})", &null));
  ASSERT_FALSE(Unmarshal(R"({"note":"","extra":""})", &empty));
  EXPECT_FALSE(absent.note.has_value());
  EXPECT_TRUE(absent.extra.text.empty());
  EXPECT_FALSE(null.note.has_value());
  EXPECT_EQ(null.extra.text, "null");
  EXPECT_EQ(empty.note, "");
  EXPECT_EQ(empty.extra.text, "\"\"");
}

// The whole message is compared, so a change of wording, of the order of checks or of the reported
// position fails here.
TEST(DecodeTest, RefusalTable) {
  struct Case {
    const char* name;
    std::string json;
    const char* want;  // the error's text
  };
  // Offsets count bytes from zero. A repeated name is reported at its opening quote: in the first
  // case the brace, "name", the colon, "a" and the comma take bytes 0 to 11, so the second name
  // starts at 12. A number of the wrong kind or range is reported at its first digit or sign, and
  // a truncated text at its length. The last case shows that a type mismatch is found before the
  // contents are read: "[1" is also cut short, yet the error is about the array at byte 0.
  const Case cases[] = {
      {"repeated member", R"({"name":"a","name":"b"})", "jsonx: duplicate member name \"name\" at byte offset 12"},
      {"repeated unknown member", R"({"zz":1,"zz":2})", "jsonx: duplicate member name \"zz\" at byte offset 8"},
      {"repeated member deep in an ignored value", R"({"zz":{"a":[{"b":1,"b":1}]}})",
       "jsonx: duplicate member name \"b\" at byte offset 19"},
      {"repeated member in a raw value", R"({"extra":{"k":1,"k":2}})",
       "jsonx: duplicate member name \"k\" at byte offset 16"},
      {"repeated map key", R"({"scores":{"a":1,"a":2}})", "jsonx: duplicate member name \"a\" at byte offset 17"},
      {"invalid UTF-8 in a string", "{\"name\":\"\xff\"}", "jsonx: invalid UTF-8 in string at byte offset 9"},
      {"invalid UTF-8 in a member name", "{\"\xc3\":1}", "jsonx: invalid UTF-8 in string at byte offset 2"},
      {"surrogate encoded as UTF-8", "{\"name\":\"\xed\xa0\x80\"}", "jsonx: invalid UTF-8 in string at byte offset 9"},
      {"lone surrogate escape", R"({"name":"\ud800"})", "jsonx: invalid surrogate in string escape at byte offset 15"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "jsonx: byte-order mark is not allowed at byte offset 0"},
      {"two values", "{} {}", "jsonx: invalid data after the top-level value at byte offset 3"},
      {"trailing garbage", "{}x", "jsonx: invalid data after the top-level value at byte offset 2"},
      {"empty input", "", "jsonx: unexpected end of JSON input at byte offset 0"},
      {"only white space", "  \n", "jsonx: unexpected end of JSON input at byte offset 3"},
      {"fraction into integer", R"({"count":1.5})", "jsonx: number 1.5 is not an integer at byte offset 9"},
      {"integral fraction into integer", R"({"count":12.0})", "jsonx: number 12.0 is not an integer at byte offset 9"},
      {"exponent into integer", R"({"count":1e3})", "jsonx: number 1e3 is not an integer at byte offset 9"},
      {"leading zero", R"({"count":007})", "jsonx: invalid character \"0\" at byte offset 10"},
      {"integer beyond 64 bits", R"({"count":9223372036854775808})",
       "jsonx: number 9223372036854775808 is out of range at byte offset 9"},
      {"negative into unsigned", R"({"small":-1})", "jsonx: number -1 is out of range at byte offset 9"},
      {"beyond uint32", R"({"small":4294967296})", "jsonx: number 4294967296 is out of range at byte offset 9"},
      {"float overflow", R"({"ratio":1e400})", "jsonx: number 1e400 is out of range at byte offset 9"},
      {"string into integer", R"({"count":"1"})", "jsonx: cannot decode JSON string into an integer at byte offset 9"},
      {"number into string", R"({"name":1})", "jsonx: cannot decode JSON number into a string at byte offset 8"},
      {"object into list", R"({"tags":{}})", "jsonx: cannot decode JSON object into a list at byte offset 8"},
      {"trailing comma", R"({"tags":["a",]})", "jsonx: invalid character \"]\" at byte offset 13"},
      {"single quotes", "{'name':'a'}", "jsonx: invalid character \"'\" at byte offset 1"},
      {"raw control character", "{\"name\":\"a\tb\"}", "jsonx: control character in string at byte offset 10"},
      {"bad escape", R"({"name":"\x41"})", "jsonx: invalid escape in string at byte offset 10"},
      {"unterminated", R"({"name":"a")", "jsonx: unexpected end of JSON input at byte offset 11"},
      {"NaN literal", R"({"ratio":NaN})", "jsonx: invalid character \"N\" at byte offset 9"},
      {"plus sign", R"({"count":+1})", "jsonx: invalid character \"+\" at byte offset 9"},
      {"bare dot", R"({"ratio":.5})", "jsonx: invalid character \".\" at byte offset 9"},
      {"comment", "{/*c*/}", "jsonx: invalid character \"/\" at byte offset 1"},
      {"array into record", "[1", "jsonx: cannot decode JSON array into a record at byte offset 0"},
  };
  for (const Case& c : cases) {
    // A new Item for each case keeps values filled before an error from reaching the next case.
    Item it;
    EXPECT_EQ(Unmarshal(c.json, &it).message(), c.want) << c.name;
  }
}

// A \u escape of a surrogate must be one half of a pair; the input ending
// inside an escape is a truncation, anything else a malformed escape.
TEST(DecodeTest, SurrogateAndHexEscapes) {
  struct Case {
    const char* json;
    const char* want;  // the decoded text, or the error's text
  };
  const Case cases[] = {
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800")", "jsonx: invalid surrogate in string escape at byte offset 7"},
      {R"("\ud800x")", "jsonx: invalid surrogate in string escape at byte offset 7"},
      {R"("\ud800\n")", "jsonx: invalid surrogate in string escape at byte offset 7"},
      {R"("\ud800\u0041")", "jsonx: invalid surrogate in string escape at byte offset 13"},
      {R"("\udc00\ud800")", "jsonx: invalid surrogate in string escape at byte offset 7"},
      {R"("\u00")", "jsonx: invalid escape in string at byte offset 3"},
      {R"("\ud800)", "jsonx: unexpected end of JSON input at byte offset 7"},
      {R"("\ud800\)", "jsonx: unexpected end of JSON input at byte offset 8"},
      {R"("\ud800\udc)", "jsonx: unexpected end of JSON input at byte offset 11"},
      {R"("\u12)", "jsonx: unexpected end of JSON input at byte offset 5"},
  };
  for (const Case& c : cases) {
    std::string out;
    base::Error err = Unmarshal(c.json, &out);
    // One column serves both outcomes: the error's text if decoding failed, the decoded string
    // otherwise.
    EXPECT_EQ(err ? err.message() : out, c.want) << c.json;
  }
}

TEST(DecodeTest, NestingDepthIsCapped) {
  std::vector<RawValue> sink;
  // One level below the cap must pass and one level above must fail. Decoding into a RawValue
  // shows that the cap also holds for text that is kept and not turned into members.
  std::string ok_depth = std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
  RawValue raw;
  EXPECT_FALSE(Unmarshal(ok_depth, &raw));
  std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  base::Error err = Unmarshal(too_deep, &raw);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("nesting is deeper than 1000 levels"), std::string::npos);
}

TEST(DecodeTest, NamesMatchExactlyByDefault) {
  Item it;
  // The unlisted member holds a nested array and object, so passing over it means finding its
  // matching end before "name" can be read.
  ASSERT_FALSE(Unmarshal(R"({"Name":"x","unknown":[1,{"a":2}],"name":"y"})", &it));
  EXPECT_EQ(it.name, "y");  // "Name" is a different member and is ignored
}

TEST(DecodeTest, CaseInsensitiveModeRefusesUnknownMembers) {
  Item it;
  // Neither spelling equals the listed name byte for byte, so both members are found only by
  // folded lookup.
  ASSERT_FALSE(Unmarshal(R"({"NAME":"x","Count":3})", &it, CaseInsensitiveKnownOnly()));
  EXPECT_EQ(it.name, "x");
  EXPECT_EQ(it.count, 3);
  EXPECT_TRUE(Unmarshal(R"({"name":"x","other":1})", &it, CaseInsensitiveKnownOnly()));
  // Two spellings of one field are a repeated member.
  EXPECT_TRUE(Unmarshal(R"({"name":"x","NAME":"y"})", &it, CaseInsensitiveKnownOnly()));
  // The Kelvin sign folds to k, as Unicode's simple case folding says.
  struct K {
    int64_t k = 0;
    static const RecordDesc& JsonFields() {
      static const auto* d = new RecordDesc({Field("k", &K::k)});
      return *d;
    }
  } k;
  // The name arrives as the three UTF-8 bytes of U+212A, not as a JSON escape. FoldName turns that
  // character into k, which is how the field is found.
  ASSERT_FALSE(Unmarshal("{\"\u212A\":5}", &k, CaseInsensitiveKnownOnly()));
  EXPECT_EQ(k.k, 5);
}

TEST(DecodeTest, LenientModeLetsTheLastRepeatWin) {
  Item it;
  // Three relaxations meet in one text: NAME matches name and replaces its value, the second "x"
  // replaces the first within the map, and "other" is passed over without an error.
  ASSERT_FALSE(Unmarshal(R"({"name":"a","NAME":"b","scores":{"x":1,"x":2},"other":0})", &it, Lenient()));
  EXPECT_EQ(it.name, "b");
  EXPECT_EQ(it.scores.at("x"), 2);
  // Lenient is still strict about UTF-8 and syntax.
  EXPECT_TRUE(Unmarshal("{\"name\":\"\xff\"}", &it, Lenient()));
}

TEST(DecodeTest, DecoderReadsValuesOneAfterAnother) {
  // The values are parted by a space and by a newline, and one more space follows the last, so the
  // fourth call has only white space left to look at.
  std::istringstream in("{\"name\":\"a\"} {\"name\":\"b\"}\n123 ");
  Decoder d(in);
  Item a, b;
  ASSERT_FALSE(d.Decode(&a));
  ASSERT_FALSE(d.Decode(&b));
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(b.name, "b");
  int64_t n = 0;
  ASSERT_FALSE(d.Decode(&n));
  EXPECT_EQ(n, 123);
  // Running out of values is reported through one particular error, which lets a reading loop tell
  // a normal end from a malformed or truncated value.
  EXPECT_TRUE(base::Is(d.Decode(&n), ErrEndOfStream()));
}

TEST(DecodeTest, DecoderHandlesValuesAcrossReadChunks) {
  // Values larger than one read chunk, and a number split at a chunk edge.
  std::string big(10000, 'x');
  // The array takes 10004 bytes, so the first read of 4096 cannot hold it. The Decoder reads 4096
  // more, then asks for 8192 and gets the remaining 5911, parsing the array again from its start
  // after each read.
  std::string text = "[\"" + big + "\"]" + std::string(4096 - 2, ' ') + "12345";
  std::istringstream in(text);
  Decoder d(in);
  std::vector<std::string> v;
  ASSERT_FALSE(d.Decode(&v));
  EXPECT_EQ(v[0].size(), big.size());
  int64_t n = 0;
  ASSERT_FALSE(d.Decode(&n));
  EXPECT_EQ(n, 12345);
  // The stream path has its own check for the mark, made before any value is parsed.
  std::istringstream bom("\xEF\xBB\xBF{}");
  Decoder with_bom(bom);
  RawValue raw;
  EXPECT_TRUE(with_bom.Decode(&raw));
  // The stream ends where a value is due. No further read can complete the object, so the
  // truncation becomes the final error.
  std::istringstream cut("{\"a\":");
  Decoder truncated(cut);
  EXPECT_TRUE(truncated.Decode(&raw));
  // An escaped surrogate pair cut by the chunk edge at each of its bytes.
  const std::string pair = R"("\ud83d\ude00")";
  // With 4096 - k spaces in front, the first read ends after k bytes of the 14-byte literal, for k
  // from 1 to 13. Each cut must count as truncated and not as a malformed escape, since only a
  // truncated value makes the Decoder read on.
  for (size_t k = 1; k < pair.size(); ++k) {
    std::istringstream split(std::string(4096 - k, ' ') + pair);
    Decoder at_edge(split);
    std::string out;
    base::Error err = at_edge.Decode(&out);
    EXPECT_EQ(err ? err.message() : out, "😀") << "cut after byte " << k;
  }
}

TEST(DecodeTest, RoundTripKeepsBytes) {
  // The bytes can match only because the text is already in the encoder's form: members in table
  // order, no spaces, and 0.5 in its shortest spelling. Inside "extra" the order z, a must stay as
  // read, and "exact" must keep 1.0.
  const std::string text = R"({"name":"n","count":3,"small":0,"ratio":0.5,"flag":false,"tags":["t"],"scores":{"a":1},)"
                           R"("note":null,"extra":{"z":1,"a":2},"exact":1.0})";
  Item it;
  ASSERT_FALSE(Unmarshal(text, &it));
  EXPECT_EQ(*Marshal(it), text);
}

}  // namespace
}  // namespace jsonx
