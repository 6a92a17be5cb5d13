// The built daemon, started as a child with a temporary home and its own
// paths, driven over HTTP and stopped by signals.
#include "zarnud/cmd/zarnud/entry.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/cmd/zarnud/augment_path.h"
#include "zarnud/cmd/zarnud/routes.h"
#include "zarnud/cmd/zarnud/stdlog.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/localservices/ports_testing.h"
#include "zarnud/internal/runtime/runtime.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Absent, or a zombie that nobody reaps (an orphan's parent is gone).
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return true;
  size_t close = stat->rfind(')');
  return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
}

// A process that leads a group of its own and listens on the loopback
// port until it is killed (ten minutes at most); its pid, or -1.
pid_t listenerLeftBehind(int port) {
  const std::string script =
      "import socket, sys, time\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
      "s.listen()\n"
      "time.sleep(600)\n";
  const std::string number = std::to_string(port);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), number.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// The built daemon's children over one harness: a HOME, the runtime file,
// the lock and the socket path they share. Without the tool on PATH and
// without provider definitions unless a test names a custody store.
class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : d_(options()) {}
  void SetUp() override {
    home_ = d_.home();
    runtime_ = d_.runtime_path();
    lock_ = d_.lock_path();
    socket_ = d_.dir() + "/sock/zarnud.sock";
  }

  static daemontest::DaemonOptions options() {
    daemontest::DaemonOptions o;
    o.install_definitions = false;
    o.env = {"PATH=/usr/bin:/bin"};
    return o;
  }

  daemontest::Child spawn(std::vector<std::string> args) {
    std::vector<std::string> env = {"ZARNUD_SOCKET_PATH=" + socket_};
    if (!custody_.empty()) env.push_back("ZARNU_CUSTODY_PATH=" + custody_);
    return d_.Spawn(std::move(args), env);
  }

  // The exit status, waiting at most timeout; -1 when it did not end.
  int waitExit(const daemontest::Child& c, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return daemontest::Daemon::WaitExit(c, timeout);
  }

  // Waits until the runtime file names the child.
  runtime::Runtime waitServing(const daemontest::Child& c) {
    auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < deadline) {
      base::Result<runtime::Runtime> rt = runtime::ReadRuntimeFile(runtime_);
      if (rt.ok() && rt->pid == c.pid) return *rt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "daemon did not start: " << text(c.err);
    return {};
  }

  std::string text(const std::string& path) {
    base::Result<std::string> t = base::ReadFile(path);
    return t.ok() ? *t : "";
  }
  bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  daemontest::Daemon d_;
  std::string home_, runtime_, lock_, socket_, custody_;
};

TEST_F(DaemonTest, LaunchctlSubcommandStartsNoDaemon) {
  daemontest::Child none = spawn({"launchctl"});
  EXPECT_EQ(waitExit(none), 1);
  EXPECT_EQ(text(none.out), "Usage: zarnud launchctl <install|uninstall|status>\n");
  daemontest::Child flag = spawn({"launchctl", "--version"});
  EXPECT_EQ(waitExit(flag), 1);
  EXPECT_THAT(text(flag.out), StartsWith("Unknown launchctl command: --version\n"));
  daemontest::Child status = spawn({"launchctl", "status", "extra"});
  EXPECT_EQ(waitExit(status), 0);
  EXPECT_THAT(text(status.out), StartsWith("Not installed\n"));
  EXPECT_FALSE(exists(lock_));
  EXPECT_FALSE(exists(runtime_));
  EXPECT_FALSE(exists(home_ + "/.zarnu/logs"));
  daemontest::Child install = spawn({"launchctl", "install"});
  EXPECT_EQ(waitExit(install), 0);
  EXPECT_THAT(text(install.out), HasSubstr("  runs: "));
  EXPECT_TRUE(exists(home_ + "/Library/LaunchAgents/studio.zarnu.app.zarnud.plist"));
  // The first argument decides: here the flag is parsed.
  daemontest::Child version = spawn({"--version", "launchctl"});
  EXPECT_EQ(waitExit(version), 0);
  EXPECT_THAT(text(version.out), StartsWith("zarnud 0.132.0 (commit: "));
}

TEST_F(DaemonTest, StartsTheChosenServiceAfterListeningAndStopsItAtShutdown) {
  localservices::FixedPortsLock ports;
  const int kitten = localservices::SynthKittenConfig().Port;
  ASSERT_FALSE(localservices::PortOpen(kitten)) << "port " << kitten << " is taken on this machine";
  childenv::InstalledStore store;
  custody_ = store.path();
  std::string zarnu = home_ + "/.zarnu";
  ASSERT_FALSE(base::MkdirAll(zarnu + "/scripts", 0755));
  ASSERT_FALSE(base::MkdirAll(zarnu + "/synth-kitten/venv/bin", 0755));
  std::ofstream(zarnu + "/config.json") << R"({"setup":{"path":"advanced"},"start_engines":{"synth-kitten":true}})";
  // The pinned scripts are in place, so nothing is fetched.
  for (const char* name : {"server.py", "dedupe_blobs.sh"}) {
    std::string installed = std::string(name) == "server.py" ? "vennet-server.py" : name;
    std::string source =
        std::string(name) == "server.py" ? std::string(ENGINE_SCRIPT) : std::string(VENNET_DIR) + "/" + name;
    std::ofstream(zarnu + "/scripts/" + installed) << text(source);
  }
  std::ofstream(zarnu + "/scripts/vennet.version") << "0.1.19\n";
  // A provisioned venv whose interpreter is the system's.
  ASSERT_EQ(symlink("/usr/bin/python3", (zarnu + "/synth-kitten/venv/bin/python3").c_str()), 0);
  std::ofstream(zarnu + "/synth-kitten/venv/.zarnu-packages")
      << localservices::PackageSet(localservices::SynthKittenConfig());
  daemontest::Child a = spawn({"--port", "0"});
  waitServing(a);
  // The service may listen before the daemon has written its process-id
  // file: both are waited for, or the daemon would be killed before it
  // names its service.
  const std::string pid_path = zarnu + "/run/synth-kitten.pid";
  auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
  while (!(localservices::PortOpen(kitten) && !text(pid_path).empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(localservices::PortOpen(kitten)) << text(zarnu + "/logs/synth-kitten.log") << text(a.err);
  std::string pid_file = text(pid_path);
  if (pid_file.empty()) {
    kill(a.pid, SIGTERM);  // ending, the daemon stops its service
    EXPECT_EQ(waitExit(a), 0);
    FAIL() << "the daemon wrote no process-id file for its service";
  }
  EXPECT_THAT(text(zarnu + "/logs/zarnud-console.log"), HasSubstr("config path: " + zarnu + "/config.json"));
  // Killed as a crash would, the daemon goes with everything it started,
  // its service too, and leaves the process-id file behind.
  const pid_t first = atoi(pid_file.c_str());
  EXPECT_EQ(daemontest::Daemon::Kill(a), 128 + SIGKILL);
  EXPECT_TRUE(gone(first));
  EXPECT_FALSE(localservices::PortOpen(kitten));
  // A service that outlived its daemon: a group leader on the service's
  // port, recorded in the file as the daemon records its service. The
  // next daemon ends it before it starts its own.
  const pid_t orphan = listenerLeftBehind(kitten);
  ASSERT_GT(orphan, 0);
  until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
  while (!(localservices::PortOpen(kitten) && !localservices::ProcessStartTime(orphan).empty()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(localservices::PortOpen(kitten)) << "the stand-in of a service left behind does not listen";
  std::ofstream(pid_path) << orphan << "\n" << localservices::ProcessStartTime(orphan) << "\n";
  daemontest::Child b = spawn({"--port", "0"});
  waitServing(b);
  until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
  while (std::chrono::steady_clock::now() < until) {
    pid_file = text(pid_path);
    if (!pid_file.empty() && atoi(pid_file.c_str()) != orphan && localservices::PortOpen(kitten)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(atoi(pid_file.c_str()), orphan);
  EXPECT_TRUE(localservices::PortOpen(kitten)) << text(zarnu + "/logs/synth-kitten.log");
  EXPECT_TRUE(gone(orphan));
  EXPECT_EQ(waitpid(orphan, nullptr, 0), orphan);
  kill(b.pid, SIGTERM);
  EXPECT_EQ(waitExit(b), 0);
  EXPECT_FALSE(localservices::PortOpen(kitten));
  pid_t service = atoi(pid_file.c_str());
  EXPECT_TRUE(gone(service));
  EXPECT_FALSE(exists(zarnu + "/run/synth-kitten.pid"));
}

TEST_F(DaemonTest, StartServeAndStopBySignal) {
  daemontest::Child a = spawn({"--port", "0"});
  runtime::Runtime rt = waitServing(a);
  ASSERT_GT(rt.port, 0);
  std::string file = text(runtime_);
  std::vector<std::string> keys;
  for (size_t at = 0; (at = file.find("\n  \"", at)) != std::string::npos; at++) {
    keys.push_back(file.substr(at + 4, file.find('"', at + 4) - at - 4));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "port", "host", "startedAt", "version", "token", "socket"}));
  EXPECT_EQ(file.back(), '}');
  EXPECT_EQ(rt.socket, socket_);
  EXPECT_EQ(rt.host, "127.0.0.1");
  EXPECT_EQ(rt.version, "0.132.0");
  EXPECT_EQ(rt.token.size(), 43u);
  struct stat st;
  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(text(lock_), std::to_string(a.pid) + "\n");

  std::string base = "http://127.0.0.1:" + std::to_string(rt.port);
  std::string bearer = "Authorization: Bearer " + rt.token;
  server::Reply root = server::Fetch(base + "/", "GET", {bearer});
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "{\"service\":\"zarnud\",\"ui\":\"none\",\"api\":\"/api/health\"}\n");
  EXPECT_EQ(root.body.size(), 53u);
  EXPECT_EQ(root.headers["content-type"], "application/json");
  server::Reply missing = server::Fetch(base + "/nowhere", "GET", {bearer});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(server::Fetch(base + "/", "GET").status, 401);
  EXPECT_EQ(server::Fetch("http://localhost/", "GET", {}, socket_).status, 200);
  // The health answer names the bound port and this process.
  server::Reply health = server::Fetch(base + "/api/v1/health?detail=capacity", "GET", {bearer});
  EXPECT_EQ(health.status, 200);
  EXPECT_THAT(health.body, HasSubstr(",\"pid\":" + std::to_string(a.pid) + ",\"port\":" + std::to_string(rt.port)));
  EXPECT_THAT(health.body, HasSubstr(R"("local_services":{"registered":6,"running":0})"));
  EXPECT_EQ(server::Fetch(base + "/api/services", "GET", {bearer}).body, "[]\n");

  // The version flag works while the lock is held; flag errors exit 2.
  daemontest::Child v = spawn({"--version"});
  EXPECT_EQ(waitExit(v), 0);
  std::string version = text(v.out);
  EXPECT_THAT(version, StartsWith("zarnud 0.132.0 (commit: "));
  EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1);
  // The build stamps the checkout's commit and the time it was built, as it
  // stamps zarnu-tools.
  base::ChildSpec git;
  git.argv = {"git", "-C", ZARNU_SOURCE_DIR, "rev-parse", "HEAD"};
  base::ChildRun head;
  if (!base::RunChild(base::Background(), git, &head) && head.out.size() > 40) {
    EXPECT_THAT(version, StartsWith("zarnud 0.132.0 (commit: " + head.out.substr(0, 40) + ", built: 20"));
  }
  EXPECT_THAT(version, Not(HasSubstr("1970-01-01")));
  daemontest::Child bad = spawn({"--bogus"});
  EXPECT_EQ(waitExit(bad), 2);
  EXPECT_THAT(text(bad.err), StartsWith("flag provided but not defined: -bogus\nUsage of zarnud:\n"));
  daemontest::Child help = spawn({"-h"});
  EXPECT_EQ(waitExit(help), 0);
  EXPECT_THAT(text(help.err),
              HasSubstr("  -no-socket\n    \tDisable the local Unix control socket (TCP + token only)\n"));

  // A second daemon on the same lock path stops at once.
  daemontest::Child second = spawn({"--port", "0"});
  EXPECT_EQ(waitExit(second), 1);
  EXPECT_THAT(text(second.err),
              HasSubstr("zarnud: failed to acquire lock (another instance running?): acquire lock (another "
                        "instance running?): flock " +
                        lock_ + ": "));
  EXPECT_EQ(text(lock_), std::to_string(a.pid) + "\n");

  // A deleted runtime file is put back by the keeper (every 15 seconds).
  ASSERT_EQ(unlink(runtime_.c_str()), 0);
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(25));
  while (!exists(runtime_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(text(runtime_), file);
  // The line is logged just after the file is back.
  std::string restored = "restored missing runtime file " + runtime_;
  while (text(a.err).find(restored) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(text(a.err), HasSubstr(restored));

  // Two signals: the second does not cut the shutdown short.
  kill(a.pid, SIGTERM);
  kill(a.pid, SIGTERM);
  EXPECT_EQ(waitExit(a), 0);
  EXPECT_FALSE(exists(runtime_));
  EXPECT_FALSE(exists(lock_));
  EXPECT_FALSE(exists(socket_));
  std::string err = text(a.err);
  EXPECT_THAT(err, HasSubstr("received terminated, shutting down..."));
  EXPECT_THAT(err, HasSubstr("zarnud stopped"));
  EXPECT_THAT(text(home_ + "/.zarnu/logs/zarnud.log"), HasSubstr("\"msg\":\"GET /nowhere 404 "));
  std::string console = text(home_ + "/.zarnu/logs/zarnud-console.log");
  EXPECT_THAT(console, HasSubstr("\"component\":\"console\",\"msg\":\"zarnud 0.132.0 started on 127.0.0.1:"));
  EXPECT_THAT(console, HasSubstr("\"msg\":\"shutting down (signal: terminated)\",\"topic\":\"daemon\""));
  // Without the tool (nor provider definitions) the voice seed fails as a warning.
  EXPECT_THAT(console, HasSubstr("\"level\":\"warn\",\"component\":\"console\",\"msg\":\"voice migration: "));
  // Console entries of the daemon became activity records.
  EXPECT_THAT(text(home_ + "/.zarnu/activity/records.ndjson"),
              HasSubstr("\"kind\":\"engine\",\"status\":\"info\",\"summary\":\"zarnud 0.132.0 started on"));
}

TEST_F(DaemonTest, KilledDaemonLeavesNoLockBehind) {
  daemontest::Child a = spawn({"--port", "0"});
  waitServing(a);
  EXPECT_EQ(daemontest::Daemon::Kill(a), 128 + SIGKILL);
  EXPECT_TRUE(exists(lock_));
  daemontest::Child b = spawn({"--port=0", "--no-socket"});
  runtime::Runtime rt = waitServing(b);
  EXPECT_EQ(rt.pid, b.pid);
  kill(b.pid, SIGINT);
  EXPECT_EQ(waitExit(b), 0);
  EXPECT_THAT(text(b.err), HasSubstr("received interrupt, shutting down..."));
}

TEST_F(DaemonTest, NoSocketAndAnotherDaemonsRecordSurvives) {
  daemontest::Child a = spawn({"-no-socket", "-port", "0"});
  runtime::Runtime rt = waitServing(a);
  EXPECT_THAT(text(runtime_), ::testing::Not(HasSubstr("socket")));
  EXPECT_FALSE(exists(socket_));
  EXPECT_THAT(text(a.err), HasSubstr("local control socket disabled by --no-socket"));
  rt.pid = 1;
  ASSERT_FALSE(runtime::WriteRuntimeFile(runtime_, rt));
  kill(a.pid, SIGTERM);
  EXPECT_EQ(waitExit(a), 0);
  base::Result<runtime::Runtime> left = runtime::ReadRuntimeFile(runtime_);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->pid, 1);
  EXPECT_FALSE(exists(lock_));
}

TEST(AugmentPathTest, PreferredFoldersFirstWithoutRepeats) {
  base::ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/.local").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/.local/bin").c_str(), 0755), 0);
  std::string got = AugmentedPath(dir.path(), "/usr/bin::" + dir.path() + "/.local/bin:/usr/bin:/bin");
  std::string front = access("/usr/local/bin", F_OK) == 0 ? "/usr/local/bin:" : "";
  EXPECT_EQ(got, front + dir.path() + "/.local/bin:/usr/bin:/bin");
}

TEST(StdLogTest, FileLevelsAndPrefix) {
  base::ScopedTempDir dir;
  auto fw = logging::NewFileWriter(dir.path() + "/z.log", 1 << 20, 3);
  ASSERT_TRUE(fw.ok());
  testing::internal::CaptureStderr();
  StderrAndFile(fw->get(), "2026/12/26 17:00:00 warning: zarnu-tools not found on PATH, jobs will fail\n");
  StderrAndFile(fw->get(), "2026/12/26 17:00:00 WARN: selecting a at b (version 1) over c (version unknown)\n");
  StderrAndFile(fw->get(), "zarnud: boom error: x\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "2026/12/26 17:00:00 warning: zarnu-tools not found on PATH, jobs will fail\n"
            "2026/12/26 17:00:00 WARN: selecting a at b (version 1) over c (version unknown)\n"
            "zarnud: boom error: x\n");
  auto page = logging::ReadLogFile(dir.path() + "/z.log", 0, 10, "", "", false);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_EQ(page->entries[0].Level, "warn");
  EXPECT_EQ(page->entries[0].Msg, "warning: zarnu-tools not found on PATH, jobs will fail");
  EXPECT_EQ(page->entries[1].Level, "info");
  EXPECT_EQ(page->entries[2].Level, "error");
  EXPECT_EQ(page->entries[2].Msg, "zarnud: boom error: x");
}

}  // namespace
}  // namespace zarnud::cmd
