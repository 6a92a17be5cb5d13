#include "zarnud/internal/api/project_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/lock/storylock.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

// Echoes what the reader took, or lets its refusal stand.
server::Handler echoQuery() {
  return [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> path = QueryProjectPath(w, r);
    if (path) server::WriteJSON(w, 200, "\"" + *path + "\"");
  };
}

server::Handler echoRequired() {
  return [](server::ResponseWriter& w, server::Request& r) {
    std::string path = requireProjectPath(w, r);
    if (!path.empty()) server::WriteJSON(w, 200, "\"ok\"");
  };
}

TEST(ProjectPathTest, QueryKeysInOrder) {
  TestServer srv({{"/api/q", echoQuery()}});
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      {"", "\"\"\n"},
      {"?projectPath=&project_path=/p", "\"/p\"\n"},
      {"?projectPath=/a&project_path=/b", "\"/a\"\n"},
      {"?project_path=/b&projectPath=/a", "\"/a\"\n"},
      {"?projectPath=/a&projectPath=/c", "\"/a\"\n"},
      {"?projectPath=%20/a%20", "\" /a \"\n"},  // taken as sent
      {"?projectpath=/x", "\"\"\n"},            // names are exact
  };
  for (const Case& c : cases) {
    server::Reply reply = srv.Do("GET", std::string("/api/q") + c.query);
    EXPECT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(reply.body, c.want) << c.query;
  }
}

TEST(ProjectPathTest, RequiredPathIsAProjectFolder) {
  base::ScopedTempDir dir;
  std::string project = dir.path() + "/p.tolq";
  std::filesystem::create_directories(project + "/story");
  std::ofstream(project + "/info.json") << "{}";
  std::string bare = dir.path() + "/bare";
  std::filesystem::create_directories(bare);

  TestServer srv({{"/api/r", echoRequired()}, {"/api/q", echoQuery()}});
  server::Reply missing = srv.Do("GET", "/api/r");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body,
            R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) query param is required"}})"
            "\n");
  server::Reply no_info = srv.Do("GET", "/api/r?projectPath=" + custody::QueryEscape(bare));
  EXPECT_EQ(no_info.status, 404);
  EXPECT_EQ(no_info.body,
            R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + bare + "\"}}\n");
  EXPECT_EQ(srv.Do("GET", "/api/r?project_path=" + custody::QueryEscape(project)).body, "\"ok\"\n");

  // A decoded NUL would cut the path at the system call, so that P%00X
  // opened the project P: refused by both readers.
  for (std::string route : {"/api/r", "/api/q"}) {
    server::Reply nul = srv.Do("GET", route + "?projectPath=" + custody::QueryEscape(project) + "%00X");
    EXPECT_EQ(nul.status, 400) << route;
    EXPECT_EQ(nul.body, R"({"error":{"code":"INVALID_REQUEST","message":"project path must not contain a NUL byte"}})"
                        "\n")
        << route;
  }
}

TEST(ProjectPathTest, OneJudgmentForEveryUse) {
  base::ScopedTempDir dir;
  const std::string project = dir.path() + "/p.tolq", bare = dir.path() + "/bare", storyless = dir.path() + "/s";
  std::filesystem::create_directories(project + "/story");
  std::ofstream(project + "/info.json") << "{}";
  std::filesystem::create_directories(bare);
  std::filesystem::create_directories(storyless);
  std::ofstream(storyless + "/manifest.json") << "{}";
  // A file call stops at the NUL: this names the package to the kernel.
  const std::string cut = project + std::string(1, '\0') + "/../bare";
  // Links for spellings of a folder through "..": lnk sits beside the
  // package, far leads into another folder, where far/../q.tolq is a
  // package and far/../s is none, while their texts cleaned name no folder
  // and the folder s beside far.
  std::filesystem::create_directories(dir.path() + "/deep/x");
  std::filesystem::create_directory_symlink("bare", dir.path() + "/lnk");
  std::filesystem::create_directories(dir.path() + "/elsewhere/in");
  std::filesystem::create_directories(dir.path() + "/elsewhere/q.tolq/story");
  std::ofstream(dir.path() + "/elsewhere/q.tolq/info.json") << "{}";
  std::filesystem::create_directories(dir.path() + "/elsewhere/s");
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere/in", dir.path() + "/far");
  const std::string far_package = dir.path() + "/far/../q.tolq", far_storyless = dir.path() + "/far/../s";
  struct Case {
    std::string path;
    PathUse use;
    std::string refusal;  // "" when the route may go on
  } cases[] = {
      {project, PathUse::kPackage, ""},
      {bare, PathUse::kPackage, "missing info.json or manifest.json in " + bare},
      {storyless, PathUse::kPackage, "missing story/ directory in " + storyless},
      {dir.path() + "/absent", PathUse::kPackage, "missing info.json or manifest.json in " + dir.path() + "/absent"},
      {cut, PathUse::kPackage, kProjectPathNUL},
      {dir.path() + "/./p.tolq", PathUse::kPackage, ""},
      {dir.path() + "/deep/x/../../p.tolq", PathUse::kPackage, ""},
      {dir.path() + "/lnk/../p.tolq", PathUse::kPackage, ""},
      {far_package, PathUse::kPackage, ""},
      {far_storyless, PathUse::kPackage, "missing info.json or manifest.json in " + far_storyless},
      {bare, PathUse::kName, ""},
      {dir.path() + "/absent", PathUse::kName, ""},
      {cut, PathUse::kName, kProjectPathNUL},
      {std::string(1, '\0'), PathUse::kName, kProjectPathNUL},
  };
  for (const Case& c : cases) {
    const std::string name = base::Sprintf("%q for %s", c.path, c.use == PathUse::kName ? "a name" : "a package");
    base::Error err = JudgeProjectPath(base::Background(), c.path, c.use);
    EXPECT_EQ(err.message(), c.refusal) << name;
    // The NUL byte is known by identity, so that each route answers it as
    // its own invalid input.
    EXPECT_EQ(base::Is(err, ErrProjectPathNUL()), c.refusal == kProjectPathNUL) << name;
  }
}

// A package whose info.json a writer has removed under its exclusive story
// lock is judged again once the writer lets go; a request that ends first
// gets the first refusal.
TEST(ProjectPathTest, AnIncompletePackageIsJudgedAgainOnceItsWriterLetsGo) {
  struct Case {
    const char* what;
    bool put_back;  // the writer writes info.json anew before it lets go
    bool hang_up;   // the request ends while it waits
    std::string want;
  };
  const Case cases[] = {
      {"the writer writes info.json anew", true, false, ""},
      {"the writer leaves the package without it", false, false, "missing info.json or manifest.json in "},
      {"the request ends first", true, true, "missing info.json or manifest.json in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::ScopedTempDir dir;
    const std::string project = dir.path() + "/p.tolq";
    std::filesystem::create_directories(project + "/story");
    auto [held_ctx, stop] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(5)));
    auto writer = tolq::AcquireStoryLock(held_ctx, project, tolq::StoryLockMode::kExclusive);
    stop();
    ASSERT_TRUE(writer.ok()) << writer.error().message();

    base::FaultInjectingFileSystem fs;  // passes every call through; counts the flocks
    base::ScopedFileSystemForTesting use(fs);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(20)));
    std::future<base::Error> judged =
        std::async(std::launch::async, [&, ctx = ctx] { return JudgeProjectPath(ctx, project); });
    // A second try of the lock means the first found it held.
    for (const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
         fs.Calls(base::FsOp::kFlock) < 2 && std::chrono::steady_clock::now() < until;) {
      base::Background().WaitFor(std::chrono::milliseconds(2));
    }
    ASSERT_GE(fs.Calls(base::FsOp::kFlock), 2) << "the judgment never waited for the writer";
    if (c.put_back) std::ofstream(project + "/info.json") << "{}";
    if (c.hang_up) cancel();
    if (!c.hang_up) (*writer)->Release();
    ASSERT_EQ(judged.wait_for(base::ScaledBound(std::chrono::seconds(10))), std::future_status::ready);
    cancel();
    const base::Error err = judged.get();
    EXPECT_EQ(err.message(), c.want.empty() ? "" : c.want + project);
  }
}

}  // namespace
}  // namespace zarnud::api
