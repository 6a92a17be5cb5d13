/*
 * Checks that the root endpoint, mounted as the server's single route, gives its exact JSON
 * description for "/" and the plain-text 404 for a path that is not its own.
 */
#include "zarnud/internal/routes/system/liveness.h"

#include <gtest/gtest.h>

#include <string>

#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

TEST(LivenessTest, RootAnswersOnlyItsOwnPath) {
  TestServer srv({{"/", RootHandler()}});
  server::Reply root = srv.Do("GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "{\"service\":\"zarnud\",\"ui\":\"none\",\"api\":\"/api/health\"}\n");
  server::Reply other = srv.Do("GET", "/api/v1");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "404 page not found");
}

}  // namespace
}  // namespace zarnud::api
