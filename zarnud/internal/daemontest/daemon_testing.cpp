#include "zarnud/internal/daemontest/daemon_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/sanitizer_report_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/runtime/runtime.h"

namespace zarnud::daemontest {

namespace {

using Clock = std::chrono::steady_clock;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// entries with each of extra set: a name already there is replaced in place.
void setAll(std::vector<std::string>& entries, const std::vector<std::string>& extra) {
  for (const std::string& e : extra) {
    std::string name = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (std::string& have : entries) {
      if (have.starts_with(name)) {
        have = e;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(e);
  }
}

// Fails the test when the error stream in err_path holds a sanitizer's
// report: a leak found by the check at exit of a sanitizer build, or any
// other fault it caught.
void judgeEnd(pid_t pid, const std::string& err_path) {
  base::Result<std::string> err = base::ReadFile(err_path);
  if (!err.ok()) return;
  std::string report = base::SanitizerReport(*err);
  if (!report.empty()) ADD_FAILURE() << "zarnud (pid " << pid << ") ended with a sanitizer report:\n" << report;
}

// The exit status of pid (128 + the signal when one ended it), reaped, or
// -1 when it did not end before the deadline.
int reapBy(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Kills the daemon pid, a child of this process that leads a session of
// its own, with every process it started, waits until they have all ended
// and reaps it: its exit status, or -1 when it did not end. Its services
// and tool runs lead groups of their own, and a daemon killed outright
// leaves them running; they stay in its session, and the programs it
// started in sessions of their own are its descendants while it runs.
int killWhole(pid_t pid, const std::string& err_path) {
  for (pid_t left : base::KillSession(pid)) ADD_FAILURE() << "pid " << left << " of zarnud (pid " << pid << ") runs on";
  const int status = reapBy(pid, Clock::now() + base::ScaledBound(std::chrono::seconds(20)));
  if (status >= 0) judgeEnd(pid, err_path);
  return status;
}

// Stops a daemon the test left running as a user does, by SIGTERM, so that
// the check at its exit runs and is judged; one that has not ended within
// a while (a shutdown waits for the work under way) is killed whole.
void stopLeftRunning(pid_t pid, const std::string& err_path) {
  if (kill(pid, SIGTERM) == 0 && reapBy(pid, Clock::now() + base::ScaledBound(std::chrono::seconds(20))) >= 0) {
    judgeEnd(pid, err_path);
    return;
  }
  killWhole(pid, err_path);
}

}  // namespace

int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 9;  // discard: closed on any machine without that service
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

std::string Daemon::ToolsBinary() { return ZARNU_TOOLS_BINARY; }

std::string Daemon::Binary() { return ZARNUD_BINARY; }

Daemon::Daemon(DaemonOptions options) : options_(std::move(options)) {
  home_ = dir_.path() + "/home";
  if (mkdir(home_.c_str(), 0755) != 0) ADD_FAILURE() << "cannot make " << home_;
  store_ = std::make_unique<childenv::InstalledStore>(options_.install_definitions);
}

Daemon::~Daemon() {
  if (pid_ > 0) stopLeftRunning(pid_, dir() + "/zarnud.stderr");
  for (const Child& c : spawned_) {
    // One that ended unreaped is judged as one that is stopped here.
    const pid_t ended = waitpid(c.pid, nullptr, WNOHANG);
    if (ended == 0) stopLeftRunning(c.pid, c.err);
    if (ended == c.pid) judgeEnd(c.pid, c.err);
  }
  endServicesLeftBehind();
  // Every daemon has been reaped: what one started and left behind (one
  // killed outside the harness, or ended while a child of it ran) is all
  // that runs in its session.
  for (pid_t leader : sessions_) {
    for (pid_t left : base::KillSession(leader)) {
      ADD_FAILURE() << "pid " << left << " of zarnud (pid " << leader << ") runs on";
    }
  }
}

void Daemon::endServicesLeftBehind() const {
  // A service is named by its process-id file: its pid, then its start
  // time, so that a pid used again since is left alone.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(zarnu_dir() + "/run", ec)) {
    if (entry.path().extension() != ".pid") continue;
    base::Result<std::string> text = base::ReadFile(entry.path().string());
    if (!text.ok()) continue;
    std::istringstream in(*text);
    long pid = 0;
    std::string started;
    if (!(in >> pid >> started) || pid <= 1) continue;
    if (localservices::ProcessStartTime(static_cast<pid_t>(pid)) == started) {
      base::KillProcessTree(static_cast<pid_t>(pid));
    }
  }
}

std::vector<std::string> Daemon::Environment() const {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  std::vector<std::string> env = {
      "HOME=" + home_,
      "PATH=" + folderOf(ToolsBinary()) + ":/usr/bin:/bin",
      "ZARNU_CUSTODY_PATH=" + custody_path(),
      "ZARNUD_RUNTIME_PATH=" + runtime_path(),
      "ZARNUD_LOCK_PATH=" + lock_path(),
      "ZARNUD_SOCKET_PATH=" + dir() + "/zarnud.sock",
      "https_proxy=" + proxy,
      "HTTPS_PROXY=" + proxy,
      "http_proxy=" + proxy,
      "ALL_PROXY=" + proxy,
      "NO_PROXY=localhost,127.0.0.1,::1",
  };
  setAll(env, options_.env);
  return env;
}

Child Daemon::spawn(std::vector<std::string> args, const std::vector<std::string>& extra, const std::string& out,
                    const std::string& err) {
  std::vector<std::string> env = Environment();
  setAll(env, extra);
  args.insert(args.begin(), Binary());
  args.insert(args.begin(), options_.wrapper.begin(), options_.wrapper.end());
  Child c{-1, out, err};
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own, which everything the daemon starts stays in
    // unless it asks for another: the harness ends them with it.
    setsid();
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return c;
  }
  c.pid = pid;
  sessions_.push_back(pid);
  return c;
}

Child Daemon::Spawn(std::vector<std::string> args, const std::vector<std::string>& env) {
  std::string n = std::to_string(spawned_.size());
  Child c = spawn(std::move(args), env, dir() + "/child" + n + ".stdout", dir() + "/child" + n + ".stderr");
  if (c.pid > 0) spawned_.push_back(c);
  return c;
}

int Daemon::WaitExit(const Child& child, std::chrono::seconds timeout) {
  int status = reapBy(child.pid, Clock::now() + base::ScaledBound(timeout));
  if (status >= 0) judgeEnd(child.pid, child.err);
  return status;
}

bool Daemon::Start() {
  const std::string runtime_path = this->runtime_path();
  Child c = spawn(options_.args, {}, dir() + "/zarnud.stdout", dir() + "/zarnud.stderr");
  if (c.pid < 0) return false;
  pid_ = c.pid;
  auto deadline = Clock::now() + base::ScaledBound(std::chrono::seconds(20));
  while (Clock::now() < deadline) {
    base::Result<runtime::Runtime> rt = runtime::ReadRuntimeFile(runtime_path);
    if (rt.ok() && rt->pid == pid_) {
      port_ = rt->port;
      token_ = rt->token;
      return true;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "zarnud did not start: " << Stderr();
  return false;
}

server::Reply Daemon::Do(const std::string& method, const std::string& path, const std::string& body,
                         std::vector<std::string> headers) const {
  server::FetchArgs args;
  args.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  args.method = method;
  headers.push_back("Authorization: Bearer " + token_);
  args.headers = std::move(headers);
  args.body = body;
  args.timeout_ms = base::ScaledBound(std::chrono::seconds(60)).count();
  return server::Fetch(args);
}

int Daemon::Kill() {
  if (pid_ <= 0) return -1;
  const int status = killWhole(pid_, dir() + "/zarnud.stderr");
  pid_ = -1;
  return status;
}

int Daemon::Kill(const Child& child) { return child.pid > 0 ? killWhole(child.pid, child.err) : -1; }

int Daemon::Stop(std::chrono::seconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = reapBy(pid_, Clock::now() + base::ScaledBound(timeout));
  if (status < 0) return -1;
  judgeEnd(pid_, dir() + "/zarnud.stderr");
  pid_ = -1;
  return status;
}

std::string Daemon::Stderr() const {
  base::Result<std::string> t = base::ReadFile(dir() + "/zarnud.stderr");
  return t.ok() ? *t : "";
}

}  // namespace zarnud::daemontest
