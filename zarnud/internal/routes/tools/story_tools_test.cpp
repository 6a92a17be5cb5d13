#include "zarnud/internal/routes/tools/story_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;

class StoryToolsTest : public testing::Test {
 protected:
  // Alternatives are registered twice, for the bare path and for everything below it, since that
  // path is itself an endpoint; triggers need only the paths below.
  StoryToolsTest()
      : fake_(FAKE_TOOLS_BINARY),
        runner_(FAKE_TOOLS_BINARY),
        srv_({{"/api/story/alternatives", AlternativesHandler(&runner_)},
              {"/api/story/alternatives/", AlternativesHandler(&runner_)},
              {"/api/story/triggers/", TriggersHandler(&runner_)}}) {
    projects::testing::MakeFolder(dir_.path() + "/p/P", "{}");
    // The space in this name shows that a path stays one argument through URL or body and command
    // line.
    projects::testing::MakeFolder(dir_.path() + "/p/My Story", "{}");
  }

  // The text with every "/p/" naming the fixture's folder of packages.
  std::string at(std::string text) const { return naming(std::move(text), dir_.path() + "/p/"); }
  // The path with every "/p/" in its query naming that folder.
  std::string url(std::string path) const { return naming(std::move(path), custody::QueryEscape(dir_.path() + "/p/")); }
  // The search goes on behind the inserted folder. That folder itself ends in "/p/", so searching
  // again from i would find it and never finish: with "/tmp/t/p/" put in at 0, the next search
  // starts at 9.
  static std::string naming(std::string text, const std::string& folder) {
    for (size_t i = text.find("/p/"); i != std::string::npos; i = text.find("/p/", i + folder.size())) {
      text.replace(i, 3, folder);
    }
    return text;
  }

  // Declared first and so destroyed last, after the server and runner that use the folders in it.
  base::ScopedTempDir dir_;
  childenv::InstalledStore store_;
  querytest::FakeTool fake_;
  query::Runner runner_;
  TestServer srv_;
};

TEST_F(StoryToolsTest, EachRouteRunsItsCommand) {
  // The create passes the bytes as they came; the others are re-encoded.
  fake_.Answer("tolq", R"({"ok": true})");
  // The answer above is keyed by the first word alone, so it serves every command in the table.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    // Written with "/p/" like the requests, and rewritten before the comparison.
    query::Args args;
    long status;
  } cases[] = {
      {"POST",
       "/api/story/alternatives",
       R"({"projectPath":"/p/My Story","name":"draft two"})",
       {"tolq", "alternative", "create", "/p/My Story", "--name", "draft two"},
       201},
      {"POST",
       "/api/story/alternatives/",
       R"({"projectPath":"/p/P","name":" n "})",
       {"tolq", "alternative", "create", "/p/P", "--name", " n "},
       201},
      {"GET", "/api/story/alternatives?project_path=/p/P", "", {"tolq", "alternative", "list", "/p/P"}, 200},
      {"DELETE",
       "/api/story/alternatives?projectPath=/p/P&name=n",
       "",
       {"tolq", "alternative", "discard", "/p/P", "--name", "n"},
       200},
      {"GET",
       "/api/story/alternatives/compare?projectPath=/p/P&name=n",
       "",
       {"tolq", "alternative", "compare", "/p/P", "--name", "n"},
       200},
      {"POST",
       "/api/story/alternatives/merge",
       R"({"projectPath":"/p/P","name":"n"})",
       {"tolq", "alternative", "merge", "/p/P", "--name", "n"},
       200},
      {"POST",
       "/api/story/triggers/evaluate",
       R"({"projectPath":"/p/P","name":7})",
       {"tolq", "triggers", "evaluate", "/p/P"},
       200},
      {"GET", "/api/story/triggers/stale?projectPath=/p/P", "", {"tolq", "triggers", "stale", "/p/P"}, 200},
      {"DELETE",
       "/api/story/triggers/stale?projectPath=/p/P&domain=analysis",
       "",
       {"tolq", "triggers", "clear-stale", "/p/P", "analysis"},
       200},
  };
  for (const Case& c : cases) {
    // Without this the count of one run below would hold only for the first row.
    fake_.ClearRuns();
    // The folder is percent-escaped in the URL but put into the body as plain text.
    server::Reply r = srv_.Do(c.method, url(c.path), at(c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    // Status 201 marks the create, whose body keeps the tool's space and has no newline; the other
    // rows get compact JSON with a newline.
    EXPECT_EQ(r.body, c.status == 201 ? R"({"ok": true})" : "{\"ok\":true}\n") << c.path;
    std::vector<querytest::FakeRun> runs = fake_.Runs();
    // Fatal on purpose: runs[0] below must not be read from an empty list.
    ASSERT_EQ(runs.size(), 1u) << c.path;
    query::Args args;
    for (const std::string& a : c.args) args.push_back(at(a));
    EXPECT_EQ(runs[0].args, args) << c.path;
  }
  EXPECT_EQ(srv_.Do("GET", url("/api/v1/story/triggers/stale?projectPath=/p/P")).body,
            "{\"data\":{\"ok\":true},\"ok\":true}\n");
  // Even the create, which otherwise passes bytes through, is re-encoded when wrapped in the
  // /api/v1 envelope.
  EXPECT_EQ(srv_.Do("POST", "/api/v1/story/alternatives", at(R"({"projectPath":"/p/P","name":"n"})")).body,
            "{\"data\":{\"ok\":true},\"ok\":true}\n");
}

// Covers the refusals in the order a request meets them: unknown endpoint, unreadable body, empty
// input, folder that is no package, and last an argument the runner will not pass on.
TEST_F(StoryToolsTest, RefusalsRunNothing) {
  const std::string invalid = R"({"error":{"code":"INVALID_REQUEST","message":")";
  struct Case {
    const char* method;
    // Strings and not const char*, because some rows are put together from the temporary folder's
    // path.
    std::string path;
    std::string body;
    long status;
    std::string answer;
  } cases[] = {
      {"POST", "/api/story/alternatives", R"({"projectPath":"/p/P"})", 400,
       invalid + R"(projectPath and name are required"}})"},
      {"POST", "/api/story/alternatives/merge", R"({"name":"n"})", 400,
       invalid + R"(projectPath and name are required"}})"},
      {"POST", "/api/story/alternatives", "[]", 400, invalid + R"(invalid JSON body"}})"},
      {"PUT", "/api/story/alternatives", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown alternatives endpoint"}})"},
      {"GET", "/api/story/alternatives/merge?projectPath=/p/P&name=n", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown alternatives endpoint"}})"},
      {"GET", "/api/story/alternatives", "", 400,
       invalid + R"(projectPath (or project_path) query param is required"}})"},
      {"GET", "/api/story/alternatives/compare?projectPath=/p/P", "", 400,
       invalid + R"(projectPath and name query params are required"}})"},
      {"DELETE", "/api/story/alternatives?name=n", "", 400,
       invalid + R"(projectPath and name query params are required"}})"},
      {"DELETE", "/api/story/triggers/stale?projectPath=/p/P", "", 400,
       invalid + R"(projectPath and domain query params are required"}})"},
      {"GET", "/api/story/triggers/stale?project_path=", "", 400,
       invalid + R"(projectPath (or project_path) query param is required"}})"},
      {"POST", "/api/story/triggers/evaluate?projectPath=/p/P", "{}", 400,
       invalid + R"(projectPath (or project_path) is required"}})"},
      {"GET", "/api/story/triggers/evaluate", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown triggers endpoint"}})"},
      {"GET", "/api/story/triggers/", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown triggers endpoint"}})"},
      {"POST", "/api/story/alternatives", R"({"projectPath":"/p/P\u0000x","name":"n"})", 400,
       invalid + R"(project path must not contain a NUL byte"}})"},
      {"GET", "/api/story/triggers/stale?projectPath=" + custody::QueryEscape(dir_.path()), "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + dir_.path() + R"("}})"},
      {"POST", "/api/story/triggers/evaluate", R"({"projectPath":")" + dir_.path() + R"("})", 404,
       R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + dir_.path() + R"("}})"},
      {"GET", "/api/story/alternatives?projectPath=-x", "", 500,
       R"({"error":{"code":"LIST_FAILED","message":"argument \"-x\" would be read as a flag"}})"},
  };
  // A relative package the tool would read as a flag.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back after the
  // loop.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // The folder must exist for the "-x" row to get past the package lookup; otherwise it would end
  // in a 404 and not reach the runner's flag check.
  projects::testing::MakeFolder(dir_.path() + "/-x", "{}");
  // The checks inside are non-fatal, so a failing row does not skip the return to the old
  // directory.
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, url(c.path), at(c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, at(c.answer) + "\n") << c.method << " " << c.path;
  }
  ASSERT_EQ(chdir(cwd), 0);
  // The fixture is new for each test and nothing here clears the record, so this covers all rows
  // at once.
  EXPECT_TRUE(fake_.Runs().empty());
  // The folder that is no package is left as it was.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/history"));
}

// A command that fails and a command that succeeds with unusable output both give 500 with the
// route's code; only the message tells them apart.
TEST_F(StoryToolsTest, FailuresCarryTheRouteCode) {
  // Text on the error stream and exit code 1; the text ends up behind "query failed: " in the
  // answer.
  fake_.Answer("tolq alternative create", "", "no such package: /p/P", 1);
  // Output of nothing but white space counts as no output.
  fake_.Answer("tolq alternative list", "  \n");
  // Exit code 0 with text that is not JSON. For "tolq triggers evaluate" no answer is set at all,
  // which the last row sees as no output.
  fake_.Answer("tolq triggers stale", "stale: 3");
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* answer;
  } cases[] = {
      {"POST", "/api/story/alternatives", R"({"projectPath":"/p/P","name":"n"})",
       R"({"error":{"code":"CREATE_FAILED","message":"query failed: no such package: /p/P"}})"},
      {"GET", "/api/story/alternatives?projectPath=/p/P", "",
       R"({"error":{"code":"LIST_FAILED","message":"zarnu-tools produced no output"}})"},
      {"GET", "/api/story/triggers/stale?projectPath=/p/P", "",
       R"({"error":{"code":"STALE_FAILED","message":"zarnu-tools produced malformed JSON"}})"},
      {"POST", "/api/story/triggers/evaluate", R"({"projectPath":"/p/P"})",
       R"({"error":{"code":"EVALUATE_FAILED","message":"zarnu-tools produced no output"}})"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, url(c.path), at(c.body));
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(r.body, std::string(c.answer) + "\n") << c.path;
  }
}

}  // namespace
}  // namespace zarnud::api
