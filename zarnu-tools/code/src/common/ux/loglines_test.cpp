/*
 * Pins the exact bytes of the log lines, since another program matches them by text and field
 * name. The first test compares returned message strings; the other two log through a logger that
 * writes into a CaptureWriter and then inspect what arrived there. A change of wording, field
 * order or rounding in the code under test shows up here as a failed comparison.
 */
#include "zarnu-tools/code/src/common/ux/loglines.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::ux {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A logger without timestamps that writes to out.
logging::Logger captureLogger(std::shared_ptr<logging::CaptureWriter> out, logging::Format format, bool caller,
                              std::string prefix) {
  logging::Logger::Options o;
  o.out = std::move(out);
  o.format = format;
  // Without a timestamp the output is the same on each run and can be compared whole.
  o.timestamp = false;
  o.caller = caller;
  o.prefix = std::move(prefix);
  return logging::Logger(o);
}

TEST(LogLinesTest, CallEndMessages) {
  CallEnd end;
  end.entity_type = "scene";
  end.entity_id = "scene_01";
  end.attempt = 1;
  end.response_bytes = 2048;
  // 1234567 microseconds are 1234.567 ms, which rounds up to 1235 ms and prints as 1.235s.
  end.duration = microseconds(1234567);
  end.finish_reason = "stop";
  end.prompt_tokens = 900;
  end.completion_tokens = 120;
  end.reasoning_tokens = 0;
  end.served_by = "mock";
  end.cost_usd = 0.0012;
  EXPECT_EQ(CallEndMessage(end),
            "<- scene scene_01 call end (attempt 1): 2048B response in 1.235s, finish_reason=\"stop\", "
            "tokens=900+120, reasoning_tokens=0, served_by=\"mock\", cost=$0.001200");
  // The same object is reused with the cost taken away, so the text must switch to "unpriced"
  // while the unchanged fields stay as they were.
  end.cost_usd.reset();
  // Just under half a millisecond, so it rounds down to zero and prints as 0s.
  end.duration = microseconds(499);
  // An empty finish reason is still written, as a pair of quotes, so the field does not vanish
  // from the line.
  end.finish_reason = "";
  EXPECT_EQ(CallEndMessage(end),
            "<- scene scene_01 call end (attempt 1): 2048B response in 0s, finish_reason=\"\", "
            "tokens=900+120, reasoning_tokens=0, served_by=\"mock\", cost=unpriced");
  std::string failed =
      CallFailedMessage("character", "character_01", 2, milliseconds(61500), base::Error::New("provider call failed"));
  EXPECT_EQ(failed, "<- character character_01 call end (attempt 2): FAILED after 1m1.5s: provider call failed");
  // The success and the failure text must both carry the prefix and the marker by which a reader
  // recognises the end of a call.
  for (const std::string& msg : {CallEndMessage(end), failed}) {
    EXPECT_EQ(msg.rfind("<- ", 0), 0u);
    EXPECT_NE(msg.find(kCallEndMarker), std::string::npos);
  }
}

TEST(LogLinesTest, EntityExtractionLines) {
  auto out = std::make_shared<logging::CaptureWriter>();
  logging::Logger log = captureLogger(out, logging::Format::kJSON, false, "zarnu-tools");
  LogExtractionPlan(log, 12, 9);
  LogExtractionSceneStarted(log, "scene_01", 1, 12);
  // The empty failure here and the filled one in the next call cover both shapes of the progress
  // record.
  LogExtractionProgress(log, "scene_01", 1, 12, "extracted", "");
  LogExtractionProgress(log, "scene_02", 2, 12, "failed", "truncated response");
  LogExtractionComplete(log, 12, 11, {{"scene_02", "truncated", "truncated response"}});
  // An empty run must still write its zero counts, and its failure list as [] instead of dropping
  // the field.
  LogExtractionComplete(log, 0, 0, {});
  const std::vector<std::string> want = {
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction plan","total":12,"to_extract":9})"
      "\n",
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction scene started","scene_id":"scene_01",)"
      R"("index":1,"total":12})"
      "\n",
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction progress","scene_id":"scene_01",)"
      R"("index":1,"total":12,"outcome":"extracted"})"
      "\n",
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction progress","scene_id":"scene_02",)"
      R"("index":2,"total":12,"outcome":"failed","failure":"truncated response"})"
      "\n",
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction complete","total":12,"succeeded":11,)"
      R"("failed":[{"scene_id":"scene_02","class":"truncated","reason":"truncated response"}]})"
      "\n",
      R"({"level":"info","prefix":"zarnu-tools","msg":"entity extraction complete","total":0,"succeeded":0,)"
      R"("failed":[]})"
      "\n",
  };
  // Comparing the list of writes, not the joined text, also checks that each record arrives in one
  // write together with its newline.
  EXPECT_EQ(out->Writes(), want);
}

TEST(LogLinesTest, CallerIsTheCallersPosition) {
  auto out = std::make_shared<logging::CaptureWriter>();
  logging::Logger log = captureLogger(out, logging::Format::kLogfmt, true, "");
  // The logging call must stay on the line directly below this one, or the expected number no
  // longer fits. The default location argument is evaluated where the function is called, which is
  // why the record names this file.
  const int line = __LINE__ + 1;
  LogExtractionPlan(log, 1, 1);
  // The trailing space ends the number, so that an expected 25 would not match a reported 257.
  EXPECT_NE(out->Text().find("caller=ux/loglines_test.cpp:" + std::to_string(line) + " "), std::string::npos)
      << out->Text();
}

}  // namespace
}  // namespace tools::ux
