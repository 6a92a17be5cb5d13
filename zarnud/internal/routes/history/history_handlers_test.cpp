/*
 * Drives both handlers through a test server, with a fake binary in place of the history tool, and
 * compares status codes and bodies. The fake is steered by environment variables and records its
 * arguments in a file, which the fixture reads back to show what was run, or that nothing was. The
 * tests cover the order of gate, route and body checks, the relaying of the tool's output and
 * failures, and the answer when git-lfs is not found.
 */
#include "zarnud/internal/routes/history/history_handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A gate with every feature on but those named off.
FeatureGate gateWithout(std::string off) {
  // An empty string means allowed, any other text is the refusal. With off set to "", no feature
  // the handlers ask for matches, so everything is on.
  return {[off](const std::string& f) { return f == off ? std::string("Project history is off.") : ""; }};
}

class HistoryHandlersTest : public ::testing::Test {
 protected:
  HistoryHandlersTest() {
    // The record file lies in the test's own folder, so one test cannot read another's run. The
    // two Unset calls keep values from the caller's environment from making the fake fail.
    env_.Set("FAKE_RECORD", dir_.path() + "/argv");
    env_.Unset("FAKE_EXIT");
    env_.Unset("FAKE_STDERR");
    runner_.SetCustodyStorePath(store_.path());
  }
  // What the fake was started with, one argument a line, cut before the "--env--" marker. A
  // missing file gives "", which the tests read as "the tool did not run"; a file without the
  // marker is returned whole.
  std::string argv() {
    base::Result<std::string> read = base::ReadFile(dir_.path() + "/argv");
    std::string all = read.ok() ? *read : "";
    return all.substr(0, all.find("--env--"));
  }

  // Declared first and so destroyed last: the folder is still there while the other members go.
  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  childenv::InstalledStore store_;
  query::Runner runner_{FAKE_TOOLS_BINARY};
  LastingWrites writes_;
};

TEST_F(HistoryHandlersTest, TheGateComesFirstThenTheRoutesAndBodies) {
  TestServer history_off({{"/api/git/", GitHandler(gateWithout("history"), &runner_, &writes_)},
                          {"/api/history/", HistoryHandler(gateWithout("history"), &writes_)}});
  // Neither path is a route, so a 422 here, where a 404 would otherwise come, shows that the gate
  // is asked before the path is matched.
  for (auto [method, path] : {std::pair{"GET", "/api/git/nowhere"}, std::pair{"GET", "/api/history/x"}}) {
    server::Reply r = history_off.Do(method, path);
    EXPECT_EQ(r.status, 422) << path;
    EXPECT_THAT(r.body, HasSubstr(R"("feature":"history")")) << path;
  }
  // Push asks for "git_sync" alone, so it passes the gate with "history" off, and "{}" then fails
  // for want of a project_path.
  EXPECT_EQ(history_off.Do("POST", "/api/history/push", "{}").status, 400);  // git_sync is on

  TestServer sync_off({{"/api/history/", HistoryHandler(gateWithout("git_sync"), &writes_)}});
  // Sent without a body: the gate's refusal comes before the body is decoded, or this would be a
  // 400.
  EXPECT_THAT(sync_off.Do("POST", "/api/history/remote").body, HasSubstr(R"("feature":"git_sync")"));
  EXPECT_EQ(sync_off.Do("POST", "/api/history/restore", "{}").status, 400);

  TestServer srv({{"/api/git/", GitHandler(gateWithout(""), &runner_, &writes_)},
                  {"/api/history/", HistoryHandler(gateWithout(""), &writes_)}});
  auto refusal = [](const char* message) {
    return std::string(R"({"error":{"code":"INVALID_REQUEST","message":")") + message + "\"}}";
  };
  const std::string status_required = refusal("projectPath (or project_path) query param is required");
  const std::string body_required = refusal("project_path is required");
  const std::string invalid = refusal("invalid JSON body");
  const std::string restore_pair = refusal("project_path and commit_hash are required");
  const std::string one_of = refusal("project_path and exactly one of commit or token are required");
  const std::string remote = refusal("project_path and url are required");
  const std::string checkpoints = refusal("project_path query param is required");
  // A known path with the wrong method is a 404, not a 405. The POSTs carry no body, so decoding
  // fails: the "/api/git/" routes say "invalid JSON body", the "/api/history/" ones name the
  // fields they need.
  ExpectExchanges(
      srv, {
               {"POST", "/api/git/status", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown git endpoint"}})"},
               {"GET", "/api/git/", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown git endpoint"}})"},
               {"GET", "/api/history/restore", 404,
                R"({"error":{"code":"NOT_FOUND","message":"unknown history endpoint"}})"},
               {"GET", "/api/git/status", 400, status_required.c_str()},
               {"GET", "/api/git/history", 400, status_required.c_str()},
               {"POST", "/api/git/init", 400, invalid.c_str()},
               {"POST", "/api/git/checkpoint", 400, invalid.c_str()},
               {"POST", "/api/git/undo", 400, invalid.c_str()},
               {"POST", "/api/git/restore", 400, invalid.c_str()},
               {"GET", "/api/history/checkpoints", 400, checkpoints.c_str()},
               {"POST", "/api/history/restore", 400, one_of.c_str()},
               {"POST", "/api/history/remote", 400, remote.c_str()},
               {"POST", "/api/history/push", 400, body_required.c_str()},
           });
  struct Case {
    const char* path;
    const char* body;
    const std::string* want;
  };
  // Bodies that decode but lack something. The restore rows cover neither and both of commit and
  // token, the remote row a url that is empty once trimmed, and the push row a url that does not
  // stand in for the path.
  const Case cases[] = {
      {"/api/git/checkpoint", R"({"message":"m"})", &body_required},
      {"/api/git/restore", R"({"project_path":"/p"})", &restore_pair},
      {"/api/history/restore", R"({"project_path":"/p"})", &one_of},
      {"/api/history/restore", R"({"project_path":"/p","commit":"a","token":"b"})", &one_of},
      {"/api/history/remote", R"({"project_path":"/p","url":"  \n"})", &remote},
      {"/api/history/push", R"({"url":"https://h/r.git"})", &body_required},
  };
  for (const Case& c : cases) {
    server::Reply r = srv.Do("POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, *c.want + "\n") << c.path << " " << c.body;
  }
}

TEST_F(HistoryHandlersTest, UndoAndRestoreRelayTheTool) {
  TestServer srv({{"/api/git/", GitHandler(gateWithout(""), &runner_, &writes_)}});
  const std::string p = dir_.path() + "/films/p.tolq";
  // A story folder and an info.json are enough to pass the package check. No history folder is
  // made, so underStoryLock runs the tool without a lock, and the lent hold is not exercised here.
  std::filesystem::create_directories(p + "/story");
  std::ofstream(p + "/info.json") << "{}";
  // The closing brace is left off so that each request can add its own fields.
  const std::string body = R"({"project_path":")" + p + "\"";
  env_.Set("FAKE_STDOUT", R"({"undone": "change_1"})");
  server::Reply undone = srv.Do("POST", "/api/git/undo", body + "}");
  EXPECT_EQ(undone.status, 200);
  // The space after the colon survives, which shows that the tool's bytes are passed on as they
  // are.
  EXPECT_EQ(undone.body, R"({"undone": "change_1"})");
  EXPECT_EQ(argv(), "tolq\nundo\n" + p + "\n");
  // The same handler reached under "/api/v1": the tool's JSON now comes inside "data", compacted
  // and ended by a newline.
  server::Reply restored = srv.Do("POST", "/api/v1/git/restore", body + R"(,"commit_hash":"abc123"})");
  EXPECT_EQ(restored.body, R"({"data":{"undone":"change_1"},"ok":true})"
                           "\n");
  EXPECT_EQ(argv(), "tolq\nrestore\n" + p + "\n--checkpoint\nabc123\n");

  // A folder that is no package: refused in the folder check's words, and
  // the tool never runs.
  std::filesystem::remove(dir_.path() + "/argv");
  for (const char* route : {"/api/git/undo", "/api/git/restore"}) {
    // One body serves both routes, since undo ignores commit_hash.
    server::Reply r = srv.Do("POST", route, R"({"project_path":")" + dir_.path() + R"(","commit_hash":"abc123"})");
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" +
                          dir_.path() + "\"}}\n")
        << route;
  }
  EXPECT_EQ(argv(), "");

  env_.Set("FAKE_EXIT", "1");
  env_.Set("FAKE_STDERR", "nothing to undo");
  server::Reply failed = srv.Do("POST", "/api/git/undo", body + "}");
  EXPECT_EQ(failed.status, 500);
  // The start and the tool's words are matched apart, which leaves room for text the runner puts
  // between them.
  EXPECT_THAT(failed.body, StartsWith(R"({"error":{"code":"GIT_ERROR","message":")"));
  EXPECT_THAT(failed.body, HasSubstr("nothing to undo"));
}

TEST_F(HistoryHandlersTest, AMissingGitLFSIsNamed) {
  // A PATH with git alone.
  std::string bin = dir_.path() + "/bin";
  std::filesystem::create_directories(bin);
  // PATH is narrowed to this folder, so git is found and git-lfs is not, even where the machine
  // has it. The test needs git at /usr/bin/git.
  std::filesystem::create_symlink("/usr/bin/git", bin + "/git");
  env_.Set("PATH", bin);
  TestServer srv({{"/api/history/", HistoryHandler(gateWithout(""), &writes_)}});
  // The folder holds no package, yet the answer expected is the missing tool, so that must be
  // noticed first. The path is escaped because it goes into a query.
  server::Reply r = srv.Do("GET", "/api/history/checkpoints?project_path=" + custody::QueryEscape(dir_.path()));
  EXPECT_EQ(r.status, 424) << r.body;
  EXPECT_THAT(r.body, HasSubstr(R"("code":"HISTORY_TOOL_MISSING")"));
  EXPECT_THAT(r.body, HasSubstr("git-lfs"));
}

}  // namespace
}  // namespace zarnud::api
