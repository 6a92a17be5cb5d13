/*
 * Checks the shape and uniqueness of trace ids under a fixed clock, and the answers queueJob
 * writes through a test server. One route serves every submission: its handler reads the executor
 * and the job from local variables that the test changes between requests.
 */
#include "zarnud/internal/api/job_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/timescale_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

TEST(JobQueueTest, TraceIDForm) {
  base::Time at = base::FromUnixMillis(1766900000123);
  std::set<std::string> seen;
  for (int i = 0; i < 20; i++) {
    // With the clock held still the ids share their time part, so only the random digits can keep
    // the 20 apart.
    std::string id = generateTraceID([&] { return at; });
    EXPECT_THAT(id, ::testing::MatchesRegex("zarnud-1766900000123-[0-9a-f]{12}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
  // The default clock is the real one, whose milliseconds have 13 digits from 2001 until 2286.
  EXPECT_THAT(generateTraceID(), ::testing::MatchesRegex("zarnud-[0-9]{13}-[0-9a-f]{12}"));
}

jobs::Job analysis(const std::string& id, const std::string& project) {
  jobs::Job j;
  j.ID = id;
  j.Type = "analyze";
  j.Status = jobs::kQueued;
  j.ProjectPath = project;
  j.Scope = "all-scenes";
  return j;
}

TEST(JobQueueTest, RefusalsOfTheExecutor) {
  jobs::Registry registry;
  events::Broadcaster broadcaster;
  jobs::Executor with_runner(&registry, &broadcaster);
  with_runner.SetRunner([](const base::Context&, const jobs::Job&) {});
  jobs::Executor without_runner(&registry, &broadcaster);
  jobs::Job running = analysis("01JRUNNING", "/p");
  running.Status = jobs::kRunning;
  running.Completed = 2;
  running.Total = 10;
  // The running analysis goes straight into the registry, not through an executor, so nothing here
  // ends it and "/p" stays busy for the whole test.
  registry.Add(running);

  jobs::Job next;
  // Captured by reference below, as next is, so it must be set before the first request.
  jobs::Executor* executor = nullptr;
  TestServer srv({{"/api/q", [&](server::ResponseWriter& w, server::Request&) {
                     if (queueJob(w, executor, next)) server::WriteJSON(w, 202, "\"queued\"");
                   }}});
  executor = &with_runner;
  next = analysis("01JSECOND", "/p");
  server::Reply busy = srv.Do("POST", "/api/q");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(
      busy.body,
      R"({"error":{"code":"ANALYSIS_RUNNING","message":"analysis job 01JRUNNING (all-scenes) is already running, 2 of 10 done for this project; wait for it to finish or cancel it"}})"
      "\n");
  // A refused job must leave no entry behind in the registry.
  EXPECT_FALSE(registry.Get("01JSECOND").has_value());

  // The analysis of "/p" still runs, but a different project path is not held up by it.
  next = analysis("01JOTHER", "/q");
  EXPECT_EQ(srv.Do("POST", "/api/q").status, 202);

  executor = &without_runner;
  // A project with no analysis yet, so the refusal can come only from the lack of a runner. The
  // executor is not null, so the text comes from Submit.
  next = analysis("01JNORUNNER", "/r");
  server::Reply failed = srv.Do("POST", "/api/q");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":{"code":"QUEUE_FAILED","message":"no job runner configured"}})"
                         "\n");
  // The accepted job must be done before the registry and broadcaster the executor points to go
  // out of scope.
  EXPECT_TRUE(with_runner.WaitIdle(base::ScaledBound(std::chrono::seconds(10))));
}

}  // namespace
}  // namespace zarnud::api
