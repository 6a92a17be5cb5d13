// The dashboard's reads through the built daemon over the sample imported
// by the built zarnu-tools: many readers at once get one answer, and a
// commit the tool makes while the daemon runs is seen by the next read.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/child.h"
#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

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

TEST(DashboardDaemonTest, ReadersShareOneAnswerAndSeeTheToolsNextCommit) {
  tolqdatatest::BindTypes();
  base::ScopedTempDir dir;
  base::Result<std::string> root = tolqdatatest::ImportSample(dir.path());
  ASSERT_TRUE(root.ok()) << root.error().message();
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start());
  const std::string q = "?projectPath=" + custody::QueryEscape(*root);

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
               R"({"name":"Gus Mallory"})",       "--tolq", *root};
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

}  // namespace
}  // namespace zarnud::api
