/*
 * Walks one state file through its life: first seen, read again later, dismissed, then damaged.
 * Both endpoints share the file and a clock that the test moves by hand, so the expected bodies
 * can be given in full.
 */
#include "zarnud/internal/routes/system/welcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

TEST(WelcomeTest, FirstSeenOnceAndDismissals) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/state.json";
  // The offset and the fraction are there to show that replies are in UTC with whole seconds.
  base::Time now = base::ParseRFC3339("2026-12-26T10:00:00.75+02:00").value();
  // Captures now by reference, so assigning to it below moves the time for both handlers.
  base::Clock clock = [&] { return now; };
  TestServer srv({{"/api/welcome/status", WelcomeStatusHandler(path, clock)},
                  {"/api/welcome/dismissed", WelcomeDismissHandler(path, clock)}});
  const std::string first =
      R"({"data":{"first_seen_at":"2026-12-26T08:00:00Z","last_version":"","welcomed_at":""},"ok":true})"
      "\n";
  EXPECT_EQ(srv.Do("GET", "/api/welcome/status").body, first);
  // Nearly a day later the status must still give the first time, which shows that it is not
  // stored anew.
  now = base::ParseRFC3339("2026-12-27T09:30:00Z").value();
  EXPECT_EQ(srv.Do("GET", "/api/welcome/status").body, first);
  EXPECT_EQ(srv.Do("POST", "/api/welcome/dismissed").body,
            R"({"data":{"welcomed_at":"2026-12-27T09:30:00Z"},"ok":true})"
            "\n");
  EXPECT_THAT(srv.Do("GET", "/api/welcome/status").body,
              ::testing::HasSubstr(R"("welcomed_at":"2026-12-27T09:30:00Z")"));
  EXPECT_EQ(srv.Do("POST", "/api/welcome/status").status, 405);
  EXPECT_EQ(srv.Do("GET", "/api/welcome/dismissed").body,
            R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"
            "\n");
  // A state file that does not read is refused in both.
  std::ofstream(path) << "{";
  server::Reply broken = srv.Do("GET", "/api/welcome/status");
  EXPECT_EQ(broken.status, 500);
  EXPECT_THAT(broken.body, ::testing::HasSubstr(R"("code":"STATE_ERROR")"));
  EXPECT_EQ(srv.Do("POST", "/api/welcome/dismissed").status, 500);
}

}  // namespace
}  // namespace zarnud::api
