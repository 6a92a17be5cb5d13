// The dashboard's reads through the built daemon over the sample imported
// by the built zarnu-tools: many readers at once get one answer, a commit
// the tool makes while the daemon runs is seen by the next read, and so is
// a scene's analysis written by another process; a read that finds the
// package's info.json gone while a writer holds its story lock waits for
// the writer, a folder that is no package is refused at once, and a stop
// ends a read's wait for a writer at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/held_lock_testing.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tolq::JsonValue;

JsonValue decoded(const std::string& body) {
  JsonValue v;
  EXPECT_FALSE(v.UnmarshalJSON(body, jsonx::Strict())) << body;
  return v;
}

double member(const std::string& body, const std::string& name) {
  JsonValue v = decoded(body);
  auto it = v.object.find(name);
  return it == v.object.end() ? -1 : it->second.number;
}

// The sample imported by the built tool and the built daemon running.
class DashboardDaemonTest : public testing::Test {
 public:
  void SetUp() override {
    tolqdatatest::BindTypes();
    base::Result<std::string> imported = tolqdatatest::ImportSample(dir.path());
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    root = *imported;
    ASSERT_TRUE(daemon.Start());
    q = "?projectPath=" + custody::QueryEscape(root);
  }

  base::ScopedTempDir dir;
  std::string root;
  daemontest::Daemon daemon;
  std::string q;
};

TEST_F(DashboardDaemonTest, ReadersShareOneAnswerAndSeeTheToolsNextCommit) {
  const server::Reply first = daemon.Do("GET", "/api/dashboard/summary" + q);
  ASSERT_EQ(first.status, 200) << first.body;
  const double characters = member(first.body, "characters");
  ASSERT_GT(characters, 0);

  std::vector<server::Reply> replies(64);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < replies.size(); ++i) {
    readers.emplace_back([&, i] { replies[i] = daemon.Do("GET", "/api/dashboard/summary" + q); });
  }
  for (std::thread& t : readers) t.join();
  for (const server::Reply& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, first.body);
  }

  // The tool commits a new character while the daemon runs.
  base::ChildSpec spec;
  spec.argv = {daemontest::Daemon::ToolsBinary(), "graph",  "write", "character",
               R"({"name":"Gus Mallory"})",       "--tolq", root};
  spec.dir = dir.path();
  spec.env = std::vector<std::string>{"HOME=" + dir.path(), "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  spec.keep_stdout = false;
  spec.keep_stderr = true;
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run)) << run.err;

  const server::Reply after = daemon.Do("GET", "/api/dashboard/summary" + q);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(member(after.body, "characters"), characters + 1);
  const server::Reply rows = daemon.Do("GET", "/api/dashboard/characters" + q);
  ASSERT_EQ(rows.status, 200);
  EXPECT_NE(rows.body.find("\"Gus Mallory\""), std::string::npos);

  // The scene detail is the one row of the scene list.
  JsonValue scenes = decoded(daemon.Do("GET", "/api/dashboard/scenes" + q).body);
  ASSERT_FALSE(scenes.array.empty());
  const JsonValue& row = scenes.array[3];
  const std::string id = row.object.at("id").string;
  JsonValue detail = decoded(daemon.Do("GET", "/api/dashboard/detail" + q + "&section=scenes&id=" + id).body);
  JsonValue item = detail.object.at("item");
  ASSERT_EQ(item.object.count("events"), 1u);
  item.object.erase("events");
  EXPECT_EQ(item, row);
  EXPECT_EQ(daemon.Stop(), 0);
}

// Writes bytes to path from another process, as a user's editor would.
void writeOutside(const std::string& path, const std::string& bytes) {
  base::ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", "mkdir -p \"$(dirname \"$0\")\" && printf '%s' \"$1\" > \"$0\"", path, bytes};
  ASSERT_FALSE(base::RunChild(base::Background(), spec));
}

TEST_F(DashboardDaemonTest, TheSceneListAndDetailFollowAnAnalysisWrittenByAnotherProcess) {
  JsonValue scenes = decoded(daemon.Do("GET", "/api/dashboard/scenes" + q).body);
  ASSERT_GT(scenes.array.size(), 3u);
  const std::string id = scenes.array[3].object.at("id").string;
  const std::string file = root + "/analysis/scene/" + id + "/scene.json";
  const std::string detail = "/dashboard/detail" + q + "&section=scenes&id=" + id;
  auto title = [&](const std::string& prefix) {
    JsonValue d = decoded(daemon.Do("GET", prefix + detail).body);
    JsonValue answer = prefix == "/api/v1" ? d.object["data"] : d;
    return answer.object["item"].object["analysis_title"].string;
  };
  auto listed = [&] {
    return decoded(daemon.Do("GET", "/api/dashboard/scenes" + q).body).array[3].object["analysis_title"].string;
  };
  for (const char* t : {"", "Arrival", "Departure", ""}) {
    SCOPED_TRACE(t);
    if (*t != '\0') {
      writeOutside(file, std::string(R"({"title":")") + t + R"("})");
    } else {
      std::remove(file.c_str());
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(listed(), t);
      EXPECT_EQ(title("/api"), t);
      EXPECT_EQ(title("/api/v1"), t) << "the versioned answer is kept apart";
    }
  }
  EXPECT_EQ(daemon.Stop(), 0);
}

// Every entry under dir, relative to it, sorted.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A restore rewrites the package under its exclusive story lock, and Git
// removes info.json before it writes the new one: a read that comes then
// waits for the writer and answers from the whole package.
TEST_F(DashboardDaemonTest, AReadBesideAWriterThatRemovedInfoJsonWaitsForItAndAnswers) {
  const std::string scenes = "/api/dashboard/scenes" + q;
  const server::Reply before = daemon.Do("GET", scenes);
  ASSERT_EQ(before.status, 200) << before.body;
  const std::string lock_file = tolq::StoryLockPath(root);

  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(10)));
  auto writer = tolq::AcquireStoryLock(ctx, root, tolq::StoryLockMode::kExclusive);
  cancel();
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  std::vector<std::string> moved;  // the package's info files, put aside as the writer does
  for (const char* name : {"info.json", "manifest.json"}) {
    if (!std::filesystem::exists(root + "/" + name)) continue;
    std::filesystem::rename(root + "/" + name, dir.path() + "/" + name);
    moved.push_back(name);
  }
  ASSERT_FALSE(moved.empty());

  const int open_before = base::DescriptorsOpenOn(daemon.pid(), lock_file);
  std::future<server::Reply> read = std::async(std::launch::async, [&] { return daemon.Do("GET", scenes); });
  // The read opens the lock file once it has found the package incomplete;
  // it is then waiting, and has not answered.
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
  while (base::DescriptorsOpenOn(daemon.pid(), lock_file) <= open_before && std::chrono::steady_clock::now() < until &&
         read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  ASSERT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "answered while the writer held the lock: " << read.get().body;
  EXPECT_GT(base::DescriptorsOpenOn(daemon.pid(), lock_file), open_before) << "the read never waited on the story lock";

  for (const std::string& name : moved) std::filesystem::rename(dir.path() + "/" + name, root + "/" + name);
  (*writer)->Release();
  ASSERT_EQ(read.wait_for(base::ScaledBound(std::chrono::seconds(20))), std::future_status::ready)
      << "the read outlived the writer";
  const server::Reply after = read.get();
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.body, before.body);
  EXPECT_EQ(daemon.Stop(), 0);
}

// A folder that is no package is refused at once, whatever another
// package's writer holds, and nothing is made in it; one that has a story
// lock file but stays incomplete once the lock is free is refused too.
TEST_F(DashboardDaemonTest, AFolderThatIsNoPackageIsRefusedWithoutAWaitAndKeepsNothing) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(10)));
  auto writer = tolq::AcquireStoryLock(ctx, root, tolq::StoryLockMode::kExclusive);
  cancel();
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  const std::string bare = dir.path() + "/bare";
  std::filesystem::create_directories(bare + "/story");
  const std::string stripped = dir.path() + "/stripped";  // a package whose info files are gone
  std::filesystem::create_directories(stripped + "/story");
  std::filesystem::create_directories(stripped + "/history");
  writeOutside(tolq::StoryLockPath(stripped), "");

  for (const std::string& folder : {bare, stripped}) {
    SCOPED_TRACE(folder);
    const std::vector<std::string> laid_out = entries(folder);
    const server::Reply r = daemon.Do("GET", "/api/dashboard/scenes?projectPath=" + custody::QueryEscape(folder));
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.body,
              R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + folder + "\"}}\n");
    EXPECT_EQ(entries(folder), laid_out);
  }
  (*writer)->Release();
  EXPECT_EQ(daemon.Stop(), 0);
}

// A read of a folder that is no package but has a story lock file, which
// another process holds exclusively, waits for that writer (the folder may
// be a package it is rewriting). The daemon asked to stop then ends the
// wait at once: its server meets no request still running at its
// shutdown deadline, and the read is answered with the folder's refusal.
TEST_F(DashboardDaemonTest, AStopEndsAReadsWaitForTheWriterOfAFolderThatIsNoPackage) {
  const std::string stripped = dir.path() + "/stripped";
  std::filesystem::create_directories(stripped + "/story");
  writeOutside(tolq::StoryLockPath(stripped), "");
  const std::string lock_file = tolq::StoryLockPath(stripped);
  base::HeldLock writer(lock_file, base::ScaledBound(std::chrono::seconds(60)));
  ASSERT_TRUE(writer.held());

  std::future<server::Reply> read = std::async(std::launch::async, [&] {
    return daemon.Do("GET", "/api/dashboard/scenes?projectPath=" + custody::QueryEscape(stripped));
  });
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
  while (base::DescriptorsOpenOn(daemon.pid(), lock_file) == 0 && std::chrono::steady_clock::now() < until &&
         read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  ASSERT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "answered while the writer held the lock: " << read.get().body;
  ASSERT_GT(base::DescriptorsOpenOn(daemon.pid(), lock_file), 0) << "the read never waited on the story lock";

  EXPECT_EQ(daemon.Stop(std::chrono::seconds(5)), 0);
  EXPECT_THAT(daemon.Stderr(), Not(HasSubstr("server shutdown error")));
  const server::Reply r = read.get();
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.body,
            R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + stripped + "\"}}\n");
}

}  // namespace
}  // namespace zarnud::api
