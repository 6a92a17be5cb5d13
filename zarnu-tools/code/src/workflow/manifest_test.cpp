/*
 * Checks the card summary against a table of stage lists, then checks that a manifest survives
 * reading and writing unchanged. The table covers the choice of stage, the three totals and
 * readiness; the round trip covers key order, omitted fields and null staleness.
 */
#include "zarnu-tools/code/src/workflow/manifest.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::workflow {
namespace {

// The counts default to zero, so cases that are only about names and statuses can leave them out.
StageRecord stage(std::string name, std::string status, int64_t succeeded = 0, int64_t failed = 0, int64_t total = 0) {
  StageRecord s;
  s.name = std::move(name);
  s.status = std::move(status);
  s.succeeded = succeeded;
  s.failed = failed;
  s.total = total;
  return s;
}

TEST(ManifestTest, RecomputeCardSummary) {
  // In the "last unfinished stage wins" case, succeeded is 3 + 1 + 0 = 4, failed is 0 + 0 + 2 = 2
  // and in flight is 0 + 3 + 0 = 3. The unnamed case expects "z" although "a" is unfinished,
  // because the empty name overwrites "a".
  const struct {
    std::string name;
    std::string status;
    std::vector<StageRecord> stages;
    std::string stage;
    int64_t succeeded, failed, in_flight;
    bool ready;
  } cases[] = {
      {"no stages", "running", {}, "", 0, 0, 0, false},
      {"no stages, succeeded", "succeeded", {}, "", 0, 0, 0, true},
      {"last unfinished stage wins",
       "running",
       {stage("extract", "succeeded", 3, 0, 3), stage("analyze", "running", 1, 0, 4),
        stage("report", "failed", 0, 2, 2)},
       "report",
       4,
       2,
       3,
       false},
      {"all succeeded gives the last",
       "succeeded",
       {stage("extract", "succeeded"), stage("analyze", "succeeded")},
       "analyze",
       0,
       0,
       0,
       true},
      {"over-counted stage adds nothing in flight", "running", {stage("a", "running", 7, 5, 10)}, "a", 7, 5, 0, false},
      {"open entities are in flight", "running", {stage("a", "running", 4, 1, 10)}, "a", 4, 1, 5, false},
      {"running job with every stage done is not ready",
       "running",
       {stage("a", "succeeded", 2, 0, 2)},
       "a",
       2,
       0,
       0,
       false},
      {"unnamed unfinished stage gives the last",
       "running",
       {stage("a", "running"), stage("", "failed"), stage("z", "succeeded")},
       "z",
       0,
       0,
       0,
       false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to any failure reported in this pass.
    SCOPED_TRACE(c.name);
    Manifest m;
    m.status = c.status;
    m.stages = c.stages;
    // Both fields get values other than their defaults, so a recomputation that reset them would
    // be noticed.
    m.card_summary.is_stale = true;
    m.card_summary.last_updated = "2025-01-01T00:00:00Z";
    m.RecomputeCardSummary();
    EXPECT_EQ(m.card_summary.stage, c.stage);
    EXPECT_EQ(m.card_summary.succeeded_total, c.succeeded);
    EXPECT_EQ(m.card_summary.failed_total, c.failed);
    EXPECT_EQ(m.card_summary.in_flight_total, c.in_flight);
    EXPECT_EQ(m.card_summary.baseline_ready, c.ready);
    EXPECT_EQ(m.card_summary.is_stale, std::optional<bool>(true));
    EXPECT_EQ(m.card_summary.last_updated, "2025-01-01T00:00:00Z");
  }
}

TEST(ManifestTest, JSONRoundTripKeepsMarkersAndNullStaleness) {
  // Keys stand in descriptor order and empty optional fields are absent; otherwise the exact
  // comparison below would fail.
  const std::string text =
      R"({"schema_version":2,"job_id":"job_1","started_at":"2025-01-01T00:00:00Z","status":"running",)"
      R"("stages":[{"name":"extract","status":"succeeded","succeeded":1,"failed":0,"total":1,)"
      R"("deploy_marker":"m1","entities":{"scene_1":{"status":"succeeded","attempt":1}}},)"
      R"({"name":"analyze","status":"running","succeeded":0,"failed":0,"total":2}],)"
      R"("card_summary":{"stage":"","succeeded_total":0,"failed_total":0,"in_flight_total":0,)"
      R"("baseline_ready":false,"is_stale":null,"last_updated":""}})";
  Manifest m;
  // Unmarshal gives an error that is true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(jsonx::Unmarshal(text, &m));
  // Compared before the recomputation, since the stored summary is deliberately out of step with
  // the stages.
  EXPECT_EQ(*jsonx::Marshal(m), text);
  m.RecomputeCardSummary();
  EXPECT_EQ(m.card_summary.stage, "analyze");
  // "extract" has 1 - 1 - 0 = 0 open and "analyze" has 2 - 0 - 0 = 2.
  EXPECT_EQ(m.card_summary.in_flight_total, 2);
  EXPECT_FALSE(m.card_summary.is_stale.has_value());
}

}  // namespace
}  // namespace tools::workflow
