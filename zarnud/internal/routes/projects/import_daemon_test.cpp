// Imports through the running daemon and the built tool, from a fresh home
// folder that has no projects folder yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::map<std::string, jsonx::RawValue> members(const std::string& body) {
  std::map<std::string, jsonx::RawValue> m;
  EXPECT_FALSE(jsonx::Unmarshal(body, &m)) << body;
  return m;
}

std::string str(const jsonx::RawValue& v) {
  std::string s;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &s)) << v.text;
  return s;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(ImportDaemonTest, ImportsTheSampleAsAJobAndSynchronously) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string home = d.home();
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string body = R"({"file_path":")" + sample + R"("})";
  const std::string target = home + "/zarnu/projects/the-kestrel-frequency.tolq";
  ASSERT_FALSE(exists(home + "/zarnu"));

  server::Reply started = d.Do("POST", "/api/import/start", body);
  ASSERT_EQ(started.status, 202) << started.body;
  std::map<std::string, jsonx::RawValue> admitted = members(started.body);
  EXPECT_EQ(str(admitted["project_path"]), target);
  EXPECT_THAT(str(admitted["trace_id"]), MatchesRegex("zarnud-[0-9]{13}-[0-9a-f]{12}"));
  const std::string id = str(admitted["job_id"]);

  std::map<std::string, jsonx::RawValue> job;
  for (int i = 0; i < 1200; i++) {
    job = members(d.Do("GET", "/api/jobs/" + id).body);
    std::string status = str(job["status"]);
    if (status != "queued" && status != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(str(job["status"]), "completed") << job["error"].text << d.Stderr();
  EXPECT_EQ(job["exitCode"].text, "0");
  std::map<std::string, jsonx::RawValue> row = members(job["result"].text);
  EXPECT_EQ(row["scene_count"].text, "26");
  EXPECT_EQ(row["character_count"].text, "11");
  EXPECT_EQ(row["location_count"].text, "14");
  EXPECT_EQ(row["parsed"].text, "true");
  EXPECT_EQ(str(row["package_stage"]), "parsed");
  EXPECT_EQ(row["needs_migration"].text, "false");
  EXPECT_EQ(str(row["title"]), "THE KESTREL FREQUENCY");
  // The job opened the project: listed first, and claimed by this machine.
  std::string state = base::ReadFile(home + "/.zarnu/state.json").value();
  EXPECT_THAT(state, HasSubstr("\"recents\": [\n    {\n      \"path\": \"" + target + "\""));
  EXPECT_TRUE(exists(target + "/editing.json"));

  for (const std::string& again : {body, R"({"file_path":")" + sample + R"(","overwrite":true})"}) {
    server::Reply taken = d.Do("POST", "/api/import/start", again);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body,
              R"({"error":{"code":"PROJECT_EXISTS","message":"target directory already exists: )" + target + "\"}}\n");
  }
  server::Reply sync = d.Do("POST", "/api/import/start/", body);
  EXPECT_EQ(sync.status, 500);
  EXPECT_THAT(sync.body, HasSubstr(R"("code":"IMPORT_FAILED")"));
  EXPECT_THAT(sync.body, HasSubstr("(use overwrite: true)"));
  server::Reply reimported =
      d.Do("POST", "/api/import/start/", R"({"file_path":")" + sample + R"(","overwrite":true})");
  EXPECT_EQ(reimported.status, 201) << reimported.body;
  EXPECT_THAT(reimported.body, HasSubstr(R"("title":"THE KESTREL FREQUENCY","path":")" + target + "\""));

  // The claim goes at shutdown.
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_FALSE(exists(target + "/editing.json"));
}

TEST(ImportDaemonTest, ANulInAnyImportFieldIsRefusedBeforeAnythingIsMade) {
  daemontest::Daemon d;
  std::filesystem::create_directories(d.zarnu_dir());
  std::ofstream(d.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  ASSERT_TRUE(d.Start());
  const std::string home = d.home();
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string nul = "\\u0000";  // the JSON escape of a NUL byte
  const std::string content = R"(,"file_content_base64":"SU5ULiBST09NIC0gREFZCgpBIHJvb20uCg==")";
  struct Case {
    std::string route;
    std::string body;
    std::string field;
  } cases[] = {
      {"/api/import/start", R"({"file_path":")" + sample + nul + R"(.x"})", "file_path"},
      {"/api/import/start", R"({"file_path":")" + sample + R"(","title":"a)" + nul + R"(b"})", "title"},
      {"/api/import/start", R"({"file_path":")" + sample + R"(","target_path":")" + home + "/t" + nul + R"(x"})",
       "target_path"},
      {"/api/import/start/", R"({"file_path":")" + sample + nul + R"(.x"})", "file_path"},
      {"/api/import/start/", R"({"file_path":")" + sample + R"(","title":"b)" + nul + R"(c"})", "title"},
      {"/api/import/start/", R"({"file_path":")" + sample + R"(","target_path":")" + home + "/t" + nul + R"(x"})",
       "target_path"},
      {"/api/import/upload", R"({"file_name":"a)" + nul + R"(.fountain")" + content + "}", "file_name"},
      {"/api/import/upload", R"({"file_name":"a.fountain","title":"u)" + nul + R"(v")" + content + "}", "title"},
      {"/api/projects/import",
       R"({"file_name":"a.fountain","target_path":")" + home + "/u" + nul + R"(v")" + content + "}", "target_path"},
      {"/api/import/clone", R"({"repo_url":")" + home + "/r" + nul + R"(.git","target_path":")" + home + R"(/c"})",
       "repo_url"},
      {"/api/projects/import-git", R"({"repo_url":")" + home + R"(/r.git","title":"c)" + nul + R"(d"})", "title"},
      {"/api/import/clone", R"({"repo_url":")" + home + R"(/r.git","target_path":")" + home + "/c" + nul + R"(e"})",
       "target_path"},
      {"/api/import/collision", R"({"title":"x)" + nul + R"(y"})", "title"},
      {"/api/import/resolve-path", R"({"title":"x)" + nul + R"(y"})", "title"},
      {"/api/import/validate-file", R"({"file_path":")" + sample + nul + R"(zz"})", "file_path"},
  };
  for (const Case& c : cases) {
    server::Reply r = d.Do("POST", c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.field << ": " << r.body;
    EXPECT_EQ(r.body,
              R"({"error":{"code":"INVALID_REQUEST","message":")" + c.field + " must not contain a NUL byte\"}}\n")
        << c.route;
  }
  // No job was admitted and nothing was made beside what the daemon keeps.
  EXPECT_EQ(d.Do("GET", "/api/jobs").body, "[]\n");
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(home)) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{".zarnu"});
}

}  // namespace
}  // namespace zarnud::cmd
