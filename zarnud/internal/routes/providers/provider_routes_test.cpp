/*
 * Checks the dispatcher alone, with handlers that only record their name and answer 200.
 */
#include "zarnud/internal/routes/providers/provider_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

TEST(ProviderRoutesTest, TheEndOfThePathPicksTheHandler) {
  // Declared before the server because the handlers write to it by reference.
  std::vector<std::string> hits;
  auto record = [&](const char* name) {
    return AnyMethod([&hits, name](server::ResponseWriter& w, server::Request&) {
      hits.push_back(name);
      w.WriteHeader(200);
    });
  };
  // The last member, models, is left unset, so a path ending in "/models" must be answered like an
  // unknown one. The id "x" names no real provider; that is fine here, as the dispatcher looks
  // only at the end of the path.
  TestServer srv({{"/api/providers/", ProviderDispatcher({record("setup"), record("import"), record("test"), {}})}});
  for (const char* p :
       {"/api/providers/openai/setup", "/api/providers/x/import-environment", "/api/providers/x/test"}) {
    EXPECT_EQ(srv.Do("GET", p).status, 200) << p;
  }
  EXPECT_EQ(hits, (std::vector<std::string>{"setup", "import", "test"}));
  // An unknown end, and an end whose handler this build does not have.
  for (const char* p : {"/api/providers/x/other", "/api/providers/x/models"}) {
    server::Reply r = srv.Do("GET", p);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, std::string("{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"no route for ") + p + "\"}}\n");
  }
}

}  // namespace
}  // namespace zarnud::api
