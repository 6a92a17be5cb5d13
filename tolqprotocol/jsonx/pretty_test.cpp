// The printed form of WritePretty and its two failures.
#include "tolqprotocol/jsonx/pretty.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace jsonx {
namespace {

struct Result {
  std::string name;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  static const RecordDesc& JsonFields() {
    // Entries stand in declaration order, and the expected text below relies on it.
    static const auto* d =
        new RecordDesc({Field("name", &Result::name), Field("tags", &Result::tags), Field("counts", &Result::counts)});
    return *d;
  }
};

TEST(WritePrettyTest, PrintsTwoSpaceIndentedJsonAndOneNewline) {
  {
    std::ostringstream out;
    // An error converts to true, so ASSERT_FALSE means success. An empty map stays on one line,
    // without an inner newline.
    ASSERT_FALSE(WritePretty(out, std::map<std::string, int>{}));
    EXPECT_EQ(out.str(), "{}\n");
  }
  {
    std::ostringstream out;
    // Given as b, a and printed as a, b: keys come out sorted.
    ASSERT_FALSE(WritePretty(out, std::map<std::string, int>{{"b", 2}, {"a", 1}}));
    EXPECT_EQ(out.str(), "{\n  \"a\": 1,\n  \"b\": 2\n}\n");
  }
  {
    std::ostringstream out;
    // Record members are not sorted: "tags" precedes "counts". The empty list is still written, as
    // [].
    ASSERT_FALSE(WritePretty(out, Result{"x", {}, {{"z", 1}}}));
    EXPECT_EQ(out.str(), "{\n  \"name\": \"x\",\n  \"tags\": [],\n  \"counts\": {\n    \"z\": 1\n  }\n}\n");
  }
}

TEST(WritePrettyTest, EncodingFailureWritesNothing) {
  std::ostringstream out;
  // The byte 0xff never occurs in valid UTF-8, so the name cannot be encoded.
  base::Error err = WritePretty(out, Result{"bad \xff", {}, {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(out.str(), "");
}

TEST(WritePrettyTest, WriteFailureIsReturned) {
  std::ostringstream out;
  // The map itself encodes well, so the error can only come from the stream.
  out.setstate(std::ios::badbit);
  base::Error err = WritePretty(out, std::map<std::string, int>{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "jsonx: cannot write to the output stream");
}

}  // namespace
}  // namespace jsonx
