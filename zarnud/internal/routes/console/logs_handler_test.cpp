#include "zarnud/internal/routes/console/logs_handler.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/recording_writer_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sets the file's modification time (links followed).
void setTime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class LogsTest : public ::testing::Test {
 protected:
  LogsTest() {
    std::string log =
        R"({"ts":"2026-12-28T09:00:00Z","level":"info","component":"zarnud","msg":"Started","job_id":"J1"})"
        "\n\n   \n"
        "2026/12/28 09:00:01 WRN disk WRN INF both markers\n"
        "no marker at all\n";
    for (int i = 0; i < 100; i++) log += base::Sprintf("2026/12/28 09:01:%02d ERR failure %d\n", i % 60, i);
    writeFile(dir_.path() + "/zarnud.log", log);
    log_size_ = log.size();
    setTime(dir_.path() + "/zarnud.log", 1'798'448'400);  // 2026-12-28T09:00:00Z
    writeFile(dir_.path() + "/elsewhere.log", "tui line\n");
    EXPECT_EQ(symlink((dir_.path() + "/elsewhere.log").c_str(), (dir_.path() + "/zarnu-tui.log").c_str()), 0);
    setTime(dir_.path() + "/elsewhere.log", 1'798'448'461);
  }

  base::ScopedTempDir dir_;
  size_t log_size_ = 0;
  TestServer srv_{{{"/api/logs", LogsHandler(dir_.path())}, {"/api/logs/", LogsHandler(dir_.path())}}};
};

TEST_F(LogsTest, ListsTheKnownFilesThatExist) {
  writeFile(dir_.path() + "/other.log", "not served\n");
  EXPECT_EQ(srv_.Do("GET", "/api/logs").body,
            R"({"ok":true,"files":[{"name":"zarnud.log","size":)" + std::to_string(log_size_) +
                R"(,"modifiedAt":"2026-12-28T09:00:00Z"},)"
                R"({"name":"zarnu-tui.log","size":9,"modifiedAt":"2026-12-28T09:01:01Z"}]})"
                "\n");
  ExpectExchanges(
      srv_, {
                {"POST", "/api/logs", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
                {"GET", "/api/logs/other.log", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown log file"}})"},
                {"GET", "/api/logs/zarnu-machine.log", 404,
                 R"({"error":{"code":"NOT_FOUND","message":"log file not found"}})"},
                {"GET", "/api/logs/zarnu-tui.log", 200,
                 R"({"ok":true,"entries":[{"ts":"","level":"info","component":"","msg":"tui line"}],)"
                 R"("total":1,"file":"zarnu-tui.log"})"},
            });
}

TEST_F(LogsTest, ANameWithAFolderPartOrADotDotIsUnknown) {
  for (const char* rest : {"zarnud.log/", "old/zarnud.log", "../zarnud.log", "./zarnud.log", "zarnud.log/.."}) {
    RecordingWriter w;
    server::Request r;
    r.method = "GET";
    r.path = std::string("/api/logs/") + rest;
    LogsHandler(dir_.path())(w, r);
    EXPECT_EQ(w.status, 404) << rest;
    EXPECT_EQ(w.body, R"({"error":{"code":"NOT_FOUND","message":"unknown log file"}})"
                      "\n")
        << rest;
  }
}

TEST_F(LogsTest, ReadsFiltersAndPages) {
  struct Case {
    const char* query;
    std::vector<std::string> msgs;
  };
  const Case cases[] = {
      {"?limit=3", {"Started", "both markers", "no marker at all"}},
      {"?level=error&tail=true&limit=10&offset=50",
       {"failure 90", "failure 91", "failure 92", "failure 93", "failure 94", "failure 95", "failure 96", "failure 97",
        "failure 98", "failure 99"}},
      {"?level=error&offset=98", {"failure 98", "failure 99"}},
      {"?level=error&offset=-4&limit=x&search=FAILURE%205",
       {"failure 5", "failure 50", "failure 51", "failure 52", "failure 53", "failure 54", "failure 55", "failure 56",
        "failure 57", "failure 58", "failure 59"}},
      {"?level=error&offset=100", {}},
      {"?level=warn", {}},
      {"?search=started&tail=yes&offset=0", {"Started"}},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do("GET", std::string("/api/logs/zarnud.log") + c.query);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    std::string msgs;
    for (const std::string& m : c.msgs) msgs += (msgs.empty() ? "" : ",") + std::string("\"") + m + "\"";
    EXPECT_THAT(r.body, HasSubstr(R"(,"total":103,"file":"zarnud.log"})")) << c.query;
    size_t count = 0;
    for (size_t at = r.body.find("\"msg\":"); at != std::string::npos; at = r.body.find("\"msg\":", at + 1)) count++;
    EXPECT_EQ(count, c.msgs.size()) << c.query << ": " << r.body;
    for (const std::string& m : c.msgs) EXPECT_THAT(r.body, HasSubstr("\"msg\":\"" + m + "\"")) << c.query;
  }
  server::Reply first = srv_.Do("GET", "/api/logs/zarnud.log?limit=2");
  EXPECT_EQ(first.body,
            R"({"ok":true,"entries":[{"ts":"2026-12-28T09:00:00Z","level":"info","component":"zarnud","msg":"Started",)"
            R"("job_id":"J1"},{"ts":"2026/12/28 09:00:01 WRN disk WRN","level":"info","component":"",)"
            R"("msg":"both markers"}],"total":103,"file":"zarnud.log"})"
            "\n");
}

TEST_F(LogsTest, ALineOverTheBoundFailsTheRead) {
  writeFile(dir_.path() + "/zarnud-console.log", "short\n" + std::string(70 * 1024, 'x') + "\nafter\n");
  server::Reply r = srv_.Do("GET", "/api/logs/zarnud-console.log");
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, StartsWith(R"({"error":{"code":"READ_ERROR","message":")"));
}

}  // namespace
}  // namespace zarnud::api
