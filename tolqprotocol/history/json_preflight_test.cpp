/*
 * Feeds preflightSnapshotJSON literal and generated documents and compares the outcome with the
 * expected one. Small helpers assemble entries, removal lists and whole delta documents as raw
 * text, so malformed pieces can be put in as easily as valid ones. One table covers the shape
 * rules of manifest and delta mode, and a second test builds lists exactly at and just above the
 * entry limits. Refusals share one message for everything but bad UTF-8, so a row is only telling
 * when a single departure can explain its refusal.
 */
#include "tolqprotocol/history/json_preflight.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

// Well formed as it stands: the prefix and 64 lower-case hex digits. Rows about other rules rely
// on it, because a digest that failed would hide what they check.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Paths here need no escapes, so plain concatenation writes them.
std::string Entry(std::string_view path, std::string_view size = "1") {
  // The size goes in without quotes or checks, so a row can pass 12.0, -1 or a quoted "5" and have
  // exactly that text reach the scanner.
  return "{\"path\":\"" + std::string(path) + "\",\"digest\":\"" + kDigest + "\",\"size\":" + std::string(size) + "}";
}

// "story/<letter><i, six digits>.json".
std::string Numbered(char letter, int i) {
  // For i up to 999999 the result has 18 characters, as in story/f000042.json. Even the longest
  // int, with its sign, fits the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "story/%c%06d.json", letter, i);
  return buf;
}

// n entries for story/f<i>.json, joined by commas.
std::string Entries(int n) {
  std::string out;
  // An entry with such a path takes 121 characters, so 65,536 of them come to about 8 MB. The
  // reservation only saves regrowth and does not bound the result.
  out.reserve(static_cast<size_t>(n) * 110);
  for (int i = 0; i < n; ++i) {
    // The comma goes before each entry but the first, since the preflight refuses one before the
    // closing bracket. With n = 0 the result is empty, which makes a valid empty list.
    if (i > 0) out += ',';
    out += Entry(Numbered('f', i));
  }
  return out;
}

// The letter r keeps these paths apart from those of Entries, so a delta built from both never
// upserts and removes the same path.
std::string Removes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '"' + Numbered('r', i) + '"';
  }
  return out;
}

// The two lists are inserted as they are, so the caller supplies the JSON elements and their
// commas. An empty argument gives an empty array.
std::string Delta(std::string_view upserts, std::string_view removes) {
  return base::Sprintf(
      "{\"schemaVersion\":\"tolq.story-snapshot-delta.v1\",\"target\":%q,\"base\":%q,"
      "\"upserts\":[%s],\"removes\":[%s]}",
      kDigest, "sha256:" + std::string(64, 'b'), upserts, removes);
}

// Bad UTF-8 has its own value because it is checked over the whole input before the scan starts,
// and reported with its own message.
enum class Want { kPass, kInvalid, kUTF8 };

struct Case {
  const char* name;
  bool delta;
  std::string text;
  Want want;
};

// Some rows sit right at a boundary. The size 9223372036854775808 is 2^63, one more than int64_t
// holds, so from_chars reports a range error. The removal paths are "story/" with 6 bytes plus
// 4,090 or 4,091 more, giving 4,096 and 4,097.
TEST(PreflightTest, ShapesOfBothModes) {
  const std::string entry = Entry("info.json");
  const std::vector<Case> cases = {
      // Member order is free; the schema's value is checked later, by the decoder and Validate.
      {"files first", false, "{\"files\":[],\"schemaVersion\":\"anything\"}", Want::kPass},
      {"schema first", false, "{\"schemaVersion\":\"x\",\"files\":[" + entry + "]}", Want::kPass},
      {"files twice", false, "{\"files\":[],\"schemaVersion\":\"x\",\"files\":[]}", Want::kInvalid},
      {"third member", false, "{\"files\":[],\"schemaVersion\":\"x\",\"extra\":\"y\"}", Want::kInvalid},
      {"no files", false, "{\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"empty object", false, "{}", Want::kInvalid},
      {"null files", false, "{\"files\":null,\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"number schema", false, "{\"files\":[],\"schemaVersion\":1}", Want::kInvalid},
      {"object schema", false, "{\"files\":[],\"schemaVersion\":{}}", Want::kInvalid},
      {"delta member in manifest", false, "{\"files\":[],\"schemaVersion\":\"x\",\"target\":\"y\"}", Want::kInvalid},
      {"escaped member name", false, "{\"file\\u0073\":[],\"schemaVersion\":\"x\"}", Want::kPass},
      {"white space everywhere", false,
       " \t\r\n{ \"files\" : [ " + entry + " , " + Entry("text.fountain") + " ] ,\n\"schemaVersion\"\t:\"x\" }\r\n ",
       Want::kPass},
      {"form feed is not white space", false, "{\"files\":[],\"schemaVersion\":\"x\"}\f", Want::kInvalid},
      {"comma before brace", false, "{\"files\":[],\"schemaVersion\":\"x\",}", Want::kInvalid},
      {"comma before bracket", false, "{\"files\":[" + entry + ",],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"lone comma in array", false, "{\"files\":[,],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"trailing data", false, "{\"files\":[],\"schemaVersion\":\"x\"}{}", Want::kInvalid},
      {"ends inside a string", false, "{\"files\":[],\"schemaVersion\":\"x", Want::kInvalid},
      {"escaped quote does not end a string", false, "{\"files\":[],\"schemaVersion\":\"x\\\"}", Want::kInvalid},
      {"raw control character", false, "{\"files\":[],\"schemaVersion\":\"a\x01\"}", Want::kInvalid},
      {"bad escape", false, "{\"files\":[],\"schemaVersion\":\"\\q\"}", Want::kInvalid},
      {"not an object", false, "[]", Want::kInvalid},
      {"empty input", false, "", Want::kInvalid},
      {"invalid UTF-8 in a value", false, "{\"files\":[],\"schemaVersion\":\"\xff\"}", Want::kUTF8},
      {"invalid UTF-8 outside strings", false, "\xc3{\"files\":[],\"schemaVersion\":\"x\"}", Want::kUTF8},

      // Entry objects.
      {"size 0", false, "{\"files\":[" + Entry("info.json", "0") + "],\"schemaVersion\":\"x\"}", Want::kPass},
      {"size 12.0", false, "{\"files\":[" + Entry("info.json", "12.0") + "],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"size -1", false, "{\"files\":[" + Entry("info.json", "-1") + "],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"size 1e3", false, "{\"files\":[" + Entry("info.json", "1e3") + "],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"size 007", false, "{\"files\":[" + Entry("info.json", "007") + "],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"size quoted", false, "{\"files\":[" + Entry("info.json", "\"5\"") + "],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"size beyond int64", false,
       "{\"files\":[" + Entry("info.json", "9223372036854775808") + "],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"size then space", false,
       "{\"files\":[{\"size\":  5 ,\"digest\":\"" + kDigest + "\",\"path\":\"info.json\" }],\"schemaVersion\":\"x\"}",
       Want::kPass},
      {"size missing digits", false,
       "{\"files\":[{\"size\":,\"digest\":\"" + kDigest + "\",\"path\":\"info.json\"}],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry without size", false,
       "{\"files\":[{\"digest\":\"" + kDigest + "\",\"path\":\"info.json\"}],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"entry with a fourth member", false,
       "{\"files\":[{\"path\":\"info.json\",\"digest\":\"" + kDigest +
           "\",\"size\":1,\"mode\":\"x\"}],"
           "\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry member twice", false,
       "{\"files\":[{\"path\":\"info.json\",\"path\":\"info.json\",\"digest\":\"" + kDigest +
           "\",\"size\":1}],"
           "\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry comma before brace", false,
       "{\"files\":[{\"path\":\"info.json\",\"digest\":\"" + kDigest + "\",\"size\":1,}],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry path not a snapshot path", false, "{\"files\":[" + Entry("media.json") + "],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry path is the ledger", false, "{\"files\":[" + Entry("story/ledger.json") + "],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry digest upper case", false,
       "{\"files\":[{\"path\":\"info.json\",\"digest\":\"sha256:" + std::string(64, 'A') +
           "\",\"size\":1}],\"schemaVersion\":\"x\"}",
       Want::kInvalid},
      {"entry is a string", false, "{\"files\":[\"info.json\"],\"schemaVersion\":\"x\"}", Want::kInvalid},

      // Delta mode.
      {"delta", true, Delta(Entry("story/a.json"), "\"story/b.json\""), Want::kPass},
      {"delta with empty lists", true, Delta("", ""), Want::kPass},
      {"delta members in any order", true,
       "{\"removes\":[],\"upserts\":[],\"base\":\"b\",\"target\":\"t\",\"schemaVersion\":\"s\"}", Want::kPass},
      {"delta without removes", true, "{\"upserts\":[],\"base\":\"b\",\"target\":\"t\",\"schemaVersion\":\"s\"}",
       Want::kInvalid},
      {"delta with null removes", true,
       "{\"removes\":null,\"upserts\":[],\"base\":\"b\",\"target\":\"t\",\"schemaVersion\":\"s\"}", Want::kInvalid},
      {"object as upserts", true,
       "{\"removes\":[],\"upserts\":{},\"base\":\"b\",\"target\":\"t\",\"schemaVersion\":\"s\"}", Want::kInvalid},
      {"number as target", true, "{\"removes\":[],\"upserts\":[],\"base\":\"b\",\"target\":7,\"schemaVersion\":\"s\"}",
       Want::kInvalid},
      {"files in delta mode", true, "{\"files\":[],\"schemaVersion\":\"x\"}", Want::kInvalid},
      {"removal not a delta path", true, Delta("", "\"history/x.json\""), Want::kInvalid},
      {"removal with a dot segment", true, Delta("", "\"story/./a.json\""), Want::kInvalid},
      {"removal path of 4,096 bytes", true, Delta("", "\"story/" + std::string(4090, 'r') + "\""), Want::kPass},
      {"removal path of 4,097 bytes", true, Delta("", "\"story/" + std::string(4091, 'r') + "\""), Want::kInvalid},
      {"removal is an object", true, Delta("", Entry("story/a.json")), Want::kInvalid},
  };
  // The expectations do not stop the test, so one run reports all the failing rows, each by its
  // name.
  for (const Case& c : cases) {
    base::Error err = preflightSnapshotJSON(c.text, c.delta);
    switch (c.want) {
      case Want::kPass:
        EXPECT_FALSE(err) << c.name << ": " << err.message();
        break;
      case Want::kInvalid:
        EXPECT_EQ(err.message(), "tolq: document does not conform: invalid or over-budget delta JSON") << c.name;
        // Checked besides the text because callers can tell this kind of error by ErrNotConform,
        // whatever its wording.
        EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
        break;
      // One row has the bad byte inside a string and the other before the opening brace. Both must
      // give this message and not the one for a wrong shape.
      case Want::kUTF8:
        EXPECT_EQ(err.message(), "tolq: document does not conform: invalid UTF-8 delta JSON") << c.name;
        EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
        break;
    }
  }
}

TEST(PreflightTest, EntryCountsAtTheirLimits) {
  // An element is counted before it is read and refused when the count exceeds the limit, so
  // number 65,536 still passes.
  const std::string at_limit = "{\"schemaVersion\":\"x\",\"files\":[" + Entries(65536) + "]}";
  EXPECT_FALSE(preflightSnapshotJSON(at_limit, false));
  // The additional entry is valid in itself, which leaves the count of 65,537 as the only ground
  // for refusal.
  const std::string over =
      "{\"schemaVersion\":\"x\",\"files\":[" + Entries(65536) + "," + Entry("story/zzz.json") + "]}";
  EXPECT_TRUE(base::Is(preflightSnapshotJSON(over, false), ErrNotConform()));

  // In delta mode the two lists count together.
  EXPECT_FALSE(preflightSnapshotJSON(Delta(Entries(4096), ""), true));
  // The counter is not reset between the arrays: 4,000 + 96 = 4,096 passes and 4,000 + 97 = 4,097
  // fails, although each list alone is within the limit.
  EXPECT_FALSE(preflightSnapshotJSON(Delta(Entries(4000), Removes(96)), true));
  EXPECT_TRUE(preflightSnapshotJSON(Delta(Entries(4000), Removes(97)), true));
  // Removals alone reach the limit too, with upserts empty.
  EXPECT_TRUE(preflightSnapshotJSON(Delta("", Removes(4097)), true));
}

}  // namespace
}  // namespace tolq
