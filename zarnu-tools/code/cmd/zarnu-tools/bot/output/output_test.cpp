/*
 * Pins the exact text of the JSON formatter and of the stdout writer's errors. The writer tests
 * inject a sink, one that captures and one that fails, so no real standard output is touched.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/output/output.h"

#include <gtest/gtest.h>

#include <map>

#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::output {
namespace {

class failingWriter : public logging::Writer {
 public:
  // Refuses each write, which drives the error path of StdoutWriter.
  base::Error Write(std::string_view) override { return base::Error::New("broken pipe"); }
};

TEST(OutputTest, FormatterIndentsOrCompacts) {
  const std::map<std::string, std::string> doc{{"error", "Screenplay path not provided"}};
  EXPECT_EQ(*JSONFormatter{2}.Format(doc), "{\n  \"error\": \"Screenplay path not provided\"\n}");
  EXPECT_EQ(*JSONFormatter{0}.Format(doc), "{\"error\":\"Screenplay path not provided\"}");
  // A negative indent counts as compact, and the keys come out sorted because std::map iterates in
  // key order.
  EXPECT_EQ(*JSONFormatter{-1}.Format(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "{\"a\":1,\"b\":2}");
}

TEST(OutputTest, WriterAndErrorTexts) {
  auto capture = std::make_shared<logging::CaptureWriter>();
  ASSERT_FALSE(StdoutWriter{capture}.Write(base::Background(), "text"));
  EXPECT_EQ(capture->Writes(), std::vector<std::string>{"text"});
  base::Error err = StdoutWriter{std::make_shared<failingWriter>()}.Write(base::Background(), "text");
  EXPECT_EQ(err.message(), "[STDOUT_WRITE_ERROR] failed to write to stdout: broken pipe");
  ASSERT_NE(base::As<OutputError>(err), nullptr);
  EXPECT_EQ(base::As<OutputError>(err)->Code, "STDOUT_WRITE_ERROR");
  // An empty code leaves out the bracketed prefix.
  EXPECT_EQ((OutputError{"plain", ""}).Error(), "plain");
}

}  // namespace
}  // namespace tools::botcmd::output
