/*
 * Drives the authoring routes through a test server over a real overlay store in a temporary
 * directory, checking both the answers and the files left on disk. The fixture gives the store a
 * fixed base catalogue, so its tests need no tool. The last test builds its own store over a base
 * that asks the fake tool, and counts the runs.
 */
#include "zarnud/internal/routes/tools/catalog_authoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/catalog/runner_base.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;

// A base catalogue of one prompt, "scene-analysis" at "1.0.0".
class OnePromptBase : public catalog::Base {
 public:
  // An id for which this is true cannot be created in the overlay; the last request of Refusals
  // depends on it.
  base::Result<bool> HasArtifact(const std::string& id) override { return id == "scene-analysis"; }
  base::Result<bool> HasVersion(const std::string& id, const std::string& version) override {
    return id == "scene-analysis" && version == "1.0.0";
  }
};

// The members are declared in order of use: the store takes the directory's path and the base's
// address, and the server's handler takes the store's address. Destruction runs in reverse, so the
// server goes before the store it calls.
class CatalogAuthoringTest : public testing::Test {
 protected:
  CatalogAuthoringTest()
      : store_(dir_.path() + "/catalog", &base_),
        srv_({{"/api/catalog/authoring/", CatalogAuthoringHandler(&store_)}}) {}

  base::ScopedTempDir dir_;
  OnePromptBase base_;
  catalog::Store store_;
  TestServer srv_;
};

TEST_F(CatalogAuthoringTest, AuthorPublishAndRead) {
  // The body names no version, yet the new prompt starts with "1.0.0", which the following steps
  // use.
  server::Reply created =
      srv_.Do("POST", "/api/catalog/authoring/prompts",
              R"({"id":"tone","description":"d","content":"Say {{x}}.","requiredVariables":["x"]})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_THAT(created.body, HasSubstr(R"("versions":[{"version":"1.0.0","file":"templates/tone-1.0.0.md")"));
  // The files are read directly, past the handler, to show that the create reached the disk and
  // that the template text is kept as sent, with {{x}} unfilled.
  base::Result<std::string> registry = base::ReadFile(dir_.path() + "/catalog/registry.json");
  ASSERT_TRUE(registry.ok());
  EXPECT_THAT(*registry, HasSubstr("\"tone\""));
  base::Result<std::string> text = base::ReadFile(dir_.path() + "/catalog/templates/tone-1.0.0.md");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "Say {{x}}.");

  // The whole body is compared, which pins the key order and the closing newline.
  EXPECT_EQ(srv_.Do("GET", "/api/catalog/authoring/prompts/tone/versions/1.0.0").body,
            "{\"id\":\"tone\",\"version\":\"1.0.0\",\"content\":\"Say {{x}}.\"}\n");
  EXPECT_EQ(
      srv_.Do("POST", "/api/catalog/authoring/prompts/tone/versions", R"({"version":"1.1.0","content":"B"})").status,
      201);
  server::Reply once = srv_.Do("POST", "/api/catalog/authoring/prompts/tone/versions/1.0.0/publish");
  EXPECT_EQ(once.status, 200) << once.body;
  EXPECT_THAT(once.body, HasSubstr(R"("status":"published")"));
  server::Reply twice = srv_.Do("POST", "/api/catalog/authoring/prompts/tone/versions/1.0.0/publish");
  EXPECT_EQ(twice.status, 409);
  EXPECT_THAT(twice.body, HasSubstr(R"({"error":{"code":"CONFLICT","message":"tone@1.0.0: )"));
  // Version 1.1.0 was added but not published, so this also shows that a version can be deprecated
  // without having been published.
  EXPECT_THAT(srv_.Do("POST", "/api/catalog/authoring/prompts/tone/versions/1.1.0/deprecate").body,
              HasSubstr(R"("deprecated":true)"));
  // The same route under "/api/v1/" puts the answer inside a "data" member.
  server::Reply list = srv_.Do("GET", "/api/v1/catalog/authoring/prompts");
  EXPECT_THAT(list.body, testing::StartsWith(R"({"data":{"prompts":{"tone":{)"));
}

TEST_F(CatalogAuthoringTest, Refusals) {
  // Each answer is the full body without its newline, which the loop adds. The "/api/v1/" row
  // expects a message naming the path without "/v1", since the handler sees the shortened path,
  // and an extra "ok":false.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    long status;
    const char* answer;
  } cases[] = {
      {"POST", "/api/catalog/authoring/prompts", R"({"id":"","content":"c"})", 500,
       R"({"error":{"code":"AUTHORING_ERROR","message":"id is required"}})"},
      {"POST", "/api/catalog/authoring/prompts", "{", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      {"GET", "/api/catalog/authoring/prompts/x/versions", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no route for /api/catalog/authoring/prompts/x/versions"}})"},
      {"GET", "/api/v1/catalog/authoring/prompts/x/versions", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no route for /api/catalog/authoring/prompts/x/versions"},"ok":false})"},
      {"PUT", "/api/catalog/authoring/prompts", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no route for /api/catalog/authoring/prompts"}})"},
      {"POST", "/api/catalog/authoring/prompts/x/versions/1.0.0/retire", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no route for /api/catalog/authoring/prompts/x/versions/1.0.0/retire"}})"},
      {"GET", "/api/catalog/authoring/prompts/x/versions/1.0.0", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"\"x\": not found in the authoring overlay"}})"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, std::string(c.answer) + "\n") << c.path;
  }
  // The id belongs to OnePromptBase, so the overlay refuses it although it holds no such prompt
  // itself. This stands outside the table because the message is matched by its beginning alone.
  server::Reply shadow = srv_.Do("POST", "/api/catalog/authoring/prompts", R"({"id":"scene-analysis","content":"c"})");
  EXPECT_EQ(shadow.status, 409);
  EXPECT_THAT(shadow.body, HasSubstr(R"({"error":{"code":"SHADOWS_BASE","message":"\"scene-analysis\": )"));
}

// The base read through the tool: a list that names nothing is not kept, so
// the next create asks the tool again.
TEST(CatalogAuthoringBaseTest, AnEmptyBaseListIsAskedAgain) {
  childenv::InstalledStore installed;
  querytest::FakeTool fake(FAKE_TOOLS_BINARY);
  query::Runner runner(FAKE_TOOLS_BINARY);
  catalog::RunnerBase base(catalog::ListerOf(&runner));
  base::ScopedTempDir dir;
  catalog::Store store(dir.path() + "/catalog", &base);
  TestServer srv({{"/api/catalog/authoring/", CatalogAuthoringHandler(&store)}});
  // The tool succeeds and prints valid JSON, but the list is empty.
  fake.Answer("catalog list", R"({"artifacts":[]})");
  // Both creates fail while checking the base, so neither leaves a prompt that could change what
  // the second one meets.
  for (int i = 0; i < 2; ++i) {
    server::Reply r = srv.Do("POST", "/api/catalog/authoring/prompts", R"({"id":"tone","content":"c"})");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.body, HasSubstr(R"({"error":{"code":"AUTHORING_ERROR","message":"check base: )"));
  }
  // Two runs for two creates show that the empty list was asked for again; a remembered list would
  // have given one run.
  EXPECT_EQ(fake.RunsOf("catalog list").size(), 2u);
}

}  // namespace
}  // namespace zarnud::api
