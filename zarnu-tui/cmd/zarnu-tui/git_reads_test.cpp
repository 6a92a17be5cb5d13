// The Git reads of the daemon and of this program beside checkpoints: the
// built zarnud answers three clients reading a package's Git status, and
// one reading its project list, while the package is changed and
// checkpointed forty times, and this program's own project-list Git reads
// run beside them; afterwards, with a tracked file's record in the index
// stale, none of those reads touches the index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tui/cmd/zarnu-tui/project_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/zarnud_process_testing.h"
#include "zarnu-tui/internal/projects/discovery.h"
#include "zarnu-tui/internal/zarnud/runtime.h"

namespace tui::cmd {
namespace {

std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

TEST(GitReadsTest, CheckpointsBesideTheStatusAndProjectListReadsAllAnswer) {
  base::ScopedTempDir dir, home;
  ASSERT_FALSE(base::MkdirAll(dir.path() + "/projects", 0755));
  ASSERT_FALSE(base::MkdirAll(home.path() + "/.zarnu", 0700));
  const std::string package = dir.path() + "/projects/Kestrel.tolq";
  runTool(home.path(), {"parser", "parse", "--output", package,
                        std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
  // The daemon's Git reads need the provider definitions in the home's store.
  runTool(home.path(), {"providers", "install"});
  std::ofstream(home.path() + "/.zarnu/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true}})";
  ZarnudProcess daemon(home.path(), "/usr/bin:/bin");
  ASSERT_TRUE(daemon.ok());
  base::Result<zarnud::Discovery> found = zarnud::DiscoverFromPath(home.path() + "/.zarnu/runtime.json");
  ASSERT_TRUE(found.ok()) << found.error().message();
  const httplib::Headers auth = {{"Authorization", "Bearer " + found->token}};
  httplib::Client http(found->base_url);
  http.set_read_timeout(600);
  const std::string body = R"({"project_path":)" + js(package) + "}";
  httplib::Result opened = http.Post("/api/projects/open", auth, R"({"path":)" + js(package) + "}", "application/json");
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->status, 200) << opened->body;
  httplib::Result first = http.Post("/api/git/checkpoint", auth, body, "application/json");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;

  const std::string status = "/api/git/status?projectPath=" + httplib::detail::encode_query_param(package);
  std::mutex mu;
  std::vector<std::string> failures;  // guarded by mu
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(mu);
    failures.push_back(what);
  };
  // One read of the daemon: an answer of 200 that holds want.
  auto read = [&](httplib::Client& client, const std::string& target, const std::string& want) {
    httplib::Result r = client.Get(target, auth);
    if (!r || r->status != 200 || r->body.find(want) == std::string::npos) {
      fail("GET " + target + ": " + (r ? std::to_string(r->status) + " " + r->body : "no answer"));
    }
  };
  // This program's Git reads of its project list.
  auto readHere = [&] {
    if (!projects::readGitInfo(base::Background(), package).repo) fail("the project list's Git reads: no repository");
  };

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      httplib::Client client(found->base_url);
      do read(client, status, R"("git_repo":true)");
      while (!done);
    });
  }
  readers.emplace_back([&] {
    httplib::Client client(found->base_url);
    do read(client, "/api/projects/", js(package));
    while (!done);
  });
  readers.emplace_back([&] {
    do readHere();
    while (!done);
  });
  for (int i = 0; i < 40; ++i) {
    const std::string title = "Draft " + std::to_string(i);
    httplib::Result edit =
        http.Put("/api/dashboard/info", auth,
                 R"({"projectPath":)" + js(package) + R"(,"patch":{"title":)" + js(title) + "}}", "application/json");
    if (!edit || edit->status != 200) fail("info " + title + ": " + (edit ? edit->body : "no answer"));
    httplib::Result made =
        http.Post("/api/git/checkpoint", auth, R"({"project_path":)" + js(package) + R"(,"message":)" + js(title) + "}",
                  "application/json");
    if (!made || made->status != 200 || made->body.find(R"("recorded":true)") == std::string::npos) {
      fail("checkpoint " + title + ": " + (made ? std::to_string(made->status) + " " + made->body : "no answer"));
    }
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  failures.clear();

  // Every tracked file's content as committed, the package info's record in
  // the index stale: a refreshing read would rewrite the index.
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (package + "/info.json").c_str(), long_ago, 0), 0);
  tolq::gittest::IndexWatch watch(package);
  read(http, status, R"("git_changed_files":0,)");
  read(http, "/api/projects/", js(package));
  read(http, "/api/git/history?project_path=" + httplib::detail::encode_query_param(package), "Draft 39");
  readHere();
  EXPECT_EQ(watch.Changes(), "");
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace tui::cmd
