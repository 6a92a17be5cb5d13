// The daemon's log file and the logs endpoint through the running daemon:
// no request, however long or odd its path or the value it echoes, writes a
// line that the reader refuses, and none splits or forges a line of the
// error stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/fileio.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/logging/logging.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The length of the longest line of text, and how many lines hold needle.
struct Lines {
  size_t longest = 0;
  int holding = 0;
};

Lines linesOf(const std::string& text, const std::string& needle) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.longest = std::max(out.longest, line.size());
    if (line.find(needle) != std::string::npos) out.holding++;
  }
  return out;
}

TEST(LogViewDaemonTest, LongAndEscapedRequestsKeepTheLogReadable) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string base = "http://127.0.0.1:" + std::to_string(d.port());

  // An unauthenticated path of 20,000 escaped control bytes, each six bytes
  // once encoded in the log's JSON.
  std::string controls;
  for (int i = 0; i < 20000; i++) controls += "%01";
  server::FetchArgs unauthenticated;
  unauthenticated.url = base + "/api/" + controls;
  EXPECT_EQ(server::Fetch(unauthenticated).status, 401);
  // An authorised refusal whose message echoes a 70,000-character value.
  server::Reply job = d.Do("POST", "/api/jobs", R"({"type":")" + std::string(70000, 'x') + R"("})");
  EXPECT_EQ(job.status, 400) << job.body.substr(0, 200);
  // A decoded CR LF followed by what would look like a line of its own.
  EXPECT_EQ(d.Do("GET", "/api/x%0d%0a2026/01/01%2000:00:00%20FORGED%20GET%20/api/keys%20200").status, 404);

  for (int run = 0; run < 2; run++) {
    server::Reply logs = d.Do("GET", "/api/logs/zarnud.log?tail=true");
    ASSERT_EQ(logs.status, 200) << "run " << run << ": " << logs.body.substr(0, 300);
    EXPECT_THAT(logs.body, HasSubstr(R"("msg":"GET /api/)"));
    EXPECT_THAT(logs.body, HasSubstr(logging::kLogCutMark));
    if (run == 0) {
      // The error stream kept the CR LF as escapes on the request's one line.
      Lines err = linesOf(d.Stderr(), "FORGED");
      EXPECT_EQ(err.holding, 1) << d.Stderr();
      EXPECT_THAT(d.Stderr(), HasSubstr(" GET /api/x\\r\\n2026/01/01 00:00:00 FORGED GET /api/keys 200 404 "));
      EXPECT_EQ(linesOf(d.Stderr(), "\n2026/01/01 00:00:00 FORGED").holding, 0);
      ASSERT_EQ(d.Stop(), 0);
      ASSERT_TRUE(d.Start());
    }
  }

  // Every line of the file stays well under the reader's 64 KiB.
  base::Result<std::string> file = base::ReadFile(d.zarnu_dir() + "/logs/zarnud.log");
  ASSERT_TRUE(file.ok());
  Lines all = linesOf(*file, "\"msg\":\"POST /api/jobs 400 ");
  EXPECT_LE(all.longest, 16384u);
  EXPECT_EQ(all.holding, 1);
  EXPECT_EQ(linesOf(*file, "FORGED").holding, 1);
  EXPECT_THAT(*file, HasSubstr("\\r\\n2026/01/01 00:00:00 FORGED"));
}

}  // namespace
}  // namespace zarnud::cmd
