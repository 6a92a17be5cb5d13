/*
 * Checks the payload cut, the strict decoding and the path readers on small literal texts, without
 * running the tool. The path tests get their document through parse, which itself relies on
 * decodePayload, so a decoding fault shows up there too.
 */
#include "zarnu-tui/internal/cli/payload.h"

#include <gtest/gtest.h>

namespace tui::cli {
namespace {

using Strings = std::vector<std::string>;

// Uses EXPECT because ASSERT needs a function returning void. After a failed decode the test goes
// on with an empty object, so later checks fail without reading an absent result.
tolq::JsonObject parse(std::string_view text) {
  base::Result<tolq::JsonObject> doc = decodePayload(text);
  EXPECT_TRUE(doc.ok()) << text << ": " << (doc.ok() ? "" : doc.error().message());
  return doc.ok() ? *doc : tolq::JsonObject{};
}

TEST(ExtractJSONPayloadTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"loading prompts\n{\"a\":1}", "{\"a\":1}"},
      {"  {\"a\":1}\n ", "{\"a\":1}"},
      {" \n\t", " \n\t"},
      {"  no braces here  ", "no braces here"},
      {"{\"a\":1}\nlog after", "{\"a\":1}\nlog after"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extractJSONPayload(in), want) << in;
}

TEST(DecodePayloadTest, OneObjectOrTheReadersError) {
  EXPECT_TRUE(decodePayload("info: starting\n{\"a\": {\"b\": 1}}").ok());
  // The cut keeps text after the object, so the "trailing" case reaches the decoder and is refused
  // there. "[1,2]" holds no brace, passes the cut whole and fails because it is not an object.
  for (const char* bad : {"", "no json", "{\"a\":1} trailing", "[1,2]", "{\"a\":1,\"a\":2}", "{\"a\":"}) {
    base::Result<tolq::JsonObject> doc = decodePayload(bad);
    EXPECT_FALSE(doc.ok()) << bad;
  }
}

TEST(PathReadersTest, Table) {
  tolq::JsonObject doc = parse(R"({
    "list_first": [{"x": "y"}],
    "padded": "  spaced  ",
    "number": 3,
    "nested": {"deep": {"text": "found", "names": [{"name": " Ann "}, {"name": ""}, "Bob", {"name": 4}, {"name": "Cy"}]}},
    "strings": [" a ", "", 7, "b", null],
    "pairs": [{"name": "Ann"}, {"reason": "asleep"}, {}, {"name": "Bo", "reason": "gagged"}]
  })");
  // A path does not step into list elements: "list_first" is a list, so going on to "x" misses
  // even though its first element has that member.
  EXPECT_EQ(nestedString(doc, {"list_first", "x"}), "");
  EXPECT_EQ(nestedString(doc, {"padded"}), "spaced");
  EXPECT_EQ(nestedString(doc, {"number"}), "");
  EXPECT_EQ(nestedString(doc, {"nested", "deep", "text"}), "found");
  EXPECT_EQ(nestedString(doc, {"nested", "deep"}), "");
  EXPECT_EQ(nestedString(doc, {"nested", "missing", "text"}), "");
  EXPECT_EQ(nestedString(doc, {}), "");
  EXPECT_EQ(nestedStringList(doc, {"strings"}), (Strings{"a", "b"}));
  EXPECT_EQ(nestedStringList(doc, {"padded"}), Strings{});
  // Of the five elements, " Ann " is trimmed, the empty name is dropped, "Bob" is no object and 4
  // is no string, which leaves two names.
  EXPECT_EQ(nestedNameList(doc, {"nested", "deep", "names"}), (Strings{"Ann", "Cy"}));
  // Counts objects whatever their members hold, so the one with a numeric name is included and
  // just the bare "Bob" is skipped.
  EXPECT_EQ(nestedObjectList(doc, {"nested", "deep", "names"}).size(), 4u);
  EXPECT_EQ(nestedObjectFieldList(doc, {"pairs"}, "reason"), (Strings{"asleep", "gagged"}));
  // Four objects give three strings, since the empty object contributes nothing.
  EXPECT_EQ(nestedObjectPairList(doc, {"pairs"}, "name", "reason", " - "), (Strings{"Ann", "asleep", "Bo - gagged"}));
}

TEST(SplitDelimitedStringTest, Table) {
  const std::pair<std::string, Strings> cases[] = {
      {"ash, rope;;lantern;,", {"ash", "rope", "lantern"}},
      {"  ", {}},
      {"one", {"one"}},
      {" a b ; c ", {"a b", "c"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(splitDelimitedString(in), want) << in;
}

}  // namespace
}  // namespace tui::cli
