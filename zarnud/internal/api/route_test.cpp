/*
 * Checks the pattern matcher directly against a list of cases, then method dispatch through a test
 * server. The handlers there answer their own names, so the body of a reply shows which endpoint
 * ran. Both dispatch tests bind endpoints to paths, send each case and compare status and body,
 * where a refusal is told apart by its code and message.
 */
#include "zarnud/internal/api/route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

// A handler that answers its name.
server::Handler named(const std::string& name) {
  // name is copied into the handler, which runs after the argument's own life may have ended.
  return [name](server::ResponseWriter& w, server::Request&) { server::WriteJSON(w, 200, "\"" + name + "\""); };
}

// Both texts are pasted in unescaped, so they must hold no quote or backslash.
std::string refused(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + "\"}}\n";
}

// A final slash counts here, as in "stats" against "stats/", because dropping it is the work of
// SubPathOf. "x/samples/" fails for "{id}/samples/{file...}" since the last piece needs at least
// one character.
TEST(RouteTest, SubPathPatterns) {
  struct Case {
    const char* pattern;
    const char* sub;
    bool matches;
  } cases[] = {
      {"", "", true},
      {"", "x", false},
      {"stats", "stats", true},
      {"stats", "stats/", false},
      {"stats", "stat", false},
      {"{id}", "x", true},
      {"{id}", "", false},
      {"{id}", "x/y", false},
      {"{id}/chosen", "x/chosen", true},
      {"{id}/chosen", "x/chosen/", false},
      {"{id}/chosen", "x/y/chosen", false},
      {"{id}/chosen", "/chosen", false},
      {"{id}/samples/{file...}", "x/samples/a/b", true},
      {"{id}/samples/{file...}", "x/samples/", false},
      {"{id}/samples/{file...}", "x/samples", false},
      {"{id...}/download", "x/download", true},
      {"{id...}/download", "x/y/download", true},
      {"{id...}/download", "download", false},
      {"*/keep", "keep", true},
      {"*/keep", "x/keep", true},
      {"*/keep", "x/y/keep", true},
      {"*/keep", "xkeep", false},
      {"*/keep", "x/keep/", false},
      {"{rest...}", "", false},
      {"{rest...}", "a/b/c", true},
      {"*", "", true},
      {"*", "a/b", true},
      {"prompts/{id}/versions/{v}", "prompts/p/versions/1", true},
      {"prompts/{id}/versions/{v}", "prompts/p/versions/1/publish", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesSubPath(c.pattern, c.sub), c.matches) << c.pattern << " on " << c.sub;
  }
}

TEST(RouteTest, TheEndpointRefusesWhatItDoesNotList) {
  int checks = 0;
  // checks is captured by reference, so the copy of gate stored in the endpoint still adds to this
  // test's counter.
  Check gate = [&](server::ResponseWriter& w, server::Request& r) {
    ++checks;
    if (r.Query("gate") != "open") {
      // The answer has to be written before false is returned, since the dispatch adds nothing
      // after a failed check.
      server::WriteError(w, 422, "FEATURE_OFF", "off");
      return false;
    }
    return true;
  };
  Endpoint commission = Methods({"GET"}, "", named("audio"));
  // Replaces the 405 that Methods has set, so the PUT case shows that an endpoint's own status and
  // code are sent.
  commission.refusal = {400, "INVALID_INPUT", "GET {id}/audio"};
  TestServer srv({{"/api/a", Methods({"GET", "HEAD"}, "use GET", named("a"))},
                  {"/api/any", AnyMethod(named("any"))},
                  {"/api/gated", After(gate, Methods({"POST"}, "use POST", named("gated")))},
                  {"/api/commission", commission}});
  struct Case {
    const char* method;
    const char* path;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/api/a", 200, "\"a\"\n"},
      {"HEAD", "/api/a", 200, ""},
      {"POST", "/api/a", 405, refused("METHOD_NOT_ALLOWED", "use GET")},
      {"DELETE", "/api/any", 200, "\"any\"\n"},
      // The gate answers before the method is looked at.
      {"GET", "/api/gated", 422, refused("FEATURE_OFF", "off")},
      {"GET", "/api/gated?gate=open", 405, refused("METHOD_NOT_ALLOWED", "use POST")},
      {"POST", "/api/gated?gate=open", 200, "\"gated\"\n"},
      {"PUT", "/api/commission", 400, refused("INVALID_INPUT", "GET {id}/audio")},
  };
  // The HEAD case expects an empty body although the handler is the one GET runs, as HTTP sends no
  // body in reply to HEAD.
  for (const Case& c : cases) {
    server::Reply reply = srv.Do(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
  }
  // Three cases ask for /api/gated and the check runs once for each, the GET that ends in 405
  // included.
  EXPECT_EQ(checks, 3);
}

TEST(RouteTest, ASubPathTableTakesTheFirstRowThatListsTheMethod) {
  SubRoutes table;
  table.prefix = "/api/t/";
  table.trailing_slash = true;
  // Row order decides the refusal: GET on "v/samples" matches both "{id}/samples" and
  // "{character...}", neither lists GET, and the earlier row answers "use POST".
  table.rows = {
      {"", Methods({"GET"}, "use GET", named("list"))},
      {"stats", AnyMethod(named("stats"))},
      {"preflight", Methods({"POST"}, "use PUT or DELETE", named("preflight"))},
      {"{id}/samples", Methods({"POST"}, "use POST", named("add"))},
      {"{id}/samples/{file...}", Methods({"GET", "DELETE"}, "use GET or DELETE", named("sample"))},
      {"{character...}", Methods({"PUT", "DELETE"}, "use PUT or DELETE", named("cast"))},
  };
  // Echoes r.path, so the expected text also shows that the request path keeps its prefix and
  // final slash.
  table.otherwise = AnyMethod([](server::ResponseWriter& w, server::Request& r) {
    server::WriteError(w, 404, "NOT_FOUND", "no route for " + r.path);
  });
  // Copied once the rows and otherwise are filled in, so strict starts with the same ones and the
  // changes below leave table alone.
  SubRoutes strict = table;
  strict.prefix = "/api/s/";
  // With the slash kept, "stats/" no longer matches the "stats" row.
  strict.trailing_slash = false;
  // Without the catch-all row "{character...}", "x" matches nothing and gets the 404 of otherwise,
  // where table answers 405.
  strict.rows.pop_back();
  TestServer srv({{"/api/t/", Below(table)}, {"/api/s/", Below(strict)}});
  struct Case {
    const char* method;
    const char* path;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/api/t/", 200, "\"list\"\n"},
      {"POST", "/api/t/", 405, refused("METHOD_NOT_ALLOWED", "use GET")},
      {"PATCH", "/api/t/stats/", 200, "\"stats\"\n"},
      {"POST", "/api/t/preflight", 200, "\"preflight\"\n"},
      // A later row that lists the method serves it; when none does, the
      // first row of the sub-path refuses.
      {"PUT", "/api/t/preflight", 200, "\"cast\"\n"},
      {"GET", "/api/t/preflight", 405, refused("METHOD_NOT_ALLOWED", "use PUT or DELETE")},
      {"POST", "/api/t/v/samples", 200, "\"add\"\n"},
      {"GET", "/api/t/v/samples", 405, refused("METHOD_NOT_ALLOWED", "use POST")},
      {"DELETE", "/api/t/v/samples/a.wav", 200, "\"sample\"\n"},
      {"GET", "/api/t/x", 405, refused("METHOD_NOT_ALLOWED", "use PUT or DELETE")},
      {"GET", "/api/s/stats/", 404, refused("NOT_FOUND", "no route for /api/s/stats/")},
      {"GET", "/api/s/x", 404, refused("NOT_FOUND", "no route for /api/s/x")},
  };
  for (const Case& c : cases) {
    server::Reply reply = srv.Do(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace zarnud::api
