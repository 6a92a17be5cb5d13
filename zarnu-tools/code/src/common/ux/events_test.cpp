/*
 * Compares what the event functions hand to a capturing writer with whole expected lines, byte for
 * byte. Member order, omitted members, escaping and the final newline are thus all fixed by the
 * literals, and a change to any JsonFields list shows up here. The expected lines stand in the
 * order of the calls.
 */
#include "zarnu-tools/code/src/common/ux/events.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::ux {
namespace {

TEST(EventsTest, GoldenLines) {
  logging::CaptureWriter out;
  WritePlanJSON(out, "plan", "scene", 12, 9);
  // Plan fields are not omitted: the empty entity_type and both zeros must appear in the line.
  WritePlanJSON(out, "plan", "", 0, 0);

  // Only status is set and type keeps its default, so the line shows just the members that are
  // never left out.
  ProgressEvent bare;
  bare.status = "analyzing";
  WriteProgressJSON(out, bare);

  ProgressEvent skipped;
  skipped.entity_type = "scene";
  skipped.entity_id = "scene_01";
  skipped.status = "skipped";
  skipped.current = 2;
  skipped.total = 12;
  skipped.reason = "already analyzed";
  skipped.message = "already analyzed, use --force to re-analyze";
  // Equal texts are not merged; error and message are both written.
  skipped.error = skipped.message;
  WriteProgressJSON(out, skipped);

  ProgressEvent failed;
  failed.entity_type = "character";
  failed.entity_id = "character_01";
  failed.status = "failed";
  failed.current = 3;
  failed.total = 4;
  // The angle brackets and the ampersand must come through as they are, while the quotes gain a
  // backslash.
  failed.error = "provider said <no> & \"quit\"";
  failed.elapsed_ms = 1530;
  failed.failure_class = "truncated";
  WriteProgressJSON(out, failed);

  WriteSummaryJSON(out, "summary", 12, 9, 2, 1, 0);
  // The largest uint64_t, which would come out changed if dropped passed through a signed or
  // floating-point type.
  WriteSummaryJSON(out, "summary", 3, 0, 0, 3, 18446744073709551615ull);

  const std::vector<std::string> want = {
      "{\"type\":\"plan\",\"entity_type\":\"scene\",\"total\":12,\"to_run\":9}\n",
      "{\"type\":\"plan\",\"entity_type\":\"\",\"total\":0,\"to_run\":0}\n",
      "{\"type\":\"progress\",\"status\":\"analyzing\",\"current\":0,\"total\":0}\n",
      "{\"type\":\"progress\",\"entity_type\":\"scene\",\"entity_id\":\"scene_01\",\"status\":\"skipped\","
      "\"current\":2,\"total\":12,\"error\":\"already analyzed, use --force to re-analyze\","
      "\"message\":\"already analyzed, use --force to re-analyze\",\"reason\":\"already analyzed\"}\n",
      "{\"type\":\"progress\",\"entity_type\":\"character\",\"entity_id\":\"character_01\",\"status\":\"failed\","
      "\"current\":3,\"total\":4,\"error\":\"provider said <no> & \\\"quit\\\"\",\"elapsed_ms\":1530,"
      "\"failure_class\":\"truncated\"}\n",
      "{\"type\":\"summary\",\"total\":12,\"analyzed\":9,\"skipped\":2,\"failed\":1,\"dropped\":0}\n",
      "{\"type\":\"summary\",\"total\":3,\"analyzed\":0,\"skipped\":0,\"failed\":3,"
      "\"dropped\":18446744073709551615}\n",
  };
  EXPECT_EQ(out.Writes(), want);  // one write per line
}

TEST(EventsTest, InvalidUTF8BecomesReplacementCharacters) {
  logging::CaptureWriter out;
  ProgressEvent failed;
  failed.entity_id = "scene_\xff";
  failed.status = "failed";
  failed.current = 1;
  failed.total = 1;
  // 0xc3 opens a two-byte sequence, but 0x28 is "(" and cannot continue it. Only the first byte is
  // replaced and the parenthesis survives.
  failed.error = "upstream: \xc3\x28 bad";
  WriteProgressJSON(out, failed);
  // The first two bytes of a three-byte sequence, so two replacements are expected.
  WritePlanJSON(out, "plan", "sc\xe2\x82", 1, 1);
  // The type argument is repaired like other text. The escape ends before "m", which is no hex
  // digit.
  WriteSummaryJSON(out, "sum\xffmary", 1, 0, 0, 1, 0);
  const std::vector<std::string> want = {
      "{\"type\":\"progress\",\"entity_id\":\"scene_\uFFFD\",\"status\":\"failed\",\"current\":1,\"total\":1,"
      "\"error\":\"upstream: \uFFFD( bad\"}\n",
      "{\"type\":\"plan\",\"entity_type\":\"sc\uFFFD\uFFFD\",\"total\":1,\"to_run\":1}\n",
      "{\"type\":\"sum\uFFFDmary\",\"total\":1,\"analyzed\":0,\"skipped\":0,\"failed\":1,\"dropped\":0}\n",
  };
  EXPECT_EQ(out.Writes(), want);
}

}  // namespace
}  // namespace tools::ux
