/*
 * Fixes the exact bytes of a report and the format of its id and timestamp. A one-scene model goes
 * through computeMetrics, buildReport and EncodeReport, and the result is compared with a stored
 * text, then decoded and encoded again. That only works with the clock, the random source and the
 * time zone all pinned, since each of them reaches the output. The second test feeds the id and
 * time helpers chosen inputs, including a failing random source.
 */
#include "zarnu-tools/code/src/bot/coverage/report.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/bot/coverage/metrics.h"

namespace tools::bot::coverage {
namespace {

// One scene with one character: acts I and II have no scenes.
tolqpkg::Model oneSceneModel() {
  // The values are picked so that their results can be recognised in the stored text: 1.2 pages
  // truncate to 1, four lines make MARA a speaking role, and a single location holds 100% of the
  // scenes.
  tolqpkg::Model m;
  m.title = "Fog";
  tolq::ModelScene s;
  s.id = "scene_1";
  s.index = 1;
  s.slugline = "INT. LIGHTHOUSE - NIGHT";
  s.location_id = "location_1";
  s.characters = {"character_1"};
  s.page_count = 1.2;
  s.duration_ms = 72000;
  // One action event against no dialogue passes the test 1 > 2 * 0, which is why
  // "actionHeavyScenes" is true in the stored text.
  s.events = {testing::Event("action")};
  m.scenes = {s};
  tolqpkg::ModelCharacter c;
  c.id = "character_1";
  c.name = "MARA";
  c.dialogue_lines = 4;
  c.scene_count = 1;
  m.characters = {c};
  // Kept in step with the scene by hand: the location count is the length of this list, whatever
  // location ids the scenes carry.
  m.locations.resize(1);
  return m;
}

TEST(ReportTest, GoldenBytesOfADeterministicReport) {
  // The timestamp is written in local time, so the zone has to be fixed before the report is
  // built.
  testing::ScopedTZ utc("UTC");
  tolqpkg::Model model = oneSceneModel();
  // The counting source supplies bytes 00 to 0f for the id. Byte 06 becomes 46 and byte 08 becomes
  // 88 when the version and variant bits are set; the rest appear unchanged.
  base::Result<CoverageReport> r = buildReport("pkg/fog.tolq", model, computeMetrics(model),
                                               testing::FixedClock(1767225600), testing::CountingRandom(0));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // An empty prompt version would be left out; setting it puts the optional member into the
  // compared bytes.
  r->prompt_version = "1.0.0";
  base::Result<std::string> bytes = EncodeReport(*r);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Adjacent raw strings join into one line. The cuts fall at a fixed width, often inside a name,
  // so an edit must not add spaces or breaks at the joins.
  const std::string golden =
      R"({"reportId":"00010203-0405-4607-8809-0a0b0c0d0e0f","schemaVersion":"1.0.0","generatedAt":"2026-01-01)"
      R"(T00:00:00Z","sourcePath":"pkg/fog.tolq/story/screenplay.json","logline":{"value":"","source":"none",)"
      R"("confidence":"none"},"synopsis":{"value":"","source":"none","confidence":"none"},"genre":{"value":"")"
      R"(,"source":"none","confidence":"none"},"tone":{"value":"","source":"none","confidence":"none"},"rubri)"
      R"(c":{"verdict":{"value":"","source":"none","confidence":"none"}},"structure":{"estimatedRuntimeMs":{")"
      R"(value":72000,"source":"deterministic","confidence":"high","evidence":[{"ref":"structure","citation":)"
      R"("1 scenes → 72000 ms estimated runtime"}]},"pageCount":{"value":1,"source":"deterministic","confiden)"
      R"(ce":"high","evidence":[{"ref":"structure","citation":"1 scenes parsed from screenplay.json"}]},"scen)"
      R"(eCount":{"value":1,"source":"deterministic","confidence":"high","evidence":[{"ref":"structure","cita)"
      R"(tion":"1 scenes parsed from screenplay.json"}]},"acts":[{"name":"Act I"},{"name":"Act II"},{"name":")"
      R"(Act III","percentage":1,"sceneCount":1,"durationMs":72000}],"pacingNotes":{"value":"","source":"none)"
      R"(","confidence":"none"}},"scenes":[{"index":1,"slugline":"INT. LIGHTHOUSE - NIGHT","summary":{"value")"
      R"(:"","source":"none","confidence":"none"},"narrativeRole":{"value":"","source":"none","confidence":"n)"
      R"(one"},"characters":["character_1"],"durationMs":{"value":72000,"source":"deterministic","confidence")"
      R"(:"high","evidence":[{"ref":"scene_1","citation":"INT. LIGHTHOUSE - NIGHT"}]}}],"characters":[{"name")"
      R"(:"MARA","importance":{"value":"","source":"none","confidence":"none"},"arcSummary":{"value":"","sour)"
      R"(ce":"none","confidence":"none"},"dialogueWeight":{"value":1,"source":"deterministic","confidence":"h)"
      R"(igh","evidence":[{"ref":"character_1","citation":"MARA: 4 dialogue lines in 1 scenes"}]},"sceneCount)"
      R"(":1,"strengths":{"value":[],"source":"none","confidence":"none"},"concerns":{"value":[],"source":"no)"
      R"(ne","confidence":"none"}}],"viability":{"uniqueLocations":1,"castSize":1,"speakingRoles":1,"interior)"
      R"(ExteriorRatio":1,"complexityTier":{"value":"low","source":"deterministic","confidence":"high","evide)"
      R"(nce":[{"ref":"viability","citation":"1 unique locations, 1 speaking roles → low"}]},"productionFlags)"
      R"(":{"extrasOrCrowdScenes":false,"actionHeavyScenes":true,"vfxOrStuntsSignals":false,"periodSetting":f)"
      R"(alse,"childRoles":false,"animalRoles":false,"containedLocationPct":{"value":1,"source":"deterministi)"
      R"(c","confidence":"high","evidence":[{"ref":"locations","citation":"100% of scenes in top-3 locations")"
      R"(}]}}},"assessment":{"strengths":{"value":[],"source":"none","confidence":"none"},"concerns":{"value")"
      R"(:[],"source":"none","confidence":"none"},"notes":{"value":"","source":"none","confidence":"none"}},")"
      R"(promptVersion":"1.0.0"})";
  EXPECT_EQ(*bytes, golden);

  base::Result<CoverageReport> back = DecodeReport(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Encoding the decoded report must give the same bytes, which shows that members left out, such
  // as the zero day share, return as their defaults.
  EXPECT_EQ(*EncodeReport(*back), golden);
  // Read back strictly: a repeated member is refused.
  EXPECT_FALSE(DecodeReport(R"({"reportId":"a","reportId":"b"})").ok());
}

TEST(ReportTest, IdsAndTimes) {
  // The source supplies f0 to ff. Byte f6 keeps its low half and becomes 46; byte f8 keeps its low
  // six bits and becomes b8.
  base::Result<std::string> id = newReportID(testing::CountingRandom(0xf0));
  ASSERT_TRUE(id.ok());
  // The version nibble is 4 and the variant bits are 10.
  EXPECT_EQ(*id, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  // A null source selects a working default. Its output is random, so only the shape is checked:
  // 32 hex digits and 4 dashes make 36, and index 14 is the version digit. Two ids in a row must
  // also differ.
  base::Result<std::string> system = newReportID(nullptr);
  ASSERT_TRUE(system.ok());
  EXPECT_EQ(system->size(), 36u);
  EXPECT_EQ((*system)[14], '4');
  EXPECT_NE(*system, *newReportID(nullptr));
  // The source's own message is kept, with the failed step put in front.
  base::Result<std::string> failed = newReportID(testing::FailingRandom());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "generate report id: entropy gone");

  base::Time t;
  t.unix_seconds = 1767225600;
  // Almost a full second, to show that the fraction is cut off and not rounded up.
  t.nanos = 999999999;
  {
    testing::ScopedTZ utc("UTC");
    EXPECT_EQ(localRFC3339(t), "2026-01-01T00:00:00Z");
  }
  {
    // Zone strings of this POSIX form count hours west of UTC, so -2:30 means a local time of
    // +02:30.
    testing::ScopedTZ east("<+0230>-2:30");
    EXPECT_EQ(localRFC3339(t), "2026-01-01T02:30:00+02:30");
  }
  {
    // The positive 5 lies west of UTC, which moves midnight back to 19:00 on the day before.
    testing::ScopedTZ west("<-05>5");
    EXPECT_EQ(localRFC3339(t), "2025-12-31T19:00:00-05:00");
  }
}

}  // namespace
}  // namespace tools::bot::coverage
