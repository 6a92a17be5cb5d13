// Imports through the running daemon and the built tool, from a fresh home
// folder that has no projects folder yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keeps each value as its raw JSON text, so numbers and booleans are compared as written ("26",
// "true"), while strings need str to lose their quotes. A nested object can be passed in again by
// its text.
std::map<std::string, jsonx::RawValue> members(const std::string& body) {
  std::map<std::string, jsonx::RawValue> m;
  EXPECT_FALSE(jsonx::Unmarshal(body, &m)) << body;
  return m;
}

// Fails the test when the value is not a JSON string. That includes a missing member, since
// indexing the map with an unknown key yields an empty value.
std::string str(const jsonx::RawValue& v) {
  std::string s;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &s)) << v.text;
  return s;
}

// F_OK asks only whether the path is there, so it serves for files and folders alike.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The order matters: the job import needs the target to be absent, the refusals need it present,
// and the last import replaces it.
TEST(ImportDaemonTest, ImportsTheSampleAsAJobAndSynchronously) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string home = d.home();
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string body = R"({"file_path":")" + sample + R"("})";
  const std::string target = home + "/zarnu/projects/the-kestrel-frequency.tolq";
  // Guards the starting point: the import has to create the projects folder by itself.
  ASSERT_FALSE(exists(home + "/zarnu"));

  server::Reply started = d.Do("POST", "/api/import/start", body);
  // 202 says only that the job was admitted. The target path is known already, but the outcome has
  // to be fetched by job id.
  ASSERT_EQ(started.status, 202) << started.body;
  std::map<std::string, jsonx::RawValue> admitted = members(started.body);
  EXPECT_EQ(str(admitted["project_path"]), target);
  EXPECT_THAT(str(admitted["trace_id"]), MatchesRegex("zarnud-[0-9]{13}-[0-9a-f]{12}"));
  const std::string id = str(admitted["job_id"]);

  std::map<std::string, jsonx::RawValue> job;
  // Polls up to 1200 times with 100 ms between, so it waits about two minutes at most. Any status
  // other than queued or running ends the loop, failures included, and the assertion after it
  // tells them apart.
  for (int i = 0; i < 1200; i++) {
    job = members(d.Do("GET", "/api/jobs/" + id).body);
    std::string status = str(job["status"]);
    if (status != "queued" && status != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(str(job["status"]), "completed") << job["error"].text << d.Stderr();
  EXPECT_EQ(job["exitCode"].text, "0");
  // The job's result is an object of its own, so its raw text goes through members a second time.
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
  // The match runs unbroken from the opening bracket to the path, so it holds only if this project
  // is the first entry.
  EXPECT_THAT(state, HasSubstr("\"recents\": [\n    {\n      \"path\": \"" + target + "\""));
  EXPECT_TRUE(exists(target + "/editing.json"));

  // Without the trailing slash an existing target is refused before any job starts, and asking to
  // overwrite changes nothing.
  for (const std::string& again : {body, R"({"file_path":")" + sample + R"(","overwrite":true})"}) {
    server::Reply taken = d.Do("POST", "/api/import/start", again);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body,
              R"({"error":{"code":"PROJECT_EXISTS","message":"target directory already exists: )" + target + "\"}}\n");
  }
  // The path with the trailing slash runs the import within the request. The same clash then comes
  // back as a failed import whose message points to overwrite, and here that option does work.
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

}  // namespace
}  // namespace zarnud::cmd
