/*
 * Checks complete refusal lines byte by byte, for the short form, the form with scenes, and text
 * that needs repair or escaping. Each case runs one refusal through WriteRefusalJSON into a
 * capturing writer and compares the single write with a golden string.
 */
#include "zarnu-tools/code/src/common/ux/refusal.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::ux {
namespace {

TEST(RefusalTest, GoldenLines) {
  NotReady not_ready;
  RefusalScene done;
  done.scene_id = "scene_01";
  done.index = 1;
  done.slugline = "INT. KITCHEN & HALL - <NIGHT>";
  done.analyzed = true;
  done.stale = true;
  done.reasons = {"source changed"};
  done.details = {"hash a -> b"};
  // Left without slugline, reasons and details, so the expected line lacks those fields but still
  // shows both flags as false.
  RefusalScene missing;
  missing.scene_id = "scene_02";
  missing.index = 2;
  not_ready.scenes = {done, missing};
  // Zero on purpose: the count must appear in the line even so.
  not_ready.characters_missing = 0;
  not_ready.locations_missing = 3;

  const struct {
    Refusal refusal;
    const char* want;
  } cases[] = {
      {{"TOO_LARGE", "the PDF is > 4 MiB & was refused", std::nullopt},
       "{\"type\":\"refusal\",\"code\":\"TOO_LARGE\","
       "\"message\":\"the PDF is \\u003e 4 MiB \\u0026 was refused\"}\n"},
      {{"not_ready", "scene analysis is incomplete: run <analyze-all-scenes> first", not_ready},
       "{\"type\":\"refusal\",\"code\":\"not_ready\","
       "\"message\":\"scene analysis is incomplete: run \\u003canalyze-all-scenes\\u003e first\","
       "\"scenes\":[{\"scene_id\":\"scene_01\",\"index\":1,"
       "\"slugline\":\"INT. KITCHEN \\u0026 HALL - \\u003cNIGHT\\u003e\",\"analyzed\":true,\"stale\":true,"
       "\"reasons\":[\"source changed\"],\"details\":[\"hash a -\\u003e b\"]},"
       "{\"scene_id\":\"scene_02\",\"index\":2,\"analyzed\":false,\"stale\":false}],"
       "\"characters_missing\":0,\"locations_missing\":3}\n"},
      {{"UNREADABLE", "bad \xff text\u2028", std::nullopt},
       "{\"type\":\"refusal\",\"code\":\"UNREADABLE\",\"message\":\"bad \uFFFD text\\u2028\"}\n"},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case keeps the write count to that case alone.
    logging::CaptureWriter out;
    WriteRefusalJSON(out, c.refusal);
    // This has to be an ASSERT, because the next line reads element 0.
    ASSERT_EQ(out.Writes().size(), 1u);
    EXPECT_EQ(out.Writes()[0], c.want);
  }
}

}  // namespace
}  // namespace tools::ux
