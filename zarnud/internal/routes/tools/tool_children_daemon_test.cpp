// A tool run that the daemon stops takes the tool's own children with it:
// with a stand-in for git on the daemon's PATH that records its pid and its
// parent's (the tool's) and hangs, an alternatives comparison over a small
// package is stopped because its client went away, because its
// no-progress window passed and because the daemon shut down, and neither
// the tool nor its Git run is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/server_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::StartsWith;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A comparison the daemon runs: the request's connection (closed to go
// away) and the pids the stand-in for git wrote, its own and the tool's.
struct Comparison {
  int fd = -1;
  pid_t git = 0;
  pid_t tool = 0;
};

class ToolChildrenDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    package_ = std::make_unique<tolqdatatest::StoryPackage>();
    ASSERT_FALSE(package_->imported()) << package_->imported().message();
    bin_ = dir_.path() + "/bin";
    pids_ = dir_.path() + "/pids";
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
  }

  // The stand-in for git: it hangs for zarnu-tools (ignoring SIGTERM,
  // SIGINT and SIGHUP when asked) and is the real git for anyone else.
  void writeGit(bool ignores_stop) {
    ::unlink(pids_.c_str());
    tolq::gittest::Hanging how;
    how.ignore_stop = ignores_stop;
    how.parent_name = "zarnu-tools";
    how.otherwise = "/usr/bin/git";
    tolq::gittest::writeHangingScript(bin_ + "/git", pids_, how);
  }
  // The stand-in first, then the built tool's folder, as the daemon's PATH.
  std::string path() const { return bin_ + ":" + folderOf(daemontest::Daemon::ToolsBinary()) + ":/usr/bin:/bin"; }
  daemontest::DaemonOptions options() const {
    daemontest::DaemonOptions o;
    o.env = {"PATH=" + path()};
    return o;
  }

  // Sends the comparison on a connection of its own and waits (boundedly)
  // until its Git run hangs.
  Comparison compare(const daemontest::Daemon& d) const {
    Comparison c;
    c.fd = server::DialTCP(d.port());
    EXPECT_GE(c.fd, 0);
    EXPECT_TRUE(server::SendAll(
        c.fd, "GET /api/story/alternatives/compare?projectPath=" + custody::QueryEscape(package_->root()) +
                  "&name=x HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + d.token() + "\r\n\r\n"));
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(1));
         !tolq::gittest::exists(pids_) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::tie(c.git, c.tool) = tolq::gittest::readPids(pids_);
    EXPECT_GT(c.git, 0) << d.Stderr();
    EXPECT_GT(c.tool, 0);
    return c;
  }

  std::unique_ptr<tolqdatatest::StoryPackage> package_;
  base::ScopedTempDir dir_;
  std::string bin_, pids_;
};

TEST_F(ToolChildrenDaemonTest, AClientThatGoesAwayStopsTheToolAndItsGitRun) {
  for (bool ignores_stop : {false, true}) {
    SCOPED_TRACE(ignores_stop ? "git ignores SIGTERM" : "git ends on SIGTERM");
    writeGit(ignores_stop);
    daemontest::Daemon d(options());
    ASSERT_TRUE(d.Start());
    Comparison c = compare(d);
    ASSERT_GT(c.git, 0);
    ::close(c.fd);
    EXPECT_TRUE(base::ProcessGone(c.tool));
    EXPECT_TRUE(base::ProcessGone(c.git));
  }
}

TEST_F(ToolChildrenDaemonTest, ShutdownStopsTheToolAndItsGitRun) {
  writeGit(true);
  daemontest::Daemon d(options());
  ASSERT_TRUE(d.Start());
  Comparison c = compare(d);
  ASSERT_GT(c.git, 0);
  // The request still waits when the daemon is told to stop: once the
  // shutdown's time for requests is over, the tool run is stopped.
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
  EXPECT_TRUE(base::ProcessGone(c.tool));
  EXPECT_TRUE(base::ProcessGone(c.git));
  ::close(c.fd);
}

// The daemon's query runner, in this process, with a no-progress window
// short enough for a test; the tool writes nothing while its Git run hangs.
TEST_F(ToolChildrenDaemonTest, TheNoProgressWindowStopsTheToolAndItsGitRun) {
  writeGit(true);
  childenv::InstalledStore store;
  childenv::ScopedEnv env;
  env.Set("PATH", path());
  query::Runner runner(daemontest::Daemon::ToolsBinary());
  runner.SetCustodyStorePath(store.path());
  runner.SetTimeout(std::chrono::seconds(4));
  base::Result<std::string> out = runner.TOLQAlternativeCompare(base::Background(), package_->root(), "x");
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), StartsWith("query stopped: no progress for 4s"));
  auto [git, tool] = tolq::gittest::readPids(pids_);
  ASSERT_GT(git, 0);
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(base::ProcessGone(tool));
  EXPECT_TRUE(base::ProcessGone(git));
}

}  // namespace
}  // namespace zarnud::api
