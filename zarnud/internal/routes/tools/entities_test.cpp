#include "zarnud/internal/routes/tools/entities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"

namespace zarnud::api {
namespace {

class EntitiesTest : public testing::Test {
 protected:
  // The handler keeps a pointer to runner_, so runner_ has to be declared before srv_: members are
  // destroyed in reverse order, and the server goes first.
  EntitiesTest()
      : fake_(FAKE_TOOLS_BINARY), runner_(FAKE_TOOLS_BINARY), srv_({{"/api/entities/", EntityHandler(&runner_)}}) {}

  // The arguments of every run since the last call.
  std::vector<query::Args> runs() {
    std::vector<query::Args> out;
    for (querytest::FakeRun& r : fake_.Runs()) out.push_back(std::move(r.args));
    // Clearing here lets a test compare against a list holding just its latest run; otherwise the
    // second loop pass would see two runs.
    fake_.ClearRuns();
    return out;
  }

  childenv::InstalledStore store_;
  querytest::FakeTool fake_;
  query::Runner runner_;
  TestServer srv_;
};

TEST_F(EntitiesTest, DataReachesTheToolAsItStoodInTheBody) {
  // The key is the leading words of the command line, here the first two arguments.
  fake_.Answer("graph write", R"({"id": "character_1"})");
  // The samples have odd spacing, members out of order ("b" before "a") and a trailing zero in
  // 12.50, so parsing and printing the value again would change the bytes and fail the comparison.
  for (const char* data : {R"({ "name" : "Mara",  "tags":["a" ,"b"] })", R"("just text")", "12.50", "-5",
                           R"([1, {"b":2,"a":1}])", "null", "true"}) {
    // The trailing "/" also exercises the rule that one such slash is ignored.
    server::Reply r = srv_.Do("POST", "/api/entities/create/",
                              std::string(R"({"projectPath":"/p/P","entityType":"character","data":)") + data + "}");
    if (std::string(data) == "-5") {
      // A value the tool would read as a flag is refused before it runs.
      EXPECT_EQ(r.status, 500);
      // The value is valid JSON, so the refusal comes from starting the command and carries the
      // route's 500 code, not a 400.
      EXPECT_EQ(r.body,
                "{\"error\":{\"code\":\"WRITE_FAILED\",\"message\":\"argument \\\"-5\\\" would be read as a "
                "flag\"}}\n");
      EXPECT_TRUE(runs().empty());
      continue;
    }
    EXPECT_EQ(r.status, 201) << data;
    EXPECT_EQ(r.body, R"({"id": "character_1"})") << data;
    // The data is a single positional argument after the type, whatever spaces or quotes it holds.
    EXPECT_EQ(runs(), (std::vector<query::Args>{{"graph", "write", "character", data, "--tolq", "/p/P"}}));
  }

  fake_.Answer("graph update", R"({"updated":true})");
  server::Reply u = srv_.Do("PUT", "/api/entities/update",
                            R"({"projectPath":"/p/P","entityType":"scene","entityId":"scene_1","data":{"b": 1}})");
  EXPECT_EQ(u.status, 200);
  EXPECT_EQ(u.body, R"({"updated":true})");
  EXPECT_EQ(
      runs(),
      (std::vector<query::Args>{{"graph", "update", "scene", R"({"b": 1})", "--tolq", "/p/P", "--id", "scene_1"}}));

  // The id has a space at each end and must reach the tool, and come back in the answer,
  // untrimmed.
  server::Reply d = srv_.Do("DELETE", "/api/entities/delete",
                            R"({"projectPath":"/p/P","entityType":"location","entityId":" location 9 "})");
  EXPECT_EQ(d.status, 200);
  // No output was set for "graph delete", so this body is the daemon's own, with the id taken from
  // the request.
  EXPECT_EQ(d.body, "{\"ok\":true,\"deleted\":true,\"id\":\" location 9 \"}\n");
  EXPECT_EQ(runs(),
            (std::vector<query::Args>{{"graph", "delete", "location", "--tolq", "/p/P", "--id", " location 9 "}}));
}

// Empty output becomes {} on both routes, but text that is not JSON is treated differently: create
// relays "ok" with 201, while update answers 500.
TEST_F(EntitiesTest, WhatTheToolPrints) {
  const std::string create = R"({"projectPath":"/p/P","entityType":"character","data":{}})";
  const std::string update = R"({"projectPath":"/p/P","entityType":"character","entityId":"c","data":{}})";
  struct Case {
    const char* key;
    const char* out;
    const char* err;
    int code;
    const char* method;
    // A reference, so the strings create and update must outlive the table.
    const std::string& body;
    long status;
    const char* answer;
  } cases[] = {
      {"graph write", "", "", 0, "POST", create, 201, "{}"},
      {"graph write", "ok", "", 0, "POST", create, 201, "ok"},
      {"graph write", "", "unknown subcommand \"write\"", 1, "POST", create, 500,
       "{\"error\":{\"code\":\"WRITE_FAILED\",\"message\":\"query failed: unknown subcommand \\\"write\\\"\"}}\n"},
      {"graph update", "", "", 0, "PUT", update, 200, "{}"},
      {"graph update", "ok", "", 0, "PUT", update, 500,
       "{\"error\":{\"code\":\"UPDATE_FAILED\",\"message\":\"zarnu-tools produced malformed JSON\"}}\n"},
      {"graph update", "", "no package", 2, "PUT", update, 500,
       "{\"error\":{\"code\":\"UPDATE_FAILED\",\"message\":\"query failed: no package\"}}\n"},
  };
  for (const Case& c : cases) {
    // Rows share a key, so each one sets its answer anew just before its request.
    fake_.Answer(c.key, c.out, c.err, c.code);
    // Wrapping one side in std::string compares the text; two const char* would compare addresses.
    std::string path = std::string("/api/entities/") + (c.method == std::string("POST") ? "create" : "update");
    server::Reply r = srv_.Do(c.method, path, c.body);
    EXPECT_EQ(r.status, c.status) << c.key << " " << c.out;
    EXPECT_EQ(r.body, c.answer) << c.key << " " << c.out;
  }
  fake_.Answer("graph delete", "", "no such entity", 1);
  // The update body serves here too: its extra data member does not get in the way of a delete.
  EXPECT_EQ(srv_.Do("DELETE", "/api/entities/delete", update).body,
            "{\"error\":{\"code\":\"DELETE_FAILED\",\"message\":\"query failed: no such entity\"}}\n");
  // The last answer for this key was a failure with exit code 1, so it has to be replaced before
  // the create below.
  fake_.Answer("graph write", R"({"id":"c"})");
  // Under /api/v1 the output is placed in an envelope and re-encoded, so the relayed bytes are not
  // kept there.
  EXPECT_EQ(srv_.Do("POST", "/api/v1/entities/create", create).body, "{\"data\":{\"id\":\"c\"},\"ok\":true}\n");
}

TEST_F(EntitiesTest, RefusalsRunNothing) {
  // An unfinished prefix: each row appends its message and the closing quote and braces.
  const std::string invalid = R"({"error":{"code":"INVALID_REQUEST","message":")";
  const std::string unknown = R"({"error":{"code":"NOT_FOUND","message":"unknown entities endpoint"}})";
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    long status;
    std::string answer;
  } cases[] = {
      {"POST", "/api/entities/update", R"({})", 404, unknown},
      {"GET", "/api/entities/create", "", 404, unknown},
      {"DELETE", "/api/entities/create", "", 404, unknown},
      {"POST", "/api/entities/", R"({})", 404, unknown},
      {"POST", "/api/entities/create", "{", 400, invalid + R"(invalid JSON body"}})"},
      {"POST", "/api/entities/create", R"({"projectPath":"/p/P","entityType":"character"})", 400,
       invalid + R"(projectPath, entityType, and data are required"}})"},
      {"POST", "/api/entities/create", R"({"entityType":"character","data":{}})", 400,
       invalid + R"(projectPath, entityType, and data are required"}})"},
      {"POST", "/api/entities/create", R"({"projectPath":"/p/P","entityType":"object","data":{}})", 400,
       invalid + R"(entityType must be character, scene, or location"}})"},
      {"POST", "/api/entities/create", R"({"projectPath":"/p/P","entityType":"Character","data":{}})", 400,
       invalid + R"(entityType must be character, scene, or location"}})"},
      {"PUT", "/api/entities/update", R"({"projectPath":"/p/P","entityType":"scene","data":{}})", 400,
       invalid + R"(projectPath, entityType, entityId, and data are required"}})"},
      {"PUT", "/api/entities/update", R"({"projectPath":"/p/P","entityType":"scene","entityId":"s"})", 400,
       invalid + R"(projectPath, entityType, entityId, and data are required"}})"},
      {"DELETE", "/api/entities/delete", R"({"projectPath":"/p/P","entityType":"scene"})", 400,
       invalid + R"(projectPath, entityType, and entityId are required"}})"},
      {"DELETE", "/api/entities/delete", R"({"projectPath":"/p/P","entityType":"object","entityId":"o"})", 400,
       invalid + R"(entityType must be character, scene, or location"}})"},
  };
  // The rows include an entity type that differs only in case, "Character", which is refused like
  // an unknown one.
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer + "\n") << c.method << " " << c.path << " " << c.body;
  }
  // One check after the loop covers every row, since nothing in this test clears the record.
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace zarnud::api
