// The project list, its stream and the story activity through the running
// daemon and the built tool; and a shutdown with streams open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string kSample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";

std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

// curl -N on a stream of the daemon, keeping every line it prints.
class Curl {
 public:
  Curl(const daemontest::Daemon& d, const std::string& path) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    std::string url = "http://127.0.0.1:" + std::to_string(d.port()) + path;
    std::string auth = "Authorization: Bearer " + d.token();
    thread_ = std::thread([this, ctx = ctx, url, auth] {
      base::ChildSpec spec;
      spec.argv = {"curl", "-N", "-s", "--noproxy", "*", "-H", auth, url};
      spec.on_stdout_line = [this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.emplace_back(line);
      };
      base::ChildRun run;
      (void)base::RunChild(ctx, spec, &run);
      ended_ = true;
    });
  }
  ~Curl() {
    cancel_();
    thread_.join();
  }
  // Waits until a line holding text comes after the first `after` lines;
  // answers its index, or -1.
  int waitFor(const std::string& text, size_t after = 0, std::chrono::seconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = after; i < lines_.size(); i++) {
          if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string line(int i) {
    std::lock_guard<std::mutex> lock(mu_);
    return i >= 0 && static_cast<size_t>(i) < lines_.size() ? lines_[i] : "";
  }
  bool ended() const { return ended_; }

 private:
  base::CancelFunc cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::atomic<bool> ended_{false};
};

std::string importInto(daemontest::Daemon& d, const std::string& target, const std::string& extra = "") {
  server::Reply r = d.Do("POST", "/api/import/start/",
                         R"({"file_path":)" + js(kSample) + R"(,"target_path":)" + js(target) + extra + "}");
  EXPECT_EQ(r.status, 201) << r.body;
  return r.body;
}

TEST(ProjectsDaemonTest, ListStreamAndActivity) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string p = d.home() + "/films/p.tolq", q = d.home() + "/films/q.tolq";
  importInto(d, p);
  Curl stream(d, "/api/projects/events");
  int first = stream.waitFor("data: ");
  ASSERT_GE(first, 0);
  EXPECT_EQ(stream.line(first - 1), "event: projects");
  std::string listed = d.Do("GET", "/api/projects").body;
  EXPECT_EQ(stream.line(first).substr(6) + "\n", listed);
  EXPECT_EQ(d.Do("GET", "/api/projects/").body, listed);

  // Q imported and opened in other requests: the stream sends Q first.
  importInto(d, q);
  int next = stream.waitFor("data: [{\"id\":", first + 1);
  ASSERT_GE(next, 0);
  EXPECT_THAT(stream.line(next), HasSubstr(R"("path":)" + js(q)));
  EXPECT_LT(stream.line(next).find(js(q)), stream.line(next).find(js(p)));

  // The story activity of P: its one import by the tool.
  server::Reply page = d.Do("GET", "/api/projects/tolq-events?path=" + custody::QueryEscape(p));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, StartsWith(R"({"ok":true,"activity":[{"seq":1,"changeId":"change_)"));
  EXPECT_THAT(page.body, HasSubstr(R"(,"kind":"import","actor":"zarnu-tools",)"));
  EXPECT_THAT(page.body, ::testing::EndsWith(R"(],"total":1,"limit":200,"offset":0,"has_more":false})"
                                             "\n"));
  // The tool has no migration yet; the status works.
  EXPECT_EQ(d.Do("GET", "/api/projects/migration-status?projectPath=" + custody::QueryEscape(p)).body,
            R"({"needs_migration":false})"
            "\n");
  server::Reply migrate = d.Do("POST", "/api/projects/migrate?projectPath=" + custody::QueryEscape(p));
  EXPECT_EQ(migrate.status, 500);
  EXPECT_THAT(migrate.body, HasSubstr(R"("code":"MIGRATION_FAILED")"));
  EXPECT_THAT(migrate.body, HasSubstr("unknown parser command: migrate"));
}

// Whether done() holds within bound, asking every 10 ms.
bool within(std::chrono::milliseconds bound, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A zarnu-tools in dir that runs the built one; while dir/hold exists, a
// parse first creates dir/parsing and waits for dir/go (two minutes at
// most, so that no wrapper outlives a test that failed).
void writeHoldingTool(const std::string& dir) {
  const std::string tool = dir + "/zarnu-tools";
  std::ofstream(tool) << "#!/bin/sh\n"
                         "if [ \"$1 $2\" = 'parser parse' ] && [ -e '"
                      << dir << "/hold' ]; then\n  : > '" << dir << "/parsing'\n  i=0\n  while [ ! -e '" << dir
                      << "/go' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\nfi\nexec '"
                      << daemontest::Daemon::ToolsBinary() << "' \"$@\"\n";
  EXPECT_EQ(chmod(tool.c_str(), 0755), 0);
}

TEST(ProjectsDaemonTest, StreamsEndAtOnceAtShutdown) {
  base::ScopedTempDir bin;
  ASSERT_NO_FATAL_FAILURE(writeHoldingTool(bin.path()));
  daemontest::DaemonOptions o;
  o.env = {"PATH=" + bin.path() + ":/usr/bin:/bin"};
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  const std::string p = d.home() + "/films/p.tolq";
  importInto(d, p);
  Curl projects(d, "/api/projects/events");
  Curl events(d, "/api/events");
  ASSERT_GE(projects.waitFor("event: projects"), 0);
  ASSERT_GE(events.waitFor(": connected"), 0);
  // A slow request: the tool parses the sample again, held until the test
  // lets it go, so it is surely running when the daemon is asked to stop.
  std::ofstream(bin.path() + "/hold") << "";
  server::Reply slow;
  std::atomic<bool> answered{false};
  std::thread slow_client([&] {
    slow = d.Do("POST", "/api/import/start/",
                R"({"file_path":)" + js(kSample) + R"(,"target_path":)" + js(p) + R"(,"overwrite":true})");
    answered = true;
  });
  EXPECT_TRUE(within(base::ScaledBound(20s), [&] { return exists(bin.path() + "/parsing"); }))
      << "the import never ran the tool";
  auto start = std::chrono::steady_clock::now();
  int stopped = -1;
  std::thread stopper([&] { stopped = d.Stop(); });
  // Both streams end at once, while the import still runs.
  EXPECT_TRUE(within(base::ScaledBound(8s), [&] { return projects.ended() && events.ended(); }))
      << "projects stream ended: " << projects.ended() << ", events stream ended: " << events.ended();
  EXPECT_FALSE(answered);
  std::ofstream(bin.path() + "/go") << "";
  stopper.join();
  auto took = std::chrono::steady_clock::now() - start;
  slow_client.join();
  EXPECT_EQ(stopped, 0) << d.Stderr();
  EXPECT_EQ(slow.status, 201) << slow.body;
  EXPECT_LT(took, base::ScaledBound(8s));
}

}  // namespace
}  // namespace zarnud::cmd
