/*
 * Checks the registry's admission, ordering and eviction rules, then the scope and job type tables
 * and the JSON text of a job. The jobs are built with make, whose default creation time serves the
 * tests where order does not matter.
 */
#include "zarnud/internal/jobs/registry.h"

#include <gtest/gtest.h>

namespace zarnud::jobs {
namespace {

Job make(std::string id, std::string type, std::string status, std::string path, int64_t t = 100) {
  Job j;
  j.ID = std::move(id);
  j.Type = std::move(type);
  j.Status = std::move(status);
  j.ProjectPath = std::move(path);
  j.CreatedAt = base::Time{t, 0, 0};
  return j;
}

TEST(RegistryTest, OneAnalysisPerPackage) {
  Registry r;
  EXPECT_FALSE(r.AddUnlessAnalysing(make("a", "analyze", kRunning, "/p")));
  std::optional<Job> blocked = r.AddUnlessAnalysing(make("b", "analyze", kQueued, "/p"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->ID, "a");
  // The refused job leaves no record behind.
  EXPECT_FALSE(r.Get("b"));
  // Other spellings of the path and other job types are not blocked.
  EXPECT_FALSE(r.AddUnlessAnalysing(make("c", "analyze", kQueued, "/p/")));
  EXPECT_FALSE(r.AddUnlessAnalysing(make("d", "analyze", kQueued, "/P")));
  EXPECT_FALSE(r.AddUnlessAnalysing(make("e", "extract", kRunning, "/p")));
  // The four are a, c, d and e; b was not stored.
  EXPECT_EQ(r.ActiveCount(), 4);
  r.Update("a", [](Job& j) { j.Status = kCompleted; });
  // Once a is finished it no longer blocks, so the request refused above now goes through.
  EXPECT_FALSE(r.AddUnlessAnalysing(make("b", "analyze", kQueued, "/p")));
  r.Update("gone", [](Job&) { ADD_FAILURE() << "ran for an unknown id"; });
}

TEST(RegistryTest, NewestFirstWithIdTieBreak) {
  Registry r;
  r.Add(make("b", "ingest", kQueued, "/p", 5));
  r.Add(make("a", "ingest", kQueued, "/p", 5));
  r.Add(make("c", "ingest", kQueued, "/q", 9));
  std::vector<std::string> ids;
  for (const Job& j : r.List()) ids.push_back(j.ID);
  // c is newest at 9; a and b tie at 5 and fall back to ascending id, although b was added first.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(r.ListByProject("/p").size(), 2u);
  EXPECT_TRUE(r.ListByProject("/none").empty());
}

TEST(RegistryTest, EvictsOldestTerminalJobsOnly) {
  Registry r;
  // Ids t1000 to t1999 get creation times 0 to 999. The map ends exactly at the limit, so nothing
  // is evicted yet.
  for (int i = 0; i < 1000; i++) r.Add(make("t" + std::to_string(1000 + i), "ingest", kCompleted, "/p", i));
  r.Add(make("new", "ingest", kQueued, "/p", 5000));
  // The 1,001st job makes the excess 1, and t1000 with time 0 is the oldest finished job.
  EXPECT_FALSE(r.Get("t1000"));
  EXPECT_TRUE(r.Get("t1001"));
  EXPECT_EQ(r.List().size(), 1000u);

  // With no finished job to drop, the registry goes over its limit rather than lose a running one.
  Registry busy;
  for (int i = 0; i < 1000; i++) busy.Add(make("r" + std::to_string(i), "ingest", kRunning, "/p", i));
  busy.Add(make("extra", "ingest", kRunning, "/p", 5000));
  EXPECT_EQ(busy.List().size(), 1001u);
}

TEST(ScopeTest, Table) {
  EXPECT_TRUE(ValidScope("ingest"));
  EXPECT_FALSE(ValidScope(""));
  EXPECT_FALSE(ValidScope("everything"));
  EXPECT_EQ(DispatchableScopes(), (std::vector<std::string>{"all-characters", "all-locations", "all-scenes",
                                                            "character", "ingest", "location", "scene"}));
  EXPECT_TRUE(ValidJobType("analyze"));
  EXPECT_TRUE(ValidJobType("ingest"));
  // The registry does not consult this table: it stores an "extract" job in the first test.
  EXPECT_FALSE(ValidJobType("extract"));
}

TEST(JobTest, JsonForm) {
  Job j = make("01J", "analyze", kFailed, "/p", 1798304400);
  // Unset optional fields are left out of the text, but unset params appear as null.
  EXPECT_EQ(*MarshalJob(j),
            "{\"id\":\"01J\",\"type\":\"analyze\",\"status\":\"failed\",\"projectPath\":\"/p\",\"params\":null,"
            "\"createdAt\":\"2026-12-26T17:00:00Z\"}");
  j.Params = jsonx::RawValue{"{\"scope\":\"scene\"}"};
  // Zero is still written once set, so a clean exit can be told from no exit code at all.
  j.ExitCode = 0;
  j.Completed = 2;
  // The second value is nanoseconds: 500000000 prints as .5, without trailing zeros.
  j.CompletedAt = base::Time{1798304401, 500000000, 0};
  j.NotReady = NotReady{"not ready", {}, 1, 0};
  EXPECT_EQ(*MarshalJob(j),
            "{\"id\":\"01J\",\"type\":\"analyze\",\"status\":\"failed\",\"projectPath\":\"/p\","
            "\"params\":{\"scope\":\"scene\"},\"createdAt\":\"2026-12-26T17:00:00Z\","
            "\"completedAt\":\"2026-12-26T17:00:01.5Z\",\"exitCode\":0,"
            "\"notReady\":{\"message\":\"not ready\",\"scenes\":[],\"characters_missing\":1,\"locations_missing\":0},"
            "\"completed\":2}");
}

}  // namespace
}  // namespace zarnud::jobs
