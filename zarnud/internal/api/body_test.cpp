/*
 * Checks the body reader through a live server, comparing the status and exact answer text for
 * each body sent. The first test changes one shared BodyOptions between requests to cover the
 * decoding choices under the default refusal. The second fixes the options in the handler and
 * checks a refusal of the endpoint's own and the one for NUL bytes.
 */
#include "zarnud/internal/api/body.h"

#include <gtest/gtest.h>

#include <string>

#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

struct Sample {
  std::string project_path;
  bool force = false;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once and never destroyed, so the returned reference stays valid for the whole program.
    static const auto* d = new jsonx::RecordDesc(
        {jsonx::Field("project_path", &Sample::project_path), jsonx::Field("force", &Sample::force)});
    return *d;
  }
};

TEST(BodyTest, DecodesAsTheEndpointSays) {
  BodyOptions exact;
  BodyOptions blind;
  blind.case_blind = true;
  BodyOptions first;
  first.first_value = true;
  // Copied from first, so it reads only the first value and also ignores letter case in names.
  BodyOptions first_blind = first;
  first_blind.case_blind = true;
  BodyOptions small;
  // The "over the bound" body below is 31 bytes of valid JSON, so only this limit can make it
  // fail.
  small.limit = 16;
  BodyOptions lenient = Lenient(kMaxBodyBytes);
  // path is the text the handler must send back and is compared only when ok is true. An empty
  // path with ok true means the body decoded but its member matched no field.
  struct Case {
    const char* name;
    std::string body;
    BodyOptions options;
    bool ok;
    std::string path;
  } cases[] = {
      {"exact names", R"({"project_path":"/p","force":true})", exact, true, "/p"},
      {"unknown members ignored", R"({"project_path":"/p","extra":[1,{"a":2}]})", exact, true, "/p"},
      {"other case skipped when exact", R"({"Project_Path":"/p"})", exact, true, ""},
      {"other case taken when blind", R"({"PROJECT_PATH":"/p"})", blind, true, "/p"},
      {"repeat refused", R"({"project_path":"/a","project_path":"/b"})", exact, false, ""},
      {"repeat refused when blind", R"({"project_path":"/a","Project_Path":"/b"})", blind, false, ""},
      {"trailing value refused", R"({"project_path":"/a"} {"x":1})", exact, false, ""},
      {"first value only", R"({"project_path":"/a"} not json at all)", first, true, "/a"},
      {"first value blind", R"({"Project_path":"/a"}{)", first_blind, true, "/a"},
      {"empty body", "", exact, false, ""},
      {"empty body, first value", "  ", first, false, ""},
      {"malformed", R"({"project_path":)", first, false, ""},
      {"not an object", R"(["/p"])", exact, false, ""},
      {"over the bound", R"({"project_path":"/a/long/path"})", small, false, ""},
      {"lenient: the last repeat wins", R"({"project_path":"/a","Project_Path":"/b"})", lenient, true, "/b"},
      {"lenient: still one value", R"({"project_path":"/a"} {"x":1})", lenient, false, ""},
  };
  BodyOptions options;
  TestServer srv({{"/api/b", [&](server::ResponseWriter& w, server::Request& r) {
                     // A fresh record for each request keeps one case's path from showing up in
                     // the next.
                     Sample got;
                     if (!DecodeRequest(w, r, &got, options)) return;
                     server::WriteJSON(w, 200, jsonx::Marshal(got.project_path).value());
                   }}});
  for (const Case& c : cases) {
    // The handler holds options by reference. Setting it here is in step with the server because
    // Do returns only once the previous request is answered.
    options = c.options;
    server::Reply reply = srv.Do("POST", "/api/b", c.body);
    EXPECT_EQ(reply.status, c.ok ? 200 : 400) << c.name << ": " << reply.body;
    if (c.ok) {
      EXPECT_EQ(reply.body, "\"" + c.path + "\"\n") << c.name;
    } else {
      EXPECT_EQ(reply.body, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"
                            "\n")
          << c.name;
    }
  }
}

TEST(BodyTest, TheEndpointsRefusalAndTheNULRefusal) {
  TestServer srv({{"/api/b", [](server::ResponseWriter& w, server::Request& r) {
                     Sample got;
                     BodyOptions o;
                     // The long body below has 80 letters and 19 bytes of JSON around them, 99 in
                     // all, so it passes this bound.
                     o.limit = 64;
                     o.refuse = [](server::ResponseWriter& w, const base::Error& err) {
                       server::WriteError(w, 422, "BAD_BODY", "bad body: " + err.message());
                     };
                     // The NUL check runs only after a successful decode. Whichever call answers
                     // false has written its refusal, so the handler just returns.
                     if (!DecodeRequest(w, r, &got, o) || !RefuseNUL(w, {{"project_path", got.project_path}})) return;
                     server::WriteJSON(w, 200, "true");
                   }}});
  struct Case {
    const char* name;
    std::string body;
    long status;
    std::string answer;
  } cases[] = {
      {"decoded", R"({"project_path":"/p"})", 200, "true\n"},
      {"malformed: the cause is the endpoint's to name", "{", 422,
       R"({"error":{"code":"BAD_BODY","message":"bad body: jsonx: unexpected end of JSON input at byte offset 1"}})"
       "\n"},
      {"over the bound", R"({"project_path":")" + std::string(80, 'a') + R"("})", 422,
       R"({"error":{"code":"BAD_BODY","message":"bad body: http: request body too large"}})"
       "\n"},
      {"a NUL in a named text", R"({"project_path":"/p\u0000x"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"project_path must not contain a NUL byte"}})"
       "\n"},
  };
  for (const Case& c : cases) {
    server::Reply reply = srv.Do("POST", "/api/b", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
}

}  // namespace
}  // namespace zarnud::api
