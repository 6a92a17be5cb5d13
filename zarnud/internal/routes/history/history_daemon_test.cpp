// A story package's history through the running daemon, the built tool,
// git and git-lfs: the Advanced switches, checkpoints, the commit and
// checkpoint lists, a restore previewed and committed, sharing through a
// local bare repository, the remote URLs refused before any git runs, a
// package's own hostile Git settings refused and a remote inside it pushed
// to without its hooks, a push's git children that end with their
// request, on a feature-length
// package checkpoints, undos and restores that run to their end when their
// client gives up or the daemon is stopped, undos and restores of a copied
// package and across the takeover of a history by Git LFS (a round trip of
// restores among them), and undos and restores stopped at each point of
// their rewind, then judged by the next holder of the story lock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/featurescript_testing.h"
#include "base/file_marks_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/held_lock_testing.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "base/utf8.h"
#include "custody/url.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kSample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";

std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The text of a string member in a flat answer ("" when absent).
std::string member(const std::string& body, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  size_t at = body.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return body.substr(at, body.find('"', at) - at);
}

// The daemon's options: a git on PATH that notes each run in <bin>/runs
// before it execs the real one. While <bin>/hold names some words, the
// first run whose arguments hold them takes the hold away (one run alone,
// however many run at once), writes
// <bin>/held and waits until <bin>/go exists (or <bin> is gone, so that a
// test that fails before it lets go leaves nothing waiting) before it goes
// on. While <bin>/stop names a way (see stopCheckout), the first checkout
// takes it away and stops there; every other run is the real git's.
daemontest::DaemonOptions notingGit(const std::string& bin) {
  std::string script = R"sh(#!/bin/sh
echo "$*" >> {bin}/runs
way=$(cat {bin}/stop 2>/dev/null)
if [ -n "$way" ]; then
  case " $* " in *" checkout "*)
    if mv {bin}/stop {bin}/stop.$$ 2>/dev/null; then
      rm -f {bin}/stop.$$
      case "$way" in
        ledger)
          i=0; past=""
          for a do
            i=$((i + 1))
            [ $i -eq 1 ] && set --
            [ -n "$past" ] && continue
            set -- "$@" "$a"
            if [ "$a" = "--" ]; then past=1; set -- "$@" story/ledger.json; fi
          done
          /usr/bin/git "$@"; kill -KILL $PPID; kill -KILL $$;;
        after) /usr/bin/git "$@"; kill -KILL $PPID; exit 0;;
        *) kill -KILL $PPID; exit 1;;
      esac
    fi;;
  esac
fi
words=$(cat {bin}/hold 2>/dev/null)
if [ -n "$words" ]; then
  case "$*" in *"$words"*)
    if mv {bin}/hold {bin}/hold.$$ 2>/dev/null; then
      rm -f {bin}/hold.$$; : > {bin}/held
      while [ ! -e {bin}/go ] && [ -d {bin} ]; do sleep 0.02; done
    fi;;
  esac
fi
exec /usr/bin/git "$@"
)sh";
  const std::string place = "{bin}", quoted = "\"" + bin + "\"";
  for (size_t at = script.find(place); at != std::string::npos; at = script.find(place, at + quoted.size())) {
    script.replace(at, place.size(), quoted);
  }
  writeFile(bin + "/git", script);
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  daemontest::DaemonOptions options;
  std::string tools = daemontest::Daemon::ToolsBinary();
  options.env = {"PATH=" + bin + ":" + tools.substr(0, tools.rfind('/')) + ":/usr/bin:/bin"};
  return options;
}

// Arms the test's git (see notingGit) to hold its first run with words.
void holdGit(const std::string& bin, const std::string& words) {
  std::filesystem::remove(bin + "/held");
  std::filesystem::remove(bin + "/go");
  writeFile(bin + "/hold", words);
}

// Whether the test's git holds a run.
bool gitHeld(const std::string& bin) { return std::filesystem::exists(bin + "/held"); }

// Lets the held run of the test's git go on.
void letGitGo(const std::string& bin) { writeFile(bin + "/go", ""); }

// Arms the test's git (see notingGit) to stop the first checkout that
// comes, and kill the program that ran it: "before" it runs, "ledger" once
// it has put back story/ledger.json alone in place of the paths after "--"
// (killed itself then too), "after" it ran whole.
void stopCheckout(const std::string& bin, const std::string& way) { writeFile(bin + "/stop", way); }

// Whether the test's git has met its stop.
bool checkoutStopped(const std::string& bin) { return !std::filesystem::exists(bin + "/stop"); }

// A loopback listener that accepts every connection and never answers; it
// counts the connections it has accepted.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          held_.push_back(accept(fd_, nullptr, nullptr));
          ++accepted_;
        }
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) close(fd);
    close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// One process as /proc shows it.
struct ProcessFacts {
  pid_t pid = 0;
  std::string name;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// Every process now, from /proc/<pid>/stat.
std::vector<ProcessFacts> processes() {
  std::vector<ProcessFacts> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessFacts p;
    p.pid = static_cast<pid_t>(std::stol(name));
    p.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> p.state >> p.parent >> p.group;
    out.push_back(p);
  }
  return out;
}

// The process groups of the git children of parent running now.
std::set<pid_t> gitGroups(pid_t parent) {
  std::set<pid_t> groups;
  for (const ProcessFacts& p : processes()) {
    if (p.parent == parent && p.name == "git") groups.insert(p.group);
  }
  return groups;
}

// Waits (at most within) until ok holds; the answer of its last call, so
// that a state seen once counts even when it has passed by the time ok
// could be asked again.
bool eventually(const std::function<bool()>& ok, std::chrono::seconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether no process that still runs (a zombie is dead, only not yet
// collected by whoever inherited it) is left in any of the groups.
bool groupsGone(const std::set<pid_t>& groups) {
  for (const ProcessFacts& p : processes()) {
    if (groups.count(p.group) > 0 && p.state != 'Z') return false;
  }
  return true;
}

// A bound of the test, scaled for a slow machine.
std::chrono::seconds scaled(std::chrono::seconds bound) {
  return std::chrono::ceil<std::chrono::seconds>(base::ScaledBound(bound));
}

// Whether a child of parent still runs.
bool runsAChild(pid_t parent) {
  for (const ProcessFacts& p : processes()) {
    if (p.parent == parent && p.state != 'Z') return true;
  }
  return false;
}

// Whether process pid still runs (is there and no zombie).
bool runs(pid_t pid) {
  for (const ProcessFacts& p : processes()) {
    if (p.pid == pid) return p.state != 'Z';
  }
  return false;
}

// How many descriptors of process pid have the file at path open (a waiter
// for the story lock opens its file before it waits).
int opens(pid_t pid, const std::string& path) { return base::DescriptorsOpenOn(pid, path); }

// Whether process pid has the file at path open.
bool hasOpen(pid_t pid, const std::string& path) { return opens(pid, path) > 0; }

// The daemon's end of the loopback connection from client_port as
// /proc/net/tcp shows it: its state and its "tx:rx" queues; none once gone.
struct DaemonEnd {
  std::string state, queues;
};
std::optional<DaemonEnd> daemonEnd(int daemon_port, int client_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote;
    DaemonEnd end;
    fields >> slot >> local >> remote >> end.state >> end.queues;
    auto port = [](const std::string& address) {
      return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (port(local) == daemon_port && port(remote) == client_port) return end;
  }
  return std::nullopt;
}

// Whether the daemon's end of the loopback connection from client_port has
// seen the client close it (it is closing, or gone).
bool daemonSawTheClose(int daemon_port, int client_port) {
  std::optional<DaemonEnd> end = daemonEnd(daemon_port, client_port);
  return !end || end->state != "01";  // 01: established
}

// Whether the daemon has read everything sent on the loopback connection
// from client_port (its receive queue is empty).
bool daemonReadAll(int daemon_port, int client_port) {
  std::optional<DaemonEnd> end = daemonEnd(daemon_port, client_port);
  return end && std::stoul(end->queues.substr(end->queues.find(':') + 1), nullptr, 16) == 0;
}

// A POST on a connection of its own, which the test gives up (closes) once
// the work it asked for reaches a state the test can see.
class GivenUpRequest {
 public:
  GivenUpRequest(const daemontest::Daemon& d, const std::string& path, const std::string& payload)
      : daemon_port_(d.port()) {
    fd_ = server::DialTCP(d.port());
    EXPECT_GE(fd_, 0);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len) == 0)
      client_port_ = ntohs(self.sin_port);
    EXPECT_TRUE(server::SendAll(fd_, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                         d.token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(payload.size()) + "\r\n\r\n" + payload));
  }
  ~GivenUpRequest() {
    if (fd_ >= 0) close(fd_);
  }
  GivenUpRequest(const GivenUpRequest&) = delete;
  GivenUpRequest& operator=(const GivenUpRequest&) = delete;

  // Shuts the sending side at once and reads until the daemon closes (or
  // within passes): the answer as it came.
  std::string HalfCloseAndRead(std::chrono::milliseconds within) {
    shutdown(fd_, SHUT_WR);
    return server::ReadUntil(fd_, std::string_view("\0never", 6), within);
  }

  // Waits until reached holds, unless an answer comes first, then closes
  // the connection. True when it closed before any answer, once the
  // daemon's end has seen the close: a give-up landed during the work.
  bool GiveUpWhen(const std::function<bool()>& reached) {
    bool got_there = false, answered = false;
    auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
    while (!(got_there = reached()) && std::chrono::steady_clock::now() < until) {
      struct pollfd p = {fd_, POLLIN, 0};
      if ((answered = poll(&p, 1, 0) > 0)) break;  // an answer, or the daemon's close
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool during = got_there && !answered;
    close(fd_);
    fd_ = -1;
    return during &&
           eventually([&] { return daemonSawTheClose(daemon_port_, client_port_); }, scaled(std::chrono::seconds(20)));
  }

 private:
  int fd_ = -1;
  int daemon_port_ = 0;
  int client_port_ = 0;
};

// How many answers to POSTs of path the daemon has logged.
size_t postsAnswered(const daemontest::Daemon& d, const std::string& path) {
  const std::string log = d.Stderr(), line = "POST " + path + " ";
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

class HistoryDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.Start());
    server::Reply r =
        d_.Do("POST", "/api/import/start/", R"({"file_path":)" + js(kSample) + R"(,"target_path":)" + js(p_) + "}");
    ASSERT_EQ(r.status, 201) << r.body;
  }
  void advanced(bool on) {
    writeFile(d_.zarnu_dir() + "/config.json",
              on ? R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})"
                 : R"({"setup":{"path":"basic"}})");
  }
  std::string body() { return R"({"project_path":)" + js(p_) + "}"; }
  std::string sampleWithAScene();
  // How many times the daemon has run git.
  size_t gitRuns() {
    base::Result<std::string> runs = base::ReadFile(bin_.path() + "/runs");
    return runs.ok() ? static_cast<size_t>(std::count(runs->begin(), runs->end(), '\n')) : 0;
  }
  // A person's change to the info of the package at pkg, through the
  // daemon: its answer.
  server::Reply editInfo(const std::string& pkg) {
    return d_.Do("PUT", "/api/dashboard/info",
                 R"({"projectPath":)" + js(pkg) + R"(,"patch":{"title":"Another Title"}})");
  }
  // A person's change to the story, through the daemon.
  void personsChange() {
    server::Reply edit = editInfo(p_);
    ASSERT_EQ(edit.status, 200) << edit.body;
  }
  // A POST of the project's body whose client gives up after timeout_ms.
  server::Reply post(const std::string& path, long timeout_ms) { return post(path, body(), timeout_ms); }
  // The same with another body.
  server::Reply post(const std::string& path, const std::string& payload, long timeout_ms) {
    server::FetchArgs args;
    args.url = "http://127.0.0.1:" + std::to_string(d_.port()) + path;
    args.method = "POST";
    args.headers = {"Authorization: Bearer " + d_.token()};
    args.body = payload;
    args.timeout_ms = timeout_ms;
    return server::Fetch(args);
  }
  // One whose client waits as long as it takes.
  server::Reply patientPost(const std::string& path) { return post(path, 600000); }

  base::ScopedTempDir bin_;
  daemontest::Daemon d_{notingGit(bin_.path())};
  std::string p_ = d_.home() + "/films/p.tolq";
};

TEST_F(HistoryDaemonTest, CheckpointsListsAndARestore) {
  advanced(false);
  server::Reply off = d_.Do("GET", "/api/git/status?projectPath=" + custody::QueryEscape(p_));
  EXPECT_EQ(off.status, 422);
  EXPECT_THAT(off.body, HasSubstr(R"("code":"FEATURE_OFF")"));
  EXPECT_THAT(off.body, HasSubstr(R"("feature":"history")"));
  server::Reply push_off = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(push_off.status, 422);
  EXPECT_THAT(push_off.body, HasSubstr(R"("feature":"git_sync")"));

  advanced(true);
  EXPECT_EQ(d_.Do("GET", "/api/git/checkpoint").body,
            R"({"error":{"code":"NOT_FOUND","message":"unknown git endpoint"}})"
            "\n");
  EXPECT_EQ(d_.Do("POST", "/api/history/checkpoints").body,
            R"({"error":{"code":"NOT_FOUND","message":"unknown history endpoint"}})"
            "\n");

  // The first checkpoint makes the history; a second has nothing to record.
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_THAT(first.body, StartsWith(R"({"data":{"hash":")"));
  EXPECT_THAT(first.body, HasSubstr(R"(","recorded":true,"checkpoint":{"commit":")"));
  const std::string hash = member(first.body, "hash");
  EXPECT_EQ(hash.size(), 40u);
  EXPECT_EQ(member(first.body, "commit"), hash);
  server::Reply again = d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(p_) + R"(,"message":"x"})");
  EXPECT_THAT(again.body, StartsWith(R"({"data":{"hash":"","recorded":false,"checkpoint":{"commit":")" + hash));

  server::Reply status = d_.Do("GET", "/api/git/status?projectPath=" + custody::QueryEscape(p_));
  EXPECT_THAT(status.body, StartsWith(R"({"data":{"git_repo":true,)"));
  EXPECT_THAT(status.body, HasSubstr(R"("ok":true})"));
  EXPECT_EQ(d_.Do("GET", "/api/v1/git/status?projectPath=" + custody::QueryEscape(p_)).body, status.body);

  server::Reply commits = d_.Do("GET", "/api/git/history?project_path=" + custody::QueryEscape(p_) + "&limit=x");
  EXPECT_THAT(commits.body, StartsWith(R"({"data":[{"hash":")" + hash + R"(","message":"Initialise history",)"));
  server::Reply listed =
      d_.Do("GET", "/api/history/checkpoints?project_path=" + custody::QueryEscape(p_) + "&offset=-5&limit=0");
  EXPECT_THAT(listed.body, StartsWith(R"({"checkpoints":[{"commit":")" + hash));

  // A person's change, checkpointed, then the story restored to the import.
  const std::string info_before = *base::ReadFile(p_ + "/info.json");
  server::Reply edit =
      d_.Do("PUT", "/api/dashboard/info", R"({"projectPath":)" + js(p_) + R"(,"patch":{"title":"Another Title"}})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  EXPECT_EQ(
      d_.Do("POST", "/api/history/restore", R"({"project_path":)" + js(p_) + R"(,"commit":"a","token":"b"})").body,
      R"({"error":{"code":"INVALID_REQUEST","message":"project_path and exactly one of commit or token are required"}})"
      "\n");
  server::Reply preview =
      d_.Do("POST", "/api/history/restore", R"({"project_path":)" + js(p_) + R"(,"commit":)" + js(hash) + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_THAT(preview.body, HasSubstr(R"(,"current_change_seq":2,"target_change_seq":1,"differences":[{"path":")"));
  server::Reply restored =
      d_.Do("POST", "/api/history/restore",
            R"({"project_path":)" + js(p_) + R"(,"token":)" + js(member(preview.body, "token")) + "}");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_THAT(restored.body, StartsWith(R"({"change":{"seq":4,"id":"change_)"));
  EXPECT_THAT(restored.body, HasSubstr(R"(,"kind":"restore","actor":"zarnud",)"));
  EXPECT_THAT(restored.body, HasSubstr(R"("restoredFromSeq":1})"));
  EXPECT_EQ(*base::ReadFile(p_ + "/info.json"), info_before);

  // A story file changed by hand: the checkpoint refuses.
  writeFile(p_ + "/info.json", info_before + " ");
  server::Reply edited = d_.Do("POST", "/api/git/checkpoint", body());
  EXPECT_EQ(edited.status, 409) << edited.body;
  EXPECT_THAT(edited.body, HasSubstr(R"("code":"DIRECT_EDITS")"));
}

TEST_F(HistoryDaemonTest, ARemoteAndAPush) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).body, R"({"ok":true,"initialized":true})"
                                                         "\n");
  EXPECT_EQ(d_.Do("POST", "/api/git/init", body()).body, R"({"ok":true,"initialized":false})"
                                                         "\n");
  server::Reply no_remote = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(no_remote.status, 502);
  EXPECT_THAT(no_remote.body, HasSubstr(R"("code":"PUSH_FAILED")"));
  EXPECT_EQ(d_.Do("POST", "/api/history/push", R"({"url":"x"})").body,
            R"({"error":{"code":"INVALID_REQUEST","message":"project_path is required"}})"
            "\n");

  const std::string bare = d_.dir() + "/remote.git";
  base::ChildSpec spec;
  spec.argv = {"git", "init", "--quiet", "--bare", bare};
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run));
  server::Reply remote =
      d_.Do("POST", "/api/history/remote", R"({"project_path":)" + js(p_) + R"(,"url":)" + js(" " + bare + " ") + "}");
  ASSERT_EQ(remote.body, R"({"ok":true})"
                         "\n");
  server::Reply pushed = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  base::ChildSpec log;
  log.argv = {"git", "-C", bare, "log", "--format=%s", "--all"};
  std::string out;
  log.on_stdout_line = [&](std::string_view line) { out += std::string(line) + "\n"; };
  base::ChildRun log_run;
  ASSERT_FALSE(base::RunChild(base::Background(), log, &log_run));
  EXPECT_EQ(out, "Initialise history\n");
}

TEST_F(HistoryDaemonTest, URLsThatGitWouldReadAsAnOptionOrAProgramAreRefusedBeforeAnyGitRuns) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).status, 200);
  const std::string config = *base::ReadFile(p_ + "/.git/config");
  const std::string clone = d_.home() + "/films/clone.tolq";
  const size_t runs = gitRuns();
  ASSERT_GT(runs, 0u) << "the noting git is not the one the daemon runs";
  for (const std::string& url : {std::string("fd::17"), std::string("ext::sh -c x"), std::string("-uoption"),
                                 std::string("https://example.invalid/a\nb")}) {
    server::Reply remote =
        d_.Do("POST", "/api/history/remote", R"({"project_path":)" + js(p_) + R"(,"url":)" + js(url) + "}");
    EXPECT_EQ(remote.status, 400) << url;
    EXPECT_THAT(remote.body, StartsWith(R"({"error":{"code":"INVALID_REQUEST","message":"tolq: remote URL refused: )"))
        << url;
    server::Reply cloned =
        d_.Do("POST", "/api/import/clone", R"({"repo_url":)" + js(url) + R"(,"target_path":)" + js(clone) + "}");
    EXPECT_EQ(cloned.status, 400) << url;
    EXPECT_THAT(cloned.body, StartsWith(R"({"error":{"code":"INVALID_REQUEST","message":"tolq: remote URL refused: )"))
        << url;
  }
  EXPECT_EQ(gitRuns(), runs);
  EXPECT_EQ(*base::ReadFile(p_ + "/.git/config"), config);
  EXPECT_FALSE(std::filesystem::exists(clone));
}

TEST_F(HistoryDaemonTest, APackagesOwnGitSettingsRunNothingAndWriteNowhereElse) {
  // A package whose .git/config came with it, as from a copied or synced
  // folder: its hostile settings are refused before any git command of the
  // checkpoint or the push, and a remote inside it receives the push
  // without running any of its hooks.
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).status, 200);
  const std::string outside = d_.dir() + "/outside";
  const std::string marker = d_.dir() + "/ran";
  const std::string marks = d_.dir() + "/marks";
  const std::string inside = p_ + "/inside.git";
  const std::string config = *base::ReadFile(p_ + "/.git/config");
  struct Case {
    const char* name;
    std::string config;   // appended to .git/config
    const char* refused;  // the refusal's key; nullptr: both go through
  } cases[] = {
      {"a transport allowed and named",
       "[protocol \"ext\"]\n\tallow = always\n[remote \"origin\"]\n\turl = \"" +
           tolq::gittest::extAddressMaking(marker) + "x\"\n",
       "protocol.ext.allow"},
      {"a remote inside the package with hooks", "[remote \"origin\"]\n\turl = " + inside + "\n", nullptr},
      {"LFS objects kept outside", "[lfs]\n\tstorage = " + outside + "\n", "lfs.storage"},
  };
  int edit = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& made : {inside, outside, marker, marks}) std::filesystem::remove_all(made);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    base::ChildSpec bare;
    bare.argv = {"git", "init", "--quiet", "--bare", inside};
    ASSERT_FALSE(base::RunChild(base::Background(), bare));
    tolq::gittest::writeMarkingHooks(inside + "/hooks", marks);
    writeFile(p_ + "/.git/config", config + c.config);
    // A person's change: new history objects, which the checkpoint's add
    // hands to Git LFS.
    server::Reply changed =
        d_.Do("PUT", "/api/dashboard/info",
              R"({"projectPath":)" + js(p_) + R"(,"patch":{"title":"Title )" + std::to_string(++edit) + R"("}})");
    ASSERT_EQ(changed.status, 200) << changed.body;

    server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", body());
    server::Reply push = d_.Do("POST", "/api/history/push", body());
    if (c.refused == nullptr) {
      EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
      EXPECT_EQ(push.status, 200) << push.body;
    } else {
      const std::string refusal =
          std::string("tolq: repository configuration can run a program or redirect a transfer: ") + c.refused;
      EXPECT_EQ(checkpoint.status, 500) << checkpoint.body;
      EXPECT_THAT(checkpoint.body, HasSubstr(refusal));
      EXPECT_EQ(push.status, 502) << push.body;
      EXPECT_THAT(push.body, HasSubstr(R"("code":"PUSH_FAILED")"));
      EXPECT_THAT(push.body, HasSubstr(refusal));
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(tolq::gittest::marksMade(marks), "");
    EXPECT_EQ(tolq::gittest::filesUnder(outside), 0);
  }
  writeFile(p_ + "/.git/config", config);
}

TEST_F(HistoryDaemonTest, APushToASilentRemoteEndsWithItsClientAndAtShutdown) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).status, 200);
  const std::string route = "/api/history/push";
  // Makes remote the package's remote.
  auto pointAt = [&](const SilentListener& remote) {
    const std::string url = "http://127.0.0.1:" + std::to_string(remote.port()) + "/r.git";
    server::Reply set =
        d_.Do("POST", "/api/history/remote", R"({"project_path":)" + js(p_) + R"(,"url":)" + js(url) + "}");
    EXPECT_EQ(set.status, 200) << set.body;
  };
  // Whether the push's git waits on remote, which will never answer: the
  // remote has a connection, and the daemon a git child (the push's only
  // one then), whose groups it gives.
  auto waitsOn = [&](const SilentListener& remote, std::set<pid_t>* groups) {
    return remote.accepted() > 0 && !(*groups = gitGroups(d_.pid())).empty();
  };

  // The client gives up while the push's git waits on the remote: the
  // request ends, its git children waited for before its answer is logged,
  // and what else ran in their groups is ended too.
  SilentListener silent;
  pointAt(silent);
  std::set<pid_t> first;
  {
    GivenUpRequest pushing(d_, route, body());
    EXPECT_TRUE(pushing.GiveUpWhen([&] { return waitsOn(silent, &first); }))
        << "no give-up landed while the push waited on the remote";
  }
  ASSERT_TRUE(eventually([&] { return postsAnswered(d_, route) == 1; }, scaled(std::chrono::seconds(20))))
      << "the push outlived its client";
  EXPECT_TRUE(gitGroups(d_.pid()).empty()) << "the push answered before its git ended";
  EXPECT_TRUE(eventually([&] { return groupsGone(first); }, scaled(std::chrono::seconds(10))));

  // The daemon is stopped while a push waits on a remote of its own: the
  // push still runs at the server's shutdown deadline, which ends it and
  // its children; the daemon waits for them, and none is left running.
  SilentListener quiet;
  pointAt(quiet);
  std::set<pid_t> second;
  std::thread waits([&] { (void)patientPost(route); });
  EXPECT_TRUE(eventually([&] { return waitsOn(quiet, &second); }, scaled(std::chrono::seconds(20))))
      << "the second push never reached its remote";
  EXPECT_EQ(d_.Stop(), 0);
  waits.join();
  EXPECT_THAT(d_.Stderr(), HasSubstr("server shutdown error: context deadline exceeded"));
  EXPECT_TRUE(eventually([&] { return groupsGone(second); }, scaled(std::chrono::seconds(10))));
  EXPECT_TRUE(groupsGone(first));
}

// A git run by the test in dir: its output, or the failure with git's
// own words.
base::Result<std::string> gitIn(const std::string& dir, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.keep_stderr = true;
  base::ChildRun run;
  if (base::Error err = base::RunChild(base::Background(), spec, &run)) {
    return base::Errorf("git %s: %w: %s", args[0], err, run.err);
  }
  return run.out;
}

// Whether a process that still runs has dir as its working folder.
bool runsIn(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (ec || cwd != dir) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') return true;
  }
  return false;
}

// How many commits the history in dir has (0 with none, or no repository).
int commitCount(const std::string& dir) {
  base::Result<std::string> count = gitIn(dir, {"rev-list", "--all", "--count"});
  return count.ok() ? std::atoi(count->c_str()) : 0;
}

// The package's story lock file, as the daemon names it once it has
// resolved the package's path.
std::string storyLockFile(const std::string& package) {
  return (std::filesystem::canonical(package) / "history" / "story-transaction.lock").string();
}

// The lock held by the test; a person's change to the package; the daemon's
// writes from a checkpoint, an undo and a restore whose clients go while
// the daemon waits for the lock. Each wait ends with its client and starts
// nothing, and once the lock is free nothing of theirs is written: the
// commits and the person's change are as they were, and the next
// checkpoint records that change.
TEST_F(HistoryDaemonTest, AReceivedPackageRunsNothingAndWritesNowhereElseOnAnyRoute) {
  // A copy of a package with a history, given each thing a folder received
  // from elsewhere can bring that would have Git run a program or write
  // outside it (tolq::gittest::receivedPackageCases).
  advanced(true);
  server::Reply made = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string first = member(made.body, "hash");
  int n = 0;
  for (const tolq::gittest::ReceivedPackageCase& c : tolq::gittest::receivedPackageCases()) {
    SCOPED_TRACE(c.name);
    const std::string place = d_.dir() + "/received-" + std::to_string(++n);
    const std::string outside = place + "/outside", marks = place + "/marks", program = place + "/program.sh";
    std::filesystem::create_directories(outside);
    tolq::gittest::writeMarkingProgram(program, marks);
    const std::string pkg = d_.home() + "/films/received-" + std::to_string(n) + ".tolq";
    base::ChildSpec cp;
    cp.argv = {"cp", "-a", "--", p_, pkg};
    ASSERT_FALSE(base::RunChild(base::Background(), cp));
    // Opened as it came (the copy is given its own identity) and changed
    // by a person, then given what the case brings.
    server::Reply opened = d_.Do("POST", "/api/projects/open", R"({"path":)" + js(pkg) + "}");
    ASSERT_EQ(opened.status, 200) << opened.body;
    server::Reply changed = editInfo(pkg);
    ASSERT_EQ(changed.status, 200) << changed.body;
    c.make(pkg, outside, program);
    const auto before = base::FileMarksOf(outside);
    const std::string project = R"({"project_path":)" + js(pkg);

    EXPECT_EQ(d_.Do("GET", "/api/git/status?projectPath=" + custody::QueryEscape(pkg)).status, 200);
    server::Reply listed = d_.Do("GET", "/api/projects");
    EXPECT_EQ(listed.status, 200);
    EXPECT_THAT(listed.body, HasSubstr(js(pkg)));
    const struct {
      const char* method;
      std::string path;
      std::string payload;
      int admitted;
    } routes[] = {
        // The story check reads the files under assets/, the submodule's
        // among them, before Git runs.
        {"POST", "/api/git/checkpoint", project + "}", c.submodule.starts_with("assets/") ? 409 : 200},
        {"GET", "/api/history/checkpoints?project_path=" + custody::QueryEscape(pkg), "", 200},
        {"POST", "/api/git/undo", project + "}", 200},
        {"POST", "/api/git/restore", project + R"(,"commit_hash":)" + js(first) + "}", 200},
    };
    for (const auto& route : routes) {
      SCOPED_TRACE(route.path);
      server::Reply r = d_.Do(route.method, route.path, route.payload);
      if (c.refused.empty()) {
        EXPECT_EQ(r.status, route.admitted) << r.body;
        continue;
      }
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_THAT(r.body, HasSubstr(c.words));
    }
    EXPECT_EQ(tolq::gittest::marksMade(marks), "");
    EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(outside)), std::set<std::string>());
  }
}

TEST_F(HistoryDaemonTest, APushThroughALinkAndDotDotIsCheckedWhereGitArrives) {
  // The remote "sub/../inner.git", sub a link inside the package to
  // deep/er: Git's receiving side reaches deep/inner.git, whose own
  // configuration names a program.
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).status, 200);
  const std::string marker = d_.dir() + "/ran";
  std::filesystem::create_directories(p_ + "/deep/er");
  ASSERT_EQ(::symlink("deep/er", (p_ + "/sub").c_str()), 0);
  for (const char* repo : {"deep/inner.git", "inner.git"}) {
    ASSERT_TRUE(gitIn(p_, {"init", "--quiet", "--bare", repo}).ok());
  }
  ASSERT_TRUE(gitIn(p_ + "/deep/inner.git", {"config", "core.alternateRefsCommand", "touch " + marker}).ok());
  ASSERT_TRUE(gitIn(p_, {"remote", "add", "origin", "sub/../inner.git"}).ok());
  server::Reply push = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(push.status, 502) << push.body;
  EXPECT_THAT(push.body, HasSubstr(R"("code":"PUSH_FAILED")"));
  EXPECT_THAT(push.body, HasSubstr("the repository at sub/../inner.git: tolq: repository configuration can run a "
                                   "program or redirect a transfer: core.alternaterefscommand"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HistoryDaemonTest, TheOrdinaryRemotesOfAPackageCommitAndATokenIsKeptFromThePush) {
  // Each remote set with the person's own git.
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  const std::string bare = d_.dir() + "/bare.git";
  ASSERT_TRUE(gitIn(d_.dir(), {"init", "--quiet", "--bare", bare}).ok());
  const std::string token = "https://user:s3cret-token@example.invalid/story.git";
  for (const std::string& url : {std::string("https://user@example.invalid/story.git"), token,
                                 std::string("ssh://git@example.invalid/story.git"), "file://" + bare}) {
    SCOPED_TRACE(url);
    (void)gitIn(p_, {"remote", "remove", "origin"});
    ASSERT_TRUE(gitIn(p_, {"remote", "add", "origin", url}).ok());
    personsChange();
    server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", body());
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    EXPECT_THAT(checkpoint.body, HasSubstr(R"("recorded":true)"));
    server::Reply listed = d_.Do("GET", "/api/history/checkpoints?project_path=" + custody::QueryEscape(p_));
    EXPECT_EQ(listed.status, 200) << listed.body;
    server::Reply status = d_.Do("GET", "/api/git/status?projectPath=" + custody::QueryEscape(p_));
    EXPECT_THAT(status.body, HasSubstr(R"("git_has_remote":true)"));
    EXPECT_EQ(d_.Do("POST", "/api/git/undo", body()).status, 200);
  }
  // The push that would send the token refuses, naming the road to take,
  // and never shows it; the remote route still refuses one given.
  (void)gitIn(p_, {"remote", "remove", "origin"});
  ASSERT_TRUE(gitIn(p_, {"remote", "add", "origin", token}).ok());
  server::Reply push = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(push.status, 502) << push.body;
  EXPECT_THAT(push.body, HasSubstr(R"(the address of remote \"origin\": tolq: remote URL carries a password or )"
                                   R"(token; store it with a Git credential helper instead)"));
  EXPECT_THAT(push.body, Not(HasSubstr("s3cret")));
  server::Reply set =
      d_.Do("POST", "/api/history/remote", R"({"project_path":)" + js(p_) + R"(,"url":)" + js(token) + "}");
  EXPECT_EQ(set.status, 400) << set.body;
  EXPECT_THAT(set.body, Not(HasSubstr("s3cret")));
}

TEST_F(HistoryDaemonTest, WritesGivenUpWhileAnotherProgramHoldsTheStoryLockWriteNothing) {
  advanced(true);
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string hash = member(first.body, "hash");
  personsChange();
  const std::string info = *base::ReadFile(p_ + "/info.json");
  const int commits = commitCount(p_);
  ASSERT_EQ(commits, 1);
  std::filesystem::remove(bin_.path() + "/runs");

  auto elsewhere = tolq::AcquireStoryLock(base::Background(), p_, tolq::StoryLockMode::kExclusive);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();
  const std::string lock_file = storyLockFile(p_);
  const struct {
    const char* path;
    std::string payload;
  } cases[] = {
      {"/api/git/checkpoint", R"({"project_path":)" + js(p_) + R"(,"message":"late"})"},
      {"/api/git/undo", body()},
      {"/api/git/restore", R"({"project_path":)" + js(p_) + R"(,"commit_hash":)" + js(hash) + "}"},
  };
  for (const auto& c : cases) {
    GivenUpRequest request(d_, c.path, c.payload);
    EXPECT_TRUE(request.GiveUpWhen([&] { return hasOpen(d_.pid(), lock_file); }))
        << c.path << ": no give-up landed during the work";
    EXPECT_TRUE(eventually([&] { return !hasOpen(d_.pid(), lock_file); }, scaled(std::chrono::seconds(20))))
        << c.path << ": the wait for the lock outlived its client";
    EXPECT_FALSE(runsAChild(d_.pid())) << c.path;
  }
  (*elsewhere)->Release();

  EXPECT_FALSE(runsAChild(d_.pid()));
  EXPECT_EQ(commitCount(p_), commits);
  EXPECT_EQ(*base::ReadFile(p_ + "/info.json"), info);
  base::Result<std::string> runs = base::ReadFile(bin_.path() + "/runs");
  const std::string ran = runs.ok() ? *runs : "";
  for (const char* words : {"add --all", "commit --quiet", "checkout"}) EXPECT_THAT(ran, Not(HasSubstr(words)));
  server::Reply next = d_.Do("POST", "/api/git/checkpoint", body());
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_THAT(next.body, HasSubstr(R"("recorded":true)"));
  EXPECT_EQ(commitCount(p_), commits + 1);
}

// The lock held by the test while a checkpoint's client still waits, and
// the daemon stopped: it ends within the server's limit and the bound of
// its wait for the history writes, and the checkpoint writes nothing.
TEST_F(HistoryDaemonTest, AStopWhileACheckpointWaitsForTheStoryLockEndsTheDaemon) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  personsChange();
  auto elsewhere = tolq::AcquireStoryLock(base::Background(), p_, tolq::StoryLockMode::kExclusive);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();
  std::thread client([&] { (void)patientPost("/api/git/checkpoint"); });
  EXPECT_TRUE(eventually([&] { return hasOpen(d_.pid(), storyLockFile(p_)); }, scaled(std::chrono::seconds(20))));
  // The server's 10 s and the 30 s the daemon logs for its writes.
  EXPECT_EQ(d_.Stop(std::chrono::seconds(40 + 20)), 0);
  (*elsewhere)->Release();  // first, so that a daemon still running answers the client
  client.join();
  EXPECT_EQ(commitCount(p_), 1);
}

// A history write still running at the shutdown's bound (its git held for
// good) is cancelled there: its git is stopped and the daemon ends, saying
// how long it waited.
TEST_F(HistoryDaemonTest, AWriteStillRunningAtTheShutdownsBoundIsCancelled) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).status, 200);
  personsChange();
  holdGit(bin_.path(), "add --all");
  std::thread checkpointing([&] { (void)patientPost("/api/git/checkpoint"); });
  // Not an assertion: the client's thread is joined on every way out.
  EXPECT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(20))));
  const std::set<pid_t> held = gitGroups(d_.pid());
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(d_.Stop(std::chrono::seconds(40 + 20)), 0);
  checkpointing.join();
  EXPECT_THAT(d_.Stderr(), HasSubstr("waiting up to 30s for 1 history write(s) to finish"));
  EXPECT_THAT(d_.Stderr(), HasSubstr("WARN: cancelled 1 history write(s) still running after 30s"));
  EXPECT_TRUE(groupsGone(held));
  EXPECT_FALSE(runsIn(p_));
}

// Two first checkpoints of one package at once, on twenty fresh packages:
// both answer 200, the history has one first commit and Git finds it
// whole.
TEST_F(HistoryDaemonTest, TwoFirstCheckpointsAtOnceBothAnswer) {
  advanced(true);
  for (int round = 0; round < 20; ++round) {
    const std::string fresh = d_.home() + "/films/fresh-" + std::to_string(round) + ".tolq";
    std::filesystem::copy(p_, fresh, std::filesystem::copy_options::recursive);
    const std::string payload = R"({"project_path":)" + js(fresh) + "}";
    server::Reply a, b;
    std::thread one([&] { a = d_.Do("POST", "/api/git/checkpoint", payload); });
    std::thread two([&] { b = d_.Do("POST", "/api/git/checkpoint", payload); });
    one.join();
    two.join();
    EXPECT_EQ(a.status, 200) << "round " << round << ": " << a.body;
    EXPECT_EQ(b.status, 200) << "round " << round << ": " << b.body;
    EXPECT_EQ(commitCount(fresh), 1) << "round " << round;
    base::Result<std::string> fsck = gitIn(fresh, {"fsck", "--no-progress"});
    EXPECT_TRUE(fsck.ok()) << "round " << round << ": " << (fsck.ok() ? "" : fsck.error().message());
  }
}

// Runs the built tool with args, HOME at home and the system's git and
// git-lfs on PATH: "" when it succeeds, else its failure and what it wrote
// to its error stream.
std::string runTool(const std::vector<std::string>& args, const std::string& home) {
  base::ChildSpec spec;
  spec.argv = {daemontest::Daemon::ToolsBinary()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  return err ? err.message() + ": " + run.err : "";
}

// The feature-length script imported once for the suite by the built tool;
// each test takes a copy of the fresh package.
class FeatureHistoryDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fresh_ = new base::ScopedTempDir;
    const std::string script = fresh_->path() + "/feature.fountain";
    std::ofstream(script) << benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR);
    ASSERT_EQ(runTool({"parser", "parse", "--output", fresh_->path() + "/p.tolq", script}, fresh_->path()), "");
  }
  static void TearDownTestSuite() {
    delete fresh_;
    fresh_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(fresh_, nullptr);
    std::filesystem::create_directories(d_.home() + "/films");
    std::filesystem::copy(fresh_->path() + "/p.tolq", p_, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(d_.zarnu_dir());
    writeFile(d_.zarnu_dir() + "/config.json",
              R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})");
    ASSERT_TRUE(d_.Start());
  }

  std::string body() { return R"({"project_path":)" + js(p_) + "}"; }
  // Whether the daemon has run git with these words.
  bool gitRan(const std::string& words) {
    base::Result<std::string> runs = base::ReadFile(bin_.path() + "/runs");
    return runs.ok() && runs->find(words) != std::string::npos;
  }
  // Waits until the daemon runs no child and nothing runs in the package.
  bool settled() { return settled("", 0); }
  // The same once the daemon has also logged more than answered_before
  // answers to path: a write runs inside its request, so once a given-up
  // one is answered no git of its write starts any more.
  bool settled(const std::string& path, size_t answered_before) {
    return eventually(
        [&] {
          if (answered(path) <= answered_before && !path.empty()) return false;
          for (const ProcessFacts& p : processes()) {
            if (p.parent == d_.pid() && p.state != 'Z') return false;
          }
          return !runsIn(p_);
        },
        scaled(std::chrono::seconds(120)));
  }
  // How many answers to POSTs of path the daemon has logged.
  size_t answered(const std::string& path) { return postsAnswered(d_, path); }
  // What a person finds once nothing runs: no index lock, a repository
  // that Git finds whole, and the story files as the last checkpoint has
  // them.
  void expectWhole(const std::string& when) {
    EXPECT_FALSE(std::filesystem::exists(p_ + "/.git/index.lock")) << when;
    base::Result<std::string> fsck = gitIn(p_, {"fsck", "--no-progress"});
    EXPECT_TRUE(fsck.ok()) << when << ": " << (fsck.ok() ? "" : fsck.error().message());
    base::Result<std::string> status = gitIn(p_, {"status", "--porcelain"});
    EXPECT_EQ(status.ok() ? *status : status.error().message(), "") << when;
  }
  // The story folder's files, gone as if a person had deleted them.
  void loseStory() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p_ + "/story")) {
      if (entry.is_regular_file()) std::filesystem::remove(entry.path());
    }
  }
  // How many files the story folder holds.
  int storyFiles() {
    int n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p_ + "/story")) n += entry.is_regular_file();
    return n;
  }

  static base::ScopedTempDir* fresh_;
  base::ScopedTempDir bin_;
  daemontest::Daemon d_{notingGit(bin_.path())};
  std::string p_ = d_.home() + "/films/p.tolq";
};

base::ScopedTempDir* FeatureHistoryDaemonTest::fresh_ = nullptr;

// The first checkpoint of the package makes its history and adds every
// file. Its client gives up while one of its git runs, held until the
// give-up has reached the daemon: each comes after the write's first change
// (git init), so it finishes whole: no index lock is left, Git finds the
// repository whole, and the next checkpoint answers with every file
// committed.
TEST_F(FeatureHistoryDaemonTest, ACheckpointGivenUpFinishesAndTheNextOneAnswers) {
  for (const char* words : {"init --quiet", "lfs install", "add --all", "commit --quiet"}) {
    const std::string when = std::string("given up while git ") + words + " runs";
    // Each round starts without a history, so that its checkpoint adds
    // every file again.
    std::filesystem::remove_all(p_ + "/.git");
    std::filesystem::remove(bin_.path() + "/runs");
    holdGit(bin_.path(), words);
    const size_t before = answered("/api/git/checkpoint");
    bool landed = false;
    {
      GivenUpRequest request(d_, "/api/git/checkpoint", body());
      landed = request.GiveUpWhen([&] { return gitHeld(bin_.path()); });
    }
    letGitGo(bin_.path());
    EXPECT_TRUE(landed) << when << ": no give-up landed during the work";
    ASSERT_TRUE(settled("/api/git/checkpoint", before)) << when;
    EXPECT_EQ(commitCount(p_), 1) << when;
    expectWhole(when + ", finished");
    EXPECT_FALSE(std::filesystem::exists(p_ + "/.git/index.lock")) << when;

    server::Reply next = d_.Do("POST", "/api/git/checkpoint", body());
    EXPECT_EQ(next.status, 200) << when << ": " << next.body;
    ASSERT_TRUE(settled()) << when;
    expectWhole(when);
    EXPECT_EQ(commitCount(p_), 1) << when;
    base::Result<std::string> files = gitIn(p_, {"ls-files"});
    ASSERT_TRUE(files.ok());
    EXPECT_GT(std::count(files->begin(), files->end(), '\n'), 3000) << when;
  }
  EXPECT_EQ(d_.Stop(), 0);
  EXPECT_FALSE(runsIn(p_));
}

// Undo and restore run the tool, whose git puts back the story files, while
// the daemon holds the story lock for it. A client that gives up while the
// daemon waits for that lock (held by the test) starts no tool, and nothing
// is put back; one that gives up while the tool's git runs (held until the
// give-up has reached the daemon) leaves it to finish: every file back and
// no index lock. Either way the next call answers and puts every file back.
TEST_F(FeatureHistoryDaemonTest, AnUndoOrARestoreGivenUpPutsEveryFileBack) {
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string hash = member(first.body, "hash");
  ASSERT_EQ(hash.size(), 40u);
  const int story_files = storyFiles();
  const std::string lock_file = storyLockFile(p_);
  struct Case {
    const char* path;
    std::string payload;
    const char* git_words;  // what the tool's git runs
  } cases[] = {
      {"/api/git/undo", body(), "checkout -- ."},
      {"/api/git/restore", R"({"project_path":)" + js(p_) + R"(,"commit_hash":)" + js(hash) + "}", "-- ."},
  };
  for (const Case& c : cases) {
    for (bool lock_held_elsewhere : {true, false}) {
      const std::string when =
          std::string(c.path) + (lock_held_elsewhere ? " given up while the lock is held" : " given up while git runs");
      loseStory();
      std::filesystem::remove(bin_.path() + "/runs");
      std::unique_ptr<tolq::StoryLock> elsewhere;
      if (lock_held_elsewhere) {
        auto taken = tolq::AcquireStoryLock(base::Background(), p_, tolq::StoryLockMode::kExclusive);
        ASSERT_TRUE(taken.ok()) << taken.error().message();
        elsewhere = std::move(*taken);
      } else {
        holdGit(bin_.path(), c.git_words);
      }
      const size_t before = answered(c.path);
      bool landed = false;
      {
        GivenUpRequest request(d_, c.path, c.payload);
        landed = request.GiveUpWhen(
            [&] { return lock_held_elsewhere ? hasOpen(d_.pid(), lock_file) : gitHeld(bin_.path()); });
      }
      EXPECT_TRUE(landed) << when << ": no give-up landed during the work";
      if (lock_held_elsewhere) {
        EXPECT_TRUE(eventually([&] { return !hasOpen(d_.pid(), lock_file); }, scaled(std::chrono::seconds(20))))
            << when;
        EXPECT_FALSE(runsAChild(d_.pid())) << when;
        elsewhere->Release();
      } else {
        letGitGo(bin_.path());
      }
      ASSERT_TRUE(settled(c.path, before)) << when;
      EXPECT_EQ(storyFiles(), lock_held_elsewhere ? 0 : story_files) << when;
      EXPECT_FALSE(std::filesystem::exists(p_ + "/.git/index.lock")) << when;
      server::Reply next = d_.Do("POST", c.path, c.payload);
      EXPECT_EQ(next.status, 200) << when << ": " << next.body;
      ASSERT_TRUE(settled()) << when;
      expectWhole(when);
      EXPECT_EQ(storyFiles(), story_files) << when;
    }
  }
  EXPECT_EQ(d_.Stop(), 0);
  EXPECT_FALSE(runsIn(p_));
}

// A daemon stopped while a checkpoint runs past the shutdown's deadline
// for requests (its LFS filter made slow, so that "git add" holds the index
// lock that long) waits for it: it exits with the checkpoint made, no git
// runs in the package after it, and the next daemon's checkpoint finds
// nothing new.
TEST_F(FeatureHistoryDaemonTest, TheShutdownWaitsForACheckpointUnderWay) {
  const std::string bin = bin_.path();
  const std::string slow = base::ShellQuoted(bin + "/slow");
  writeFile(bin + "/git-lfs", "#!/bin/sh\nif [ \"$1\" = filter-process ] && [ -e " + slow + " ]; then rm -f " + slow +
                                  "; sleep 11; fi\nexec /usr/bin/git-lfs \"$@\"\n");
  std::filesystem::permissions(bin + "/git-lfs", std::filesystem::perms::owner_all);
  writeFile(bin + "/slow", "");
  server::Reply reply;
  std::thread client([&] { reply = d_.Do("POST", "/api/git/checkpoint", body()); });
  // Not an assertion: the client's thread is joined on every way out.
  EXPECT_TRUE(eventually([&] { return gitRan("add --all"); }, scaled(std::chrono::seconds(60))));
  EXPECT_EQ(d_.Stop(std::chrono::seconds(90)), 0);
  client.join();
  EXPECT_FALSE(std::filesystem::exists(bin + "/slow"));  // the slow filter ran
  EXPECT_THAT(d_.Stderr(), HasSubstr("POST /api/git/checkpoint 200"));
  EXPECT_FALSE(runsIn(p_));
  expectWhole("after the shutdown");
  ASSERT_TRUE(d_.Start());
  server::Reply next = d_.Do("POST", "/api/git/checkpoint", body());
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_THAT(next.body, StartsWith(R"({"data":{"hash":"","recorded":false,)"));
  EXPECT_EQ(d_.Stop(), 0);
}

// The packages an init can meet, each a copy of the imported sample made
// for one round: a fresh one, the user's own repository (ignore and
// attributes files of theirs, a file the format does not track, every file
// committed), and
// that repository as an init stopped before its commit left it (the format
// files written, every file out of the index).
class InitDaemonTest : public HistoryDaemonTest {
 protected:
  enum class Kind { kFresh, kUsers, kStopped };

  void SetUp() override {
    HistoryDaemonTest::SetUp();
    advanced(true);
  }
  // A new copy of the sample of kind.
  std::string package(Kind kind) {
    const std::string pkg = d_.home() + "/films/round-" + std::to_string(rounds_++) + ".tolq";
    std::filesystem::copy(p_, pkg, std::filesystem::copy_options::recursive);
    if (kind == Kind::kFresh) return pkg;
    EXPECT_TRUE(gitIn(pkg, {"init", "--quiet"}).ok());
    writeFile(pkg + "/.gitignore", "*.bak\n");
    writeFile(pkg + "/.gitattributes", "*.wav binary\n");
    writeFile(pkg + "/notes.txt", "mine\n");
    EXPECT_TRUE(gitIn(pkg, {"add", "--all", "."}).ok());
    base::Result<std::string> mine =
        gitIn(pkg, {"-c", "user.name=Ana", "-c", "user.email=ana@example.invalid", "commit", "--quiet", "-m", "mine"});
    EXPECT_TRUE(mine.ok()) << (mine.ok() ? "" : mine.error().message());
    if (kind == Kind::kUsers) return pkg;
    EXPECT_TRUE(tolq::writeHistoryFormatFiles(base::Background(), pkg).ok());
    EXPECT_TRUE(gitIn(pkg, {"rm", "-r", "--cached", "--quiet", "."}).ok());
    return pkg;
  }
  static std::string payload(const std::string& pkg) { return R"({"project_path":)" + js(pkg) + "}"; }
  // A POST whose client waits as long as it takes.
  server::Reply patientDo(const std::string& path, const std::string& payload) { return post(path, payload, 600000); }
  // Waits until the daemon has answered path more than before times, runs
  // no child and nothing runs in pkg.
  bool settled(const std::string& path, size_t before, const std::string& pkg) {
    return eventually([&] { return postsAnswered(d_, path) > before && !runsAChild(d_.pid()) && !runsIn(pkg); },
                      scaled(std::chrono::seconds(120)));
  }
  // What an init may change in pkg: the format files (the user's own
  // ignore file among them), the repository's configuration, its index
  // and HEAD.
  static std::string reach(const std::string& pkg) {
    auto read = [](const std::string& path) {
      base::Result<std::string> bytes = base::ReadFile(path);
      return bytes.ok() ? *bytes : std::string("<none>");
    };
    base::Result<std::string> index = gitIn(pkg, {"ls-files", "--stage"});
    base::Result<std::string> head = gitIn(pkg, {"rev-parse", "--verify", "--quiet", "HEAD"});
    return read(pkg + "/.gitignore") + "|" + read(pkg + "/.gitattributes") + "|" + read(pkg + "/.git/config") + "|" +
           (index.ok() ? *index : "<no index>") + "|" + (head.ok() ? *head : "<no HEAD>");
  }
  // An init that ran whole: HEAD is its checkpoint with text, pinned to a
  // change, on top of the commits before it (commits in all), nothing
  // staged (no deletion above all), no index lock, and Git finds the
  // repository whole.
  static void expectInitWhole(const std::string& pkg, const std::string& text, int commits, const std::string& when) {
    base::Result<std::string> subject = gitIn(pkg, {"log", "-1", "--format=%s"});
    EXPECT_EQ(subject.ok() ? *subject : subject.error().message(), text + "\n") << when;
    base::Result<std::string> message = gitIn(pkg, {"log", "-1", "--format=%B"});
    EXPECT_THAT(message.ok() ? *message : "", HasSubstr("\n\nTOLQ-Change: change_")) << when;
    EXPECT_EQ(commitCount(pkg), commits) << when;
    base::Result<std::string> staged = gitIn(pkg, {"diff", "--cached", "--name-status"});
    EXPECT_EQ(staged.ok() ? *staged : staged.error().message(), "") << when;
    EXPECT_FALSE(std::filesystem::exists(pkg + "/.git/index.lock")) << when;
    base::Result<std::string> fsck = gitIn(pkg, {"fsck", "--no-progress"});
    EXPECT_TRUE(fsck.ok()) << when << ": " << (fsck.ok() ? "" : fsck.error().message());
    base::Result<std::string> tracked = gitIn(pkg, {"ls-files", "text.fountain", "story/ledger.json"});
    EXPECT_EQ(tracked.ok() ? *tracked : "", "story/ledger.json\ntext.fountain\n") << when;
  }
  // The text and number of commits of a whole init of kind.
  static const char* textOf(Kind kind) { return kind == Kind::kFresh ? "Initialise history" : "Start TOLQ history"; }
  static int commitsOf(Kind kind) { return kind == Kind::kFresh ? 1 : 2; }

  int rounds_ = 0;
};

// Every route that reaches a lasting write, each on a package made for one
// round: the init of a fresh package, of the user's own repository and of
// one whose init stopped before its commit; the checkpoint falling back to
// the init of the first two; the checkpoint of a history with a person's
// change; undo and the tool's restore of a changed text; the commit of a
// restore token; the remote's URL.
enum class Route {
  kInitFresh,
  kInitUsers,
  kInitStopped,
  kCheckpointFresh,
  kCheckpointUsers,
  kCheckpoint,
  kUndo,
  kToolRestore,
  kRestoreToken,
  kSetRemote
};

// One route's table: its path, the package it starts from and each Git call
// of its write in order, with whether a give-up while it runs comes after
// the write's first change (so that the write runs whole) or before it.
struct RouteCase {
  const char* name;
  Route route;
  const char* path;
  std::vector<std::pair<const char*, bool>> calls;
};

// The Git calls of an init, each after its first change.
const std::vector<std::pair<const char*, bool>> kFreshInitCalls = {
    {"init --quiet", true},         {"lfs install --local", true}, {"--ignore-unmatch -- :(glob)", true},
    {"ls-files -z --others", true}, {"add --all -- .", true},      {"rev-list --max-count=1 --all", true},
    {"commit --quiet", true},       {"log --format=", true},
};
const std::vector<std::pair<const char*, bool>> kUsersInitCalls = {
    {"rm -r --cached", true},
    {"lfs install --local", true},
    {"--ignore-unmatch -- :(glob)", true},
    {"ls-files -z --others", true},
    {"add --all -- .", true},
    {"rev-list --max-count=1 --all", true},
    {"diff --cached --name-only", true},
    {"commit --quiet", true},
    {"log --format=", true},
};

// gtest's name of a case in its messages.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

// A route's rounds: its client closes the connection at once after sending,
// shuts its sending side at once, goes after 10, 50 or 300 ms, or goes while
// each Git call of the write is held (until the give-up has reached the
// daemon). Afterwards the package is as it was (the format files byte for
// byte, the repository's configuration, index and HEAD, every file of the
// working tree), or the write ran whole and answered as a whole write does;
// a give-up during a held call is exact: nothing changed before the first
// change, whole after it. A write that changed anything never answers or
// logs "context canceled". An init whose client waits then finds or
// commits the package's first checkpoint.
class GivenUpWriteDaemonTest : public InitDaemonTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  // A round's package and what the route is asked.
  struct Round {
    std::string pkg;
    std::string payload;
    std::function<void(const std::string& when)> expectWhole;
  };

  // A new package for one round of route, with the payload its write is
  // asked with and the check of that write run whole.
  Round prepare(Route route) {
    Round r;
    switch (route) {
      case Route::kInitFresh:
      case Route::kCheckpointFresh:
        return initRound(Kind::kFresh);
      case Route::kInitUsers:
      case Route::kCheckpointUsers:
        return initRound(Kind::kUsers);
      case Route::kInitStopped:
        return initRound(Kind::kStopped);
      default:
        break;
    }
    r.pkg = package(Kind::kFresh);
    r.payload = payload(r.pkg);
    server::Reply init = patientDo("/api/git/init", r.payload);
    EXPECT_EQ(init.status, 200) << init.body;
    const std::string pkg = r.pkg, text = pkg + "/text.fountain";
    switch (route) {
      case Route::kCheckpoint:
        change(pkg);
        r.expectWhole = [pkg](const std::string& when) {
          base::Result<std::string> subject = gitIn(pkg, {"log", "-1", "--format=%s"});
          EXPECT_EQ(subject.ok() ? *subject : subject.error().message(), "Checkpoint\n") << when;
          EXPECT_EQ(commitCount(pkg), 2) << when;
          expectClean(pkg, when);
        };
        break;
      case Route::kUndo:
      case Route::kToolRestore: {
        const std::string committed = *base::ReadFile(text);
        writeFile(text, "changed\n");
        if (route == Route::kToolRestore) {
          base::Result<std::string> head = gitIn(pkg, {"rev-parse", "HEAD"});
          r.payload = R"({"project_path":)" + js(pkg) + R"(,"commit_hash":)" +
                      js(std::string(base::TrimWhiteSpace(head.ok() ? *head : ""))) + "}";
        }
        r.expectWhole = [pkg, text, committed](const std::string& when) {
          EXPECT_EQ(*base::ReadFile(text), committed) << when;
          expectClean(pkg, when);
        };
        break;
      }
      case Route::kRestoreToken: {
        base::Result<std::string> head = gitIn(pkg, {"rev-parse", "HEAD"});
        const std::string info = *base::ReadFile(pkg + "/info.json");
        change(pkg);
        server::Reply preview =
            patientDo("/api/history/restore", R"({"project_path":)" + js(pkg) + R"(,"commit":)" +
                                                  js(std::string(base::TrimWhiteSpace(head.ok() ? *head : ""))) + "}");
        EXPECT_EQ(preview.status, 200) << preview.body;
        r.payload = R"({"project_path":)" + js(pkg) + R"(,"token":)" + js(member(preview.body, "token")) + "}";
        r.expectWhole = [pkg, info](const std::string& when) {
          EXPECT_EQ(*base::ReadFile(pkg + "/info.json"), info) << when;
          EXPECT_THAT(*base::ReadFile(pkg + "/story/ledger.json"), ContainsRegex(R"("kind": ?"restore")")) << when;
        };
        break;
      }
      case Route::kSetRemote: {
        const std::string url = d_.dir() + "/remote of " + std::to_string(rounds_) + ".git";
        r.payload = R"({"project_path":)" + js(pkg) + R"(,"url":)" + js(url) + "}";
        r.expectWhole = [pkg, url](const std::string& when) {
          base::Result<std::string> got = gitIn(pkg, {"remote", "get-url", "origin"});
          EXPECT_EQ(got.ok() ? *got : got.error().message(), url + "\n") << when;
        };
        break;
      }
      default:
        break;
    }
    return r;
  }
  Round initRound(Kind kind) {
    Round r;
    r.pkg = package(kind);
    r.payload = payload(r.pkg);
    r.expectWhole = [pkg = r.pkg, kind](const std::string& when) {
      expectInitWhole(pkg, textOf(kind), commitsOf(kind), when);
    };
    return r;
  }
  static Kind kindOf(Route route) {
    switch (route) {
      case Route::kInitFresh:
      case Route::kCheckpointFresh:
        return Kind::kFresh;
      case Route::kInitStopped:
        return Kind::kStopped;
      default:
        return Kind::kUsers;
    }
  }
  static bool isInit(Route route) {
    return route == Route::kInitFresh || route == Route::kInitUsers || route == Route::kInitStopped ||
           route == Route::kCheckpointFresh || route == Route::kCheckpointUsers;
  }
  // A person's change to pkg's story, through the daemon.
  void change(const std::string& pkg) {
    server::Reply edit =
        d_.Do("PUT", "/api/dashboard/info", R"({"projectPath":)" + js(pkg) + R"(,"patch":{"title":"Another Title"}})");
    EXPECT_EQ(edit.status, 200) << edit.body;
  }
  // No index lock, nothing staged or changed, a repository Git finds whole.
  static void expectClean(const std::string& pkg, const std::string& when) {
    EXPECT_FALSE(std::filesystem::exists(pkg + "/.git/index.lock")) << when;
    base::Result<std::string> status = gitIn(pkg, {"status", "--porcelain"});
    EXPECT_EQ(status.ok() ? *status : status.error().message(), "") << when;
    base::Result<std::string> fsck = gitIn(pkg, {"fsck", "--no-progress"});
    EXPECT_TRUE(fsck.ok()) << when << ": " << (fsck.ok() ? "" : fsck.error().message());
  }
  // Every file of pkg's working tree (its repository aside) with its bytes.
  static std::string tree(const std::string& pkg) {
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(pkg); it != std::filesystem::end(it); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      base::Result<std::string> bytes = base::ReadFile(it->path().string());
      files.push_back(it->path().string().substr(pkg.size()) + "=" + (bytes.ok() ? *bytes : "<unreadable>"));
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string& f : files) out += f + "\n";
    return out;
  }
  // The status the daemon logged for its last answer to a POST of path.
  int lastStatus(const std::string& path) {
    const std::string log = d_.Stderr(), line = "POST " + path + " ";
    size_t at = log.rfind(line);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + line.size());
  }
  // How often the daemon has logged "context canceled".
  size_t cancelsLogged() {
    const std::string log = d_.Stderr();
    size_t n = 0;
    for (size_t at = log.find("context canceled"); at != std::string::npos; at = log.find("context canceled", at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_P(GivenUpWriteDaemonTest, AWriteWhoseClientGoesChangesNothingOrRunsWhole) {
  const RouteCase& c = GetParam();
  struct Way {
    std::string name;
    long after_ms = -1;          // gone after this long
    bool half = false;           // shuts its sending side at once
    const char* held = nullptr;  // gone while this Git call is held
    bool held_whole = false;     // that call comes after the first change
  };
  std::vector<Way> ways = {{"closed at once", 0},
                           {"half-closed at once", 0, true},
                           {"gone at 10 ms", 10},
                           {"gone at 50 ms", 50},
                           {"gone at 300 ms", 300}};
  for (const auto& [words, whole] : c.calls)
    ways.push_back({std::string("gone while git ") + words + " runs", -1, false, words, whole});

  for (const Way& way : ways) {
    Round round = prepare(c.route);
    const std::string& pkg = round.pkg;
    const std::string when = std::string(c.name) + ", " + way.name + " (" + pkg.substr(pkg.rfind('/') + 1) + ")";
    const std::string before = reach(pkg) + "|" + tree(pkg);
    const size_t answers = postsAnswered(d_, c.path), cancels = cancelsLogged();
    std::string half_answer;
    if (way.held != nullptr) {
      holdGit(bin_.path(), way.held);
      bool landed = false;
      {
        GivenUpRequest request(d_, c.path, round.payload);
        landed = request.GiveUpWhen([&] { return gitHeld(bin_.path()); });
      }
      letGitGo(bin_.path());
      EXPECT_TRUE(landed) << when << ": no give-up landed during the work";
    } else if (way.after_ms > 0) {
      (void)post(c.path, round.payload, way.after_ms);
    } else {
      GivenUpRequest request(d_, c.path, round.payload);
      if (way.half) {
        half_answer = request.HalfCloseAndRead(scaled(std::chrono::seconds(120)));
      } else {
        (void)request.GiveUpWhen([] { return true; });
      }
    }
    ASSERT_TRUE(settled(c.path, answers, pkg)) << when;
    std::filesystem::remove(bin_.path() + "/hold");  // a hold no call met

    const bool changed = reach(pkg) + "|" + tree(pkg) != before;
    if (way.held != nullptr) {
      EXPECT_EQ(changed, way.held_whole) << when;
    }
    if (changed) {
      round.expectWhole(when);
      EXPECT_EQ(lastStatus(c.path), 200) << when;
      EXPECT_EQ(cancelsLogged(), cancels) << when << ": a begun write ended with its client";
      if (way.half) {
        EXPECT_THAT(half_answer, StartsWith("HTTP/1.1 200 ")) << when;
      }
    }
    if (isInit(c.route)) {
      server::Reply next = patientDo("/api/git/init", round.payload);
      EXPECT_EQ(next.status, 200) << when << ": " << next.body;
      expectInitWhole(pkg, textOf(kindOf(c.route)), commitsOf(kindOf(c.route)), when + ", then an init");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryLastingWrite, GivenUpWriteDaemonTest,
    ::testing::Values(
        RouteCase{"init of a fresh package", Route::kInitFresh, "/api/git/init", kFreshInitCalls},
        RouteCase{"init of the user's repository", Route::kInitUsers, "/api/git/init", kUsersInitCalls},
        RouteCase{"init of a stopped init",
                  Route::kInitStopped,
                  "/api/git/init",
                  {{"rev-parse --verify --quiet HEAD", false},
                   {"log --format=", false},
                   {"ls-tree HEAD", false},
                   {"cat-file blob", false},
                   {"rm -r --cached", true},
                   {"lfs install --local", true},
                   {"commit --quiet", true}}},
        RouteCase{"checkpoint as a fresh init", Route::kCheckpointFresh, "/api/git/checkpoint", kFreshInitCalls},
        RouteCase{"checkpoint as the user's init", Route::kCheckpointUsers, "/api/git/checkpoint", kUsersInitCalls},
        RouteCase{"checkpoint of a history",
                  Route::kCheckpoint,
                  "/api/git/checkpoint",
                  {{"--ignore-unmatch -- :(glob)", true},
                   {"ls-files -z --others", true},
                   {"add --all -- .", true},
                   {"rev-list --max-count=1 --all", true},
                   {"diff --cached --name-only", true},
                   {"commit --quiet", true},
                   {"log --format=", true}}},
        RouteCase{"undo", Route::kUndo, "/api/git/undo", {{"checkout -- .", true}}},
        RouteCase{"the tool's restore",
                  Route::kToolRestore,
                  "/api/git/restore",
                  {{"rev-parse --verify --end-of-options", true}, {"-- .", true}}},
        RouteCase{"the commit of a restore token", Route::kRestoreToken, "/api/history/restore", {}},
        RouteCase{"the remote's URL",
                  Route::kSetRemote,
                  "/api/history/remote",
                  {{"remote get-url origin", false}, {"remote add", true}}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) {
      std::string name;
      for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// An upload that asks for history makes it in a task beside its answer, in
// the package's turn. With the task's init held at its LFS set-up the
// upload has answered 201; an init of the same package asked meanwhile
// (read by the daemon) waits for the task's to end: one init commits, the
// other finds its checkpoint and runs no LFS set-up of its own. A daemon
// stopped while such a task is held waits for it, and the task ends whole.
TEST_F(InitDaemonTest, AnUploadsInitTakesThePackagesTurnAndTheShutdownWaitsForIt) {
  const std::string content = base::Base64Encode(*base::ReadFile(kSample));
  auto upload = [&](const std::string& target) {
    return patientDo("/api/projects/import", R"({"file_name":"kestrel.fountain","init_git":true,"target_path":)" +
                                                 js(target) + R"(,"file_content_base64":")" + content + "\"}");
  };
  auto count = [&](const std::string& words) {
    base::Result<std::string> runs = base::ReadFile(bin_.path() + "/runs");
    size_t n = 0;
    for (size_t at = runs.ok() ? runs->find(words) : std::string::npos; at != std::string::npos;
         at = runs->find(words, at + 1)) {
      ++n;
    }
    return n;
  };

  const std::string pkg = d_.home() + "/films/uploaded.tolq";
  std::filesystem::remove(bin_.path() + "/runs");
  holdGit(bin_.path(), "lfs install --local");
  server::Reply made = upload(pkg);
  ASSERT_EQ(made.status, 201) << made.body;
  ASSERT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60))));
  {
    const int fd = server::DialTCP(d_.port());
    ASSERT_GE(fd, 0);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len), 0);
    const std::string body = payload(pkg);
    EXPECT_TRUE(server::SendAll(fd, "POST /api/git/init HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                        d_.token() + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_TRUE(
        eventually([&] { return daemonReadAll(d_.port(), ntohs(self.sin_port)); }, scaled(std::chrono::seconds(20))));
    EXPECT_TRUE(gitHeld(bin_.path()));  // the task's init is still held
    EXPECT_EQ(count("lfs install"), 1u);
    letGitGo(bin_.path());
    const std::string answer = server::ReadUntil(fd, "}\n", std::chrono::seconds(120));
    close(fd);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(answer, HasSubstr(R"({"ok":true,"initialized":false})"));
  }
  expectInitWhole(pkg, "Initialise history", 1, "the upload's init beside an init");
  EXPECT_EQ(count("lfs install"), 1u);
  EXPECT_EQ(count("commit --quiet"), 1u);
  EXPECT_THAT(d_.Stderr(), Not(HasSubstr("warning: git init failed")));

  const std::string stopped = d_.home() + "/films/uploaded at the stop.tolq";
  holdGit(bin_.path(), "lfs install --local");
  ASSERT_EQ(upload(stopped).status, 201);
  ASSERT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60))));
  int status = -1;
  std::thread stopping([&] { status = d_.Stop(std::chrono::seconds(60)); });
  // Not an assertion: the stopping thread is joined on every way out.
  EXPECT_TRUE(
      eventually([&] { return d_.Stderr().find("waiting up to 30s for 1 history write(s)") != std::string::npos; },
                 scaled(std::chrono::seconds(30))));
  letGitGo(bin_.path());
  stopping.join();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(d_.Stderr(), Not(HasSubstr("cancelled 1 history write(s)")));
  expectInitWhole(stopped, "Initialise history", 1, "the upload's init at the stop");
  EXPECT_FALSE(runsIn(stopped));
}

// zarnud killed (and the held Git call with it, as a power loss would)
// while each Git call of an init is held, then started again: the next
// init commits the checkpoint the first would have made (or finds it made)
// and stages no deletion. A package whose init finished, and the user's
// repository without the marker, are answered as ever.
TEST_F(InitDaemonTest, AnInitKilledAtEachGitCallIsFinishedByTheNext) {
  const struct Case {
    Kind kind;
    const char* words;
  } cases[] = {
      {Kind::kFresh, "init --quiet"},
      {Kind::kFresh, "lfs install --local"},
      {Kind::kFresh, "add --all -- ."},
      {Kind::kFresh, "rev-list --max-count=1 --all"},
      {Kind::kFresh, "commit --quiet"},
      {Kind::kFresh, "log --format="},
      {Kind::kUsers, "rm -r --cached"},
      {Kind::kUsers, "lfs install --local"},
      {Kind::kUsers, "add --all -- ."},
      {Kind::kUsers, "rev-list --max-count=1 --all"},
      {Kind::kUsers, "diff --cached --name-only"},
      {Kind::kUsers, "commit --quiet"},
      {Kind::kUsers, "log --format="},
  };
  for (const Case& c : cases) {
    const std::string pkg = package(c.kind);
    const std::string when = std::string(textOf(c.kind)) + " killed while git " + c.words + " runs";
    holdGit(bin_.path(), c.words);
    std::thread client([&] { (void)patientDo("/api/git/init", payload(pkg)); });
    // Not an assertion: the client's thread is joined on every way out.
    EXPECT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60)))) << when;
    const std::set<pid_t> held = gitGroups(d_.pid());
    EXPECT_FALSE(held.empty()) << when;
    EXPECT_EQ(d_.Kill(), 128 + SIGKILL) << when;
    client.join();
    EXPECT_TRUE(groupsGone(held)) << when;
    ASSERT_TRUE(d_.Start()) << when;

    server::Reply next = patientDo("/api/git/init", payload(pkg));
    EXPECT_EQ(next.status, 200) << when << ": " << next.body;
    expectInitWhole(pkg, textOf(c.kind), commitsOf(c.kind), when);
    if (c.kind == Kind::kUsers) {
      base::Result<std::string> log = gitIn(pkg, {"log", "--format=%s"});
      EXPECT_EQ(log.ok() ? *log : "", "Start TOLQ history\nmine\n") << when;
    }
  }

  const std::string finished = package(Kind::kFresh);
  ASSERT_EQ(patientDo("/api/git/init", payload(finished)).body, R"({"ok":true,"initialized":true})"
                                                                "\n");
  EXPECT_EQ(patientDo("/api/git/init", payload(finished)).body, R"({"ok":true,"initialized":false})"
                                                                "\n");
  expectInitWhole(finished, "Initialise history", 1, "a finished init");
  const std::string users = package(Kind::kUsers);
  EXPECT_EQ(patientDo("/api/git/init", payload(users)).body, R"({"ok":true,"initialized":false})"
                                                             "\n");
  expectInitWhole(users, "Start TOLQ history", 2, "the user's repository");
  EXPECT_EQ(d_.Stop(), 0);
}

// An init over a .git that a git init stopped part-way left (an empty
// folder; HEAD and the first settings of the configuration): the status
// says no repository, and the init makes one that the next checkpoint
// uses. A .git that holds more is refused, named, and left as it is.
TEST_F(InitDaemonTest, AnInitOverWhatAStoppedGitInitLeftMakesTheRepository) {
  auto status = [&](const std::string& pkg) {
    return d_.Do("GET", "/api/git/status?projectPath=" + custody::QueryEscape(pkg)).body;
  };
  auto stopped = [](const std::string& git, bool config) {
    for (const char* dir : {"hooks", "branches", "info", "refs/heads", "refs/tags"}) {
      std::filesystem::create_directories(git + "/" + dir);
    }
    writeFile(git + "/description", "Unnamed repository\n");
    writeFile(git + "/HEAD", "ref: refs/heads/master\n");
    if (config) writeFile(git + "/config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n");
  };
  const struct Case {
    const char* name;
    std::function<void(const std::string& git)> make;
  } cases[] = {
      {"an empty .git", [](const std::string& g) { std::filesystem::create_directory(g); }},
      {"HEAD and no configuration", [&](const std::string& g) { stopped(g, false); }},
      {"part of the configuration", [&](const std::string& g) { stopped(g, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = package(Kind::kFresh);
    c.make(pkg + "/.git");
    EXPECT_THAT(status(pkg), StartsWith(R"({"data":{"git_repo":false,)"));
    EXPECT_EQ(patientDo("/api/git/init", payload(pkg)).body, R"({"ok":true,"initialized":true})"
                                                             "\n");
    expectInitWhole(pkg, "Initialise history", 1, c.name);
    EXPECT_THAT(status(pkg), StartsWith(R"({"data":{"git_repo":true,)"));
    ASSERT_EQ(editInfo(pkg).status, 200);
    server::Reply checkpoint = patientDo("/api/git/checkpoint", payload(pkg));
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    EXPECT_THAT(checkpoint.body, HasSubstr(R"("recorded":true)"));
    EXPECT_EQ(commitCount(pkg), 2);
  }

  const std::string more = package(Kind::kFresh);
  stopped(more + "/.git", true);
  writeFile(more + "/.git/refs/heads/master", std::string(40, 'a') + "\n");
  const std::string before = reach(more);
  server::Reply refused = patientDo("/api/git/init", payload(more));
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_THAT(refused.body, HasSubstr(R"("code":"GIT_ERROR")"));
  EXPECT_THAT(refused.body, HasSubstr(more + "/.git holds more than a stopped git init leaves: move it out of the "
                                             "package, or mend it with Git, then initialise again"));
  EXPECT_EQ(reach(more), before);
  EXPECT_FALSE(std::filesystem::exists(more + "/.git/objects"));
  EXPECT_THAT(status(more), StartsWith(R"({"data":{"git_repo":false,)"));
}

// A package whose history was begun and whose .git was then replaced by
// what a stopped git init leaves, or by a folder holding more: its
// checkpoint, its undo, its checkpoint list and a restore's preview answer
// 500 GIT_ERROR in one line that names the folder and its mend (Git's own
// words out of it), and leave the package as it was. The init the line
// names for the first then makes a repository the next checkpoint uses.
TEST_F(InitDaemonTest, HistoryRoutesOverAGitFolderGitDoesNotTakeNameTheFolderAndItsMend) {
  const struct Row {
    const char* name;
    std::function<void(const std::string& git)> make;
    std::function<std::string(const std::string& pkg)> words;  // what follows the sentinel's text
  } rows[] = {
      {"what a stopped git init leaves", [](const std::string& g) { std::filesystem::create_directory(g); },
       [](const std::string& pkg) {
         return pkg +
                "/.git is what a git init that stopped part-way leaves: initialise the package's history again "
                "(zarnu-tools tolq init " +
                base::ShellWord(pkg) + ") to finish it";
       }},
      {"a folder holding a reference",
       [](const std::string& g) {
         std::filesystem::create_directories(g + "/refs/heads");
         writeFile(g + "/HEAD", "ref: refs/heads/master\n");
         writeFile(g + "/refs/heads/master", std::string(40, 'a') + "\n");
       },
       [](const std::string& pkg) {
         return pkg +
                "/.git holds more than a stopped git init leaves: move it out of the package, or mend it with Git, "
                "then initialise again";
       }},
  };
  auto refusedWith = [](const server::Reply& reply, const std::string& message) {
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(R"("code":"GIT_ERROR")"));
    EXPECT_EQ(member(reply.body, "message"), message) << reply.body;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pkg = package(Kind::kFresh);
    ASSERT_EQ(patientDo("/api/git/init", payload(pkg)).status, 200);
    base::Result<std::string> first = gitIn(pkg, {"rev-parse", "HEAD"});
    ASSERT_TRUE(first.ok());
    std::filesystem::remove_all(pkg + "/.git");
    row.make(pkg + "/.git");
    const std::map<std::string, std::string> before = daemontest::TreeOf(pkg);
    const std::string refusal = "tolq: Git does not take the package's .git for a repository: " + row.words(pkg);

    refusedWith(patientDo("/api/git/checkpoint", payload(pkg)), "tolq: git rm: " + refusal);
    refusedWith(patientDo("/api/git/undo", payload(pkg)),
                "query failed: ✗ tolqUndoCmd: git checkout: git: " + refusal + ":");
    refusedWith(d_.Do("GET", "/api/history/checkpoints?project_path=" + custody::QueryEscape(pkg)),
                "tolq: git rev-list: " + refusal);
    refusedWith(patientDo("/api/history/restore", R"({"project_path":)" + js(pkg) + R"(,"commit":)" +
                                                      js(std::string(base::TrimWhiteSpace(*first))) + "}"),
                "tolq: git rev-parse: " + refusal);
    EXPECT_EQ(base::ChangedPaths(before, daemontest::TreeOf(pkg)), std::set<std::string>());
  }

  const std::string pkg = package(Kind::kFresh);
  ASSERT_EQ(patientDo("/api/git/init", payload(pkg)).status, 200);
  std::filesystem::remove_all(pkg + "/.git");
  std::filesystem::create_directory(pkg + "/.git");
  EXPECT_EQ(patientDo("/api/git/init", payload(pkg)).body, R"({"ok":true,"initialized":true})"
                                                           "\n");
  ASSERT_EQ(editInfo(pkg).status, 200);
  server::Reply checkpoint = patientDo("/api/git/checkpoint", payload(pkg));
  EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
  EXPECT_THAT(checkpoint.body, HasSubstr(R"("recorded":true)"));
  EXPECT_EQ(commitCount(pkg), 2);
}

// Temporary files that an earlier release's writers left beside their
// targets in history/, one of them committed by an earlier checkpoint:
// the next checkpoint commits none of them and removes them.
TEST_F(InitDaemonTest, AnEarlierReleasesTemporariesAreInNoCheckpoint) {
  const std::string pkg = package(Kind::kFresh);
  ASSERT_EQ(patientDo("/api/git/init", payload(pkg)).status, 200);
  const std::string blobs = pkg + "/history/blobs/sha256", snapshots = pkg + "/history/snapshots/sha256";
  const std::vector<std::string> left = {blobs + "/.tolq-snapshot-Q7xk2P", snapshots + "/.tolq-snapshot-a9Bc01",
                                         blobs + "/.tolq-snapshot-taken"};
  for (const std::string& path : left) writeFile(path, "partial bytes");
  ASSERT_TRUE(gitIn(pkg, {"add", "--force", "history/blobs/sha256/.tolq-snapshot-taken"}).ok());
  ASSERT_TRUE(gitIn(pkg, {"-c", "user.name=Ana", "-c", "user.email=ana@example.invalid", "commit", "--quiet", "-m",
                          "an earlier checkpoint"})
                  .ok());
  ASSERT_EQ(editInfo(pkg).status, 200);

  server::Reply checkpoint = patientDo("/api/git/checkpoint", payload(pkg));
  ASSERT_EQ(checkpoint.status, 200) << checkpoint.body;
  EXPECT_THAT(checkpoint.body, HasSubstr(R"("recorded":true)"));
  base::Result<std::string> committed = gitIn(pkg, {"ls-tree", "-r", "--name-only", "HEAD"});
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  EXPECT_THAT(*committed, Not(HasSubstr(".tolq-snapshot-")));
  EXPECT_THAT(*committed, HasSubstr("info.json"));
  for (const std::string& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  base::Result<std::string> state = gitIn(pkg, {"status", "--porcelain"});
  EXPECT_EQ(state.ok() ? *state : state.error().message(), "");
}

// The story check of the library: the served files against the snapshot
// the ledger's last change names; "" when they agree.
std::string storyCheck(const std::string& pkg) {
  base::Result<tolq::CommittedStoryData> read = tolq::ReadCommittedStoryData(base::Background(), pkg);
  return read.ok() ? "" : read.error().message();
}

// The bytes of the file at path; "" when it cannot be read.
std::string readFile(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  return bytes.ok() ? *bytes : "";
}

// The bytes of every file below dir (links not followed), by path.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) out[e.path().string()] = readFile(e.path().string());
  }
  return out;
}

// The paths whose bytes differ between two file sets, or that only one holds.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, bytes] : a) {
    auto it = b.find(path);
    if (it == b.end() || it->second != bytes) out += path + " ";
  }
  for (const auto& [path, bytes] : b) {
    if (a.count(path) == 0) out += path + " ";
  }
  return out;
}

// A git that commits as the test, in dir; a test failure when it fails.
void commitAll(const std::string& dir, const std::string& message) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "-A"},
        std::vector<std::string>{"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", message}}) {
    base::Result<std::string> out = gitIn(dir, args);
    ASSERT_TRUE(out.ok()) << out.error().message();
  }
}

// A change made through the daemon since the checkpoint; the user's files
// it leaves (path in the package and bytes), which the undo keeps.
struct DaemonChangeCase {
  const char* name;
  std::string script;  // the re-imported screenplay; "" for none
  bool edit = false;   // a person's change to the package info
  std::map<std::string, std::string> users;
  std::string check;  // the story check afterwards; "" when it passes
};

TEST_F(HistoryDaemonTest, AnUndoOrARestoreLeavesAPackageThatTakesTheNextChanges) {
  advanced(true);
  const std::string sample = *base::ReadFile(kSample);
  const std::string added = d_.home() + "/added.fountain", cut = d_.home() + "/cut.fountain";
  writeFile(added, sample + "\n\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns, already lit, with no one beside it.\n");
  writeFile(cut, sample.substr(0, sample.find("\nINT.", sample.size() / 2) + 1));
  const DaemonChangeCase cases[] = {
      {"a re-import that adds a scene", added, false, {}, ""},
      {"a re-import that removes scenes", cut, false, {}, ""},
      {"a person's edit", "", true, {}, ""},
      {"the user's own files and one Git ignores",
       added,
       true,
       {{"notes.txt", "mine\n"}, {"story/.DS_Store", "finder\n"}},
       ""},
      {"a user's file among the story files",
       cut,
       false,
       {{"story/notes.txt", "mine too\n"}},
       "tolq: story data differs from committed snapshot at story/notes.txt"},
  };
  int n = 0;
  for (const char* route : {"/api/git/undo", "/api/git/restore"}) {
    for (const DaemonChangeCase& c : cases) {
      const std::string when = std::string(route) + " after " + c.name;
      SCOPED_TRACE(when);
      const std::string pkg = d_.home() + "/films/rewind" + std::to_string(++n) + ".tolq";
      const std::string project = R"({"project_path":)" + js(pkg);
      ASSERT_EQ(
          d_.Do("POST", "/api/import/start/", R"({"file_path":)" + js(kSample) + R"(,"target_path":)" + js(pkg) + "}")
              .status,
          201);
      server::Reply first = d_.Do("POST", "/api/git/checkpoint", project + "}");
      ASSERT_EQ(first.status, 200) << first.body;
      const std::string ledger = *base::ReadFile(pkg + "/story/ledger.json");
      if (!c.script.empty()) {
        server::Reply again =
            d_.Do("POST", "/api/import/start/",
                  R"({"file_path":)" + js(c.script) + R"(,"target_path":)" + js(pkg) + R"(,"overwrite":true})");
        ASSERT_EQ(again.status, 201) << again.body;
      }
      if (c.edit) {
        server::Reply edit = editInfo(pkg);
        ASSERT_EQ(edit.status, 200) << edit.body;
      }
      const bool undo = std::string(route) == "/api/git/undo";
      if (!undo) {
        ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"later"})").status, 200);
      }
      for (const auto& [rel, bytes] : c.users) writeFile(pkg + "/" + rel, bytes);
      server::Reply done =
          undo ? d_.Do("POST", route, project + "}")
               : d_.Do("POST", route, project + R"(,"commit_hash":)" + js(member(first.body, "hash")) + "}");
      ASSERT_EQ(done.status, 200) << done.body;
      EXPECT_THAT(done.body, HasSubstr(std::string(R"("op": "project.)") + (undo ? "undo" : "restore")));
      EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), ledger);
      EXPECT_EQ(storyCheck(pkg), c.check);
      for (const auto& [rel, bytes] : c.users) EXPECT_EQ(readFile(pkg + "/" + rel), bytes) << rel;

      // A checkpoint and a re-import go through, unless the user's file
      // among the story files stands in the way, which they name.
      server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"after"})");
      server::Reply reimport =
          d_.Do("POST", "/api/import/start/",
                R"({"file_path":)" + js(added) + R"(,"target_path":)" + js(pkg) + R"(,"overwrite":true})");
      if (c.check.empty()) {
        EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
        EXPECT_EQ(reimport.status, 201) << reimport.body;
        EXPECT_EQ(storyCheck(pkg), "");
      } else {
        EXPECT_EQ(checkpoint.status, 409) << checkpoint.body;
        EXPECT_THAT(checkpoint.body, HasSubstr(R"("code":"DIRECT_EDITS")"));
        EXPECT_THAT(reimport.body, HasSubstr("story/notes.txt"));
      }
    }
  }
}

// The sample with a scene more, written into the daemon's home; its path.
std::string HistoryDaemonTest::sampleWithAScene() {
  const std::string added = d_.home() + "/added.fountain";
  writeFile(added, *base::ReadFile(kSample) +
                       "\n\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns, already lit, with no one beside it.\n");
  return added;
}

// A package copied with `cp -a` (a backup, a move to another disk) keeps
// its bytes and none of the file information Git's index holds of its
// files: its undo or restore through the daemon removes and writes no file
// of history/ (kept in Git LFS by the daemon's init), and the next
// re-import and checkpoint answer, the checkpoint's commit only adding
// history files.
TEST_F(HistoryDaemonTest, AnUndoOrARestoreOfACopiedPackageWritesNoHistoryFile) {
  advanced(true);
  const std::string added = sampleWithAScene();
  for (const std::string route : {"/api/git/undo", "/api/git/restore"}) {
    SCOPED_TRACE(route);
    const bool undo = route == "/api/git/undo";
    const std::string made = d_.home() + "/films/made for " + (undo ? "an undo" : "a restore") + ".tolq";
    const std::string pkg = d_.home() + "/copies/" + (undo ? "undone" : "restored") + ".tolq";
    auto import = [&](const std::string& script, const std::string& at) {
      return d_.Do("POST", "/api/import/start/",
                   R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(at) + R"(,"overwrite":true})");
    };
    ASSERT_EQ(import(kSample, made).status, 201);
    server::Reply first = d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(made) + "}");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string ledger = *base::ReadFile(made + "/story/ledger.json");
    ASSERT_EQ(import(added, made).status, 201);
    if (!undo) {
      ASSERT_EQ(
          d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(made) + R"(,"message":"later"})").status,
          200);
    }
    std::filesystem::create_directories(d_.home() + "/copies");
    base::ChildSpec cp;
    cp.argv = {"cp", "-a", "--", made, pkg};
    ASSERT_FALSE(base::RunChild(base::Background(), cp));
    ASSERT_EQ(d_.Do("POST", "/api/projects/open", R"({"path":)" + js(pkg) + "}").status, 200);
    const std::map<std::string, std::string> history = filesUnder(pkg + "/history");
    const std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");

    const std::string project = R"({"project_path":)" + js(pkg);
    server::Reply done =
        undo ? d_.Do("POST", route, project + "}")
             : d_.Do("POST", route, project + R"(,"commit_hash":)" + js(member(first.body, "hash")) + "}");
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(base::ChangedPaths(history, filesUnder(pkg + "/history")), std::set<std::string>());
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
        << "a history file was written";
    EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), ledger);
    EXPECT_EQ(storyCheck(pkg), "");

    EXPECT_EQ(import(added, pkg).status, 201);
    server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"after the copy"})");
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    base::Result<std::string> committed =
        gitIn(pkg, {"diff", "--name-status", "--no-renames", "HEAD~1", "HEAD", "--", "history"});
    ASSERT_TRUE(committed.ok()) << committed.error().message();
    EXPECT_FALSE(committed->empty());
    std::istringstream lines(*committed);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.substr(0, 2), "A\t") << line;
    }
    EXPECT_EQ(storyCheck(pkg), "");
  }
}

// A history that `tolq init` began and the daemon's first checkpoint took
// over ("Start TOLQ history", every history file committed anew as a Git
// LFS pointer): a restore of the checkpoint from before the takeover finds
// each history file's entry there as its bytes, and an undo finds them as
// pointers. Neither removes or writes a history file, in place; the story
// is the checkpoint's, and the next re-import and checkpoint answer with
// every history file whole.
TEST_F(HistoryDaemonTest, AnUndoOrARestoreAcrossTheTakeoverOfAHistoryWritesNoHistoryFile) {
  advanced(true);
  const std::string added = sampleWithAScene();
  for (const std::string route : {"/api/git/undo", "/api/git/restore"}) {
    SCOPED_TRACE(route);
    const bool undo = route == "/api/git/undo";
    const std::string pkg = d_.home() + "/films/taken over for " + (undo ? "an undo" : "a restore") + ".tolq";
    auto import = [&](const std::string& script) {
      return d_.Do("POST", "/api/import/start/",
                   R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(pkg) + R"(,"overwrite":true})");
    };
    const std::string project = R"({"project_path":)" + js(pkg);
    ASSERT_EQ(import(kSample).status, 201);
    ASSERT_EQ(runTool({"tolq", "init", pkg}, d_.home()), "");
    base::Result<std::string> head = gitIn(pkg, {"rev-parse", "HEAD"});
    ASSERT_TRUE(head.ok()) << head.error().message();
    const std::string first(base::TrimWhiteSpace(*head));
    const std::string first_ledger = *base::ReadFile(pkg + "/story/ledger.json");
    server::Reply taken = d_.Do("POST", "/api/git/checkpoint", project + "}");
    ASSERT_EQ(taken.status, 200) << taken.body;
    std::string blob;
    for (const auto& e : std::filesystem::directory_iterator(pkg + "/history/blobs/sha256")) {
      blob = "history/blobs/sha256/" + e.path().filename().string();
      break;
    }
    base::Result<std::string> pointer = gitIn(pkg, {"show", "HEAD:" + blob});
    ASSERT_TRUE(pointer.ok() && pointer->starts_with("version https://git-lfs.github.com/spec/v1"))
        << "the takeover did not put history/ in Git LFS";
    const std::string taken_ledger = *base::ReadFile(pkg + "/story/ledger.json");
    ASSERT_EQ(import(added).status, 201);
    if (!undo) {
      ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"later"})").status, 200);
    }
    const std::map<std::string, std::string> history = filesUnder(pkg + "/history");
    const std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");

    server::Reply done = undo ? d_.Do("POST", route, project + "}")
                              : d_.Do("POST", route, project + R"(,"commit_hash":)" + js(first) + "}");
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
        << "a history file was written";
    EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), undo ? taken_ledger : first_ledger);
    EXPECT_EQ(storyCheck(pkg), "");

    EXPECT_EQ(import(added).status, 201);
    server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"after"})");
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    std::map<std::string, std::string> now = filesUnder(pkg + "/history");
    EXPECT_TRUE(std::includes(now.begin(), now.end(), history.begin(), history.end())) << "a history file changed";
    base::Result<std::string> status = gitIn(pkg, {"status", "--porcelain", "--", "history"});
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, "") << "the commit does not hold history/ as it stands";
    EXPECT_EQ(storyCheck(pkg), "");
  }
}

// The same history, restored through the daemon to the checkpoint from
// before the takeover and back to the newest, in place and on a copy: the
// first restore leaves that checkpoint's attributes, which keep history/
// out of Git LFS, and the restore back finds every history entry a pointer
// there. Neither removes or writes a history file; every history file
// holds the bytes its name gives, Git finds history/ and the story as
// committed, and the next re-import and checkpoint answer.
TEST_F(HistoryDaemonTest, ARoundTripOfRestoresAcrossTheTakeoverOfAHistoryWritesNoHistoryFile) {
  advanced(true);
  const std::string added = sampleWithAScene();
  for (bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "on a copy" : "in place");
    const std::string made = d_.home() + "/films/taken over" + (copied ? " for a copy" : "") + ".tolq";
    const std::string pkg = copied ? d_.home() + "/copies/taken over.tolq" : made;
    auto import = [&](const std::string& script, const std::string& at) {
      return d_.Do("POST", "/api/import/start/",
                   R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(at) + R"(,"overwrite":true})");
    };
    auto head = [](const std::string& at) {
      base::Result<std::string> hash = gitIn(at, {"rev-parse", "HEAD"});
      EXPECT_TRUE(hash.ok()) << hash.error().message();
      return hash.ok() ? std::string(base::TrimWhiteSpace(*hash)) : "";
    };
    ASSERT_EQ(import(kSample, made).status, 201);
    ASSERT_EQ(runTool({"tolq", "init", made}, d_.home()), "");
    const std::string first = head(made);
    const std::string on_made = R"({"project_path":)" + js(made);
    ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", on_made + "}").status, 200);
    ASSERT_EQ(import(added, made).status, 201);
    ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", on_made + R"(,"message":"later"})").status, 200);
    const std::string project = R"({"project_path":)" + js(pkg);
    if (copied) {
      // The daemon's opening of the copy changes its story, which a
      // checkpoint of the copy commits.
      std::filesystem::create_directories(d_.home() + "/copies");
      base::ChildSpec cp;
      cp.argv = {"cp", "-a", "--", made, pkg};
      ASSERT_FALSE(base::RunChild(base::Background(), cp));
      ASSERT_EQ(d_.Do("POST", "/api/projects/open", R"({"path":)" + js(pkg) + "}").status, 200);
      server::Reply opened = d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"copied"})");
      ASSERT_EQ(opened.status, 200) << opened.body;
    }
    const std::string newest = head(pkg);
    const std::string newest_ledger = *base::ReadFile(pkg + "/story/ledger.json");
    const std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");

    server::Reply there = d_.Do("POST", "/api/git/restore", project + R"(,"commit_hash":)" + js(first) + "}");
    ASSERT_EQ(there.status, 200) << there.body;
    server::Reply back = d_.Do("POST", "/api/git/restore", project + R"(,"commit_hash":)" + js(newest) + "}");
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
        << "a history file was written or removed";
    EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
    base::Result<std::string> status =
        gitIn(pkg, {"status", "--porcelain", "--", "history", "story", "graph", "text.fountain", "info.json"});
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, "");
    EXPECT_EQ(*base::ReadFile(pkg + "/story/ledger.json"), newest_ledger);
    EXPECT_EQ(storyCheck(pkg), "");

    EXPECT_EQ(import(kSample, pkg).status, 201);
    server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", project + R"(,"message":"after"})");
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
    status = gitIn(pkg, {"status", "--porcelain", "--", "history"});
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, "") << "the commit does not hold history/ as it stands";
    EXPECT_EQ(storyCheck(pkg), "");
  }
}

// Git's index lock file, held by another Git or left by a killed one: an
// undo or a restore answers 500 naming the file to remove, and changes
// nothing; once it is gone, the undo runs.
TEST_F(HistoryDaemonTest, AnUndoOrARestoreNamesAHeldIndexLock) {
  advanced(true);
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  personsChange();
  const std::map<std::string, std::string> before = filesUnder(p_ + "/story");
  const std::string lock = p_ + "/.git/index.lock";
  writeFile(lock, "");
  const std::string named = "Unable to create '" + lock + "': File exists";
  server::Reply undone = d_.Do("POST", "/api/git/undo", body());
  EXPECT_EQ(undone.status, 500) << undone.body;
  EXPECT_NE(undone.body.find(named), std::string::npos) << undone.body;
  server::Reply restored =
      d_.Do("POST", "/api/git/restore",
            R"({"project_path":)" + js(p_) + R"(,"commit_hash":)" + js(member(first.body, "hash")) + "}");
  EXPECT_EQ(restored.status, 500) << restored.body;
  EXPECT_NE(restored.body.find(named), std::string::npos) << restored.body;
  EXPECT_EQ(base::ChangedPaths(before, filesUnder(p_ + "/story")), std::set<std::string>());
  std::filesystem::remove(lock);
  undone = d_.Do("POST", "/api/git/undo", body());
  EXPECT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(storyCheck(p_), "");
}

// A history file is missing whose bytes only Git LFS's store holds (the
// daemon keeps history/ there), and the store's file for it is hostile: a
// link to a device (refused by the Git runner's rule on links, or by the
// rewind), a FIFO, a sparse file far larger than its pointer
// gives, other bytes of the right size, or nothing. The undo and the
// restore through the daemon (which runs the tool) each answer at once,
// 500 GIT_ERROR in one line naming the history file, never opening a FIFO
// or a device nor reading past the pointer's size; nothing in history/ or
// the story changes, and the story lock is free. With the object put back,
// the undo mends the file.
TEST_F(HistoryDaemonTest, AHostileGitLfsStoreIsRefusedAtOnceAndTheStoryLockIsFree) {
  advanced(true);
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  base::Result<std::string> listed = gitIn(p_, {"ls-tree", "-r", "--name-only", "HEAD", "--", "history/blobs"});
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  const std::string path = listed->substr(0, listed->find('\n'));
  const std::string hex = path.substr(path.rfind('/') + 1);
  const std::string object = ".git/lfs/objects/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex;
  const std::string bytes = *base::ReadFile(p_ + "/" + path);
  std::filesystem::remove(p_ + "/" + path);
  const struct Case {
    const char* name;
    const char* said;  // what the refusal says of the store's file; null: not downloaded
    std::function<void(const std::string& o)> make;
  } cases[] = {
      // A link, which the Git runner refuses before the rewind looks
      // (git/folder_links.h): either refusal names the store's file.
      {"a link to a device", "", [](const std::string& o) { std::filesystem::create_symlink("/dev/zero", o); }},
      {"a FIFO", "is not a regular file", [](const std::string& o) { ASSERT_EQ(::mkfifo(o.c_str(), 0644), 0); }},
      {"a sparse file of a gibibyte", "holds other bytes",
       [](const std::string& o) {
         writeFile(o, "");
         std::filesystem::resize_file(o, uintmax_t{1} << 30);
       }},
      {"other bytes of the right size", "holds other bytes",
       [&](const std::string& o) { writeFile(o, std::string(bytes.size(), 'x')); }},
      {"nothing", nullptr, [](const std::string&) {}},
  };
  const std::string lock = p_ + "/history/story-transaction.lock";
  for (const Case& c : cases) {
    for (const bool undo : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (undo ? ", undo" : ", restore"));
      std::filesystem::remove(p_ + "/" + object);
      c.make(p_ + "/" + object);
      if (HasFatalFailure()) return;
      const std::map<std::string, std::string> marks = base::FileMarksOf(p_ + "/history");
      const std::map<std::string, std::string> story = filesUnder(p_ + "/story");
      server::Reply refused =
          undo ? d_.Do("POST", "/api/git/undo", body())
               : d_.Do("POST", "/api/git/restore",
                       R"({"project_path":)" + js(p_) + R"(,"commit_hash":)" + js(member(first.body, "hash")) + "}");
      EXPECT_EQ(refused.status, 500) << refused.body;
      const std::string message = member(refused.body, "message");
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      if (c.said != nullptr && *c.said == '\0') {
        EXPECT_NE(message.find(object), std::string::npos) << message;
      } else if (c.said != nullptr) {
        EXPECT_NE(message.find("history file " + path + " is missing, and Git LFS's copy of its bytes, " + object +
                               ", " + c.said + ": nothing is changed"),
                  std::string::npos)
            << message;
      } else {
        EXPECT_NE(message.find("run git lfs pull: " + path + ": the package has no Git remote"), std::string::npos)
            << message;
      }
      EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(p_ + "/history")), std::set<std::string>());
      EXPECT_EQ(filesUnder(p_ + "/story"), story);
      EXPECT_EQ(base::FlockState(lock), "free");
    }
  }
  std::filesystem::remove(p_ + "/" + object);
  writeFile(p_ + "/" + object, bytes);
  server::Reply undone = d_.Do("POST", "/api/git/undo", body());
  EXPECT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(*base::ReadFile(p_ + "/" + path), bytes);
  EXPECT_EQ(storyCheck(p_), "");
}

TEST_F(HistoryDaemonTest, AFolderThatIsNoPackageIsRefusedAndEveryRouteWritesNothingThere) {
  advanced(true);
  // A user's own repository: a letter committed, then edited.
  const std::string docs = d_.home() + "/docs";
  std::filesystem::create_directories(docs + "/notes");
  ASSERT_TRUE(gitIn(docs, {"init", "-q"}).ok());
  writeFile(docs + "/notes/letter.txt", "first draft\n");
  commitAll(docs, "first draft");
  writeFile(docs + "/notes/letter.txt", "second draft, not committed\n");
  // A folder of projects kept in Git, each package edited since.
  const std::string projects = d_.home() + "/projects";
  for (const char* name : {"/a.tolq", "/b.tolq"}) {
    std::filesystem::create_directories(projects + name);
    std::filesystem::copy(p_, projects + name, std::filesystem::copy_options::recursive);
  }
  ASSERT_TRUE(gitIn(projects, {"init", "-q"}).ok());
  commitAll(projects, "both");
  writeFile(projects + "/a.tolq/text.fountain", "a's edit\n");
  writeFile(projects + "/b.tolq/text.fountain", "b's edit\n");
  // A restore token of a real package, handed in with the folder.
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  personsChange();
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  server::Reply preview =
      d_.Do("POST", "/api/history/restore",
            R"({"project_path":)" + js(p_) + R"(,"commit":)" + js(member(first.body, "hash")) + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const std::string token = member(preview.body, "token");

  for (const std::string& folder : {docs + "/notes", projects}) {
    SCOPED_TRACE(folder);
    const std::string words = "missing info.json or manifest.json in " + folder;
    const std::string project = R"({"project_path":)" + js(folder), query = custody::QueryEscape(folder);
    const std::map<std::string, std::string> was = filesUnder(d_.home() + (folder == projects ? "/projects" : "/docs"));
    const size_t runs = gitRuns();
    EXPECT_EQ(d_.Do("POST", "/api/git/undo", project + "}").body,
              R"({"error":{"code":"NOT_FOUND","message":)" + js(words) + "}}\n");
    EXPECT_EQ(d_.Do("POST", "/api/git/restore", project + R"(,"commit_hash":"HEAD"})").body,
              R"({"error":{"code":"NOT_FOUND","message":)" + js(words) + "}}\n");
    EXPECT_EQ(gitRuns(), runs) << "git ran for a refused undo or restore";

    // The other routes keep their answers and write nothing there either.
    struct Case {
      const char* method;
      std::string path, body;
      int status;  // where a repository is the folder itself, and where it is above it
      int status_below;
    };
    const Case others[] = {
        {"POST", "/api/git/init", project + "}", 500, 500},
        {"GET", "/api/git/status?projectPath=" + query, "", 200, 200},
        {"POST", "/api/git/checkpoint", project + "}", 500, 500},
        {"GET", "/api/git/history?project_path=" + query, "", 200, 500},
        {"GET", "/api/history/checkpoints?project_path=" + query, "", 500, 500},
        {"POST", "/api/history/restore", project + R"(,"commit":"HEAD"})", 500, 500},
        {"POST", "/api/history/restore", project + R"(,"token":"x"})", 500, 500},
        {"POST", "/api/history/restore", project + R"(,"token":)" + js(token) + "}", 500, 500},
        {"POST", "/api/history/remote", project + R"(,"url":"https://example.invalid/x.git"})", 500, 500},
        {"POST", "/api/history/push", project + "}", 502, 502},
    };
    for (const Case& c : others) {
      server::Reply r = d_.Do(c.method, c.path, c.body);
      EXPECT_EQ(r.status, folder == projects ? c.status : c.status_below)
          << c.method << " " << c.path << ": " << r.body;
    }
    EXPECT_EQ(differences(was, filesUnder(d_.home() + (folder == projects ? "/projects" : "/docs"))), "")
        << "a file changed, .git/index included";
  }
}

// The files of a package outside its history and its repository, by path
// in the package.
std::set<std::string> packageFiles(const std::string& pkg) {
  std::set<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(pkg); it != std::filesystem::end(it); ++it) {
    const std::string rel = it->path().string().substr(pkg.size() + 1);
    if (rel == "history" || rel == ".git") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out.insert(rel);
    }
  }
  return out;
}

// Whether the record of an undo or a restore under way waits for pkg,
// where the library keeps it or where an earlier release did.
bool rewindRecorded(const std::string& pkg) {
  const std::optional<std::string> record = tolq::storyRewindRecordPath(pkg);
  return (record && std::filesystem::exists(*record)) ||
         std::filesystem::exists(pkg + "/" + std::string(tolq::kLegacyStoryRewindRecordPath));
}

// The bytes of every file of pkg outside its repository, by path.
std::map<std::string, std::string> outsideGit(const std::string& pkg) {
  std::map<std::string, std::string> files = filesUnder(pkg);
  std::erase_if(files, [&](const auto& file) { return file.first.starts_with(pkg + "/.git/"); });
  return files;
}

// A text with its middle cut when long, for a failure's message (a story
// check names every file that differs).
std::string shortened(const std::string& text) {
  constexpr size_t kEnd = 400;
  return text.size() <= 2 * kEnd ? text : text.substr(0, kEnd) + " ... " + text.substr(text.size() - kEnd);
}

// The tool the daemon runs now; -1 when it runs none.
pid_t toolOf(pid_t daemon) {
  for (const ProcessFacts& p : processes()) {
    if (p.parent == daemon && p.name == "zarnu-tools" && p.state != 'Z') return p.pid;
  }
  return -1;
}

// Undos and restores through the daemon of packages made for them: the
// sample imported with a file of the user's (notes.md), its history begun
// (which commits that file), then re-imported with a scene added; for a
// restore that is checkpointed too, and the restore goes back to the first
// checkpoint. Both are made once for the test program, the first time a
// test asks for one (the built tool imports, the library begins the
// history and checkpoints as the daemon does); each test takes copies.
class RewindDaemonTest : public HistoryDaemonTest {
 protected:
  struct Rewind {
    std::string pkg;
    std::string route;            // /api/git/undo or /api/git/restore
    std::string payload;          // what the route is asked
    std::string checkout;         // the words of the tool's checkout
    std::string ledger;           // the first checkpoint's ledger
    std::set<std::string> added;  // the files the re-import added
  };

  static void TearDownTestSuite() {
    delete prepared_;
    prepared_ = nullptr;
  }

  void SetUp() override {
    HistoryDaemonTest::SetUp();
    advanced(true);
    writeFile(added_, withAScene());
  }
  // The sample with a scene added at its end.
  static std::string withAScene() {
    return *base::ReadFile(kSample) +
           "\n\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns, already lit, with no one beside it.\n";
  }
  server::Reply importInto(const std::string& pkg, const std::string& script) {
    return d_.Do("POST", "/api/import/start/",
                 R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(pkg) + R"(,"overwrite":true})");
  }
  server::Reply checkpointOf(const std::string& pkg) {
    return d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(pkg) + R"(,"message":"after"})");
  }
  // A copy of the package for an undo, or a restore, in *r; a test failure
  // when the packages cannot be made.
  void prepare(bool undo, Rewind* r) {
    if (prepared_ == nullptr) {
      ASSERT_NO_FATAL_FAILURE(makePrepared());
    }
    r->pkg = d_.home() + "/films/rewind-" + std::to_string(++packages_) + ".tolq";
    r->route = undo ? "/api/git/undo" : "/api/git/restore";
    r->checkout = undo ? "checkout -- ." : "checkout " + prepared_->first + " -- .";
    r->ledger = prepared_->ledger;
    r->added = prepared_->added;
    std::filesystem::copy(prepared_->dir.path() + (undo ? "/undo.tolq" : "/restore.tolq"), r->pkg,
                          std::filesystem::copy_options::recursive);
    const std::string project = R"({"project_path":)" + js(r->pkg);
    r->payload = undo ? project + "}" : project + R"(,"commit_hash":)" + js(prepared_->first) + "}";
  }
  // The files the re-import added that are still there.
  static std::string leftOf(const Rewind& r) {
    std::string out;
    for (const std::string& rel : r.added) {
      if (std::filesystem::exists(r.pkg + "/" + rel)) out += rel + " ";
    }
    return out;
  }
  // Every file the re-import added.
  static std::string allAdded(const Rewind& r) {
    std::string out;
    for (const std::string& rel : r.added) out += rel + " ";
    return out;
  }
  // The package as a whole undo or restore leaves it: the first
  // checkpoint's ledger, none of the added files, a story that agrees with
  // its ledger and no record left.
  static void expectRewound(const Rewind& r, const std::string& when) {
    EXPECT_TRUE(readFile(r.pkg + "/story/ledger.json") == r.ledger) << when << ": the ledger is not the checkpoint's";
    EXPECT_EQ(leftOf(r), "") << when;
    EXPECT_EQ(shortened(storyCheck(r.pkg)), "") << when;
    EXPECT_FALSE(rewindRecorded(r.pkg)) << when;
  }
  // A POST whose client waits as long as it takes.
  server::Reply patient(const std::string& path, const std::string& payload) { return post(path, payload, 600000); }
  // Whether, within a while, nothing the daemon started runs any more: no
  // child of its own, nothing with pkg as its working folder.
  bool quiet(const std::string& pkg) {
    return eventually([&] { return !runsAChild(d_.pid()) && !runsIn(pkg); }, scaled(std::chrono::seconds(20)));
  }

  std::string added_ = d_.home() + "/added.fountain";
  int packages_ = 0;

 private:
  // What the copies are made from: the two packages and what they share.
  struct Prepared {
    base::ScopedTempDir dir;      // undo.tolq and restore.tolq
    std::string first;            // the first checkpoint's commit
    std::string ledger;           // its ledger
    std::set<std::string> added;  // the files the re-import added
  };
  static void makePrepared() {
    auto made = std::make_unique<Prepared>();
    const std::string dir = made->dir.path(), undo = dir + "/undo.tolq", restore = dir + "/restore.tolq";
    writeFile(dir + "/added.fountain", withAScene());
    ASSERT_EQ(runTool({"parser", "parse", "--output", undo, kSample}, dir), "");
    writeFile(undo + "/notes.md", "the user's notes\n");
    base::Result<tolq::PackageCheckpoint> first = tolq::InitPackageHistory(base::Background(), undo, "zarnud");
    ASSERT_TRUE(first.ok()) << first.error().message();
    made->first = first->commit;
    made->ledger = readFile(undo + "/story/ledger.json");
    const std::set<std::string> before = packageFiles(undo);
    ASSERT_EQ(runTool({"parser", "parse", "--output", undo, dir + "/added.fountain"}, dir), "");
    for (const std::string& rel : packageFiles(undo)) {
      if (before.count(rel) == 0) made->added.insert(rel);
    }
    ASSERT_FALSE(made->added.empty()) << "the re-import added no file";
    std::filesystem::copy(undo, restore, std::filesystem::copy_options::recursive);
    base::Result<tolq::CheckpointResult> later =
        tolq::CheckpointPackage(base::Background(), restore, "later", "zarnud");
    ASSERT_TRUE(later.ok()) << later.error().message();
    ASSERT_TRUE(later->created);
    prepared_ = made.release();
  }

  static Prepared* prepared_;
};

RewindDaemonTest::Prepared* RewindDaemonTest::prepared_ = nullptr;

// Where the tool's rewind is stopped: the ways of stopCheckout.
enum class RewindStop { kBeforeGit, kCutShort, kAfterGit };

// What comes after the stop: an edit through the daemon, the same once the
// user has rewritten a tracked file of theirs (notes.md) and written an
// untracked one, or the same call again.
enum class AfterStop { kEdit, kChangedThenEdit, kAgain };

// One row: an undo or a restore, where it stops and what comes next.
struct StopRow {
  bool undo;
  RewindStop stop;
  AfterStop next;
};

class StoppedRewindDaemonTest : public RewindDaemonTest, public ::testing::WithParamInterface<StopRow> {};

// The tool's checkout stopped by killing the tool before it runs, once it
// has put back the ledger alone (Git cut short, killed with the tool), or
// once it ran whole: the call answers 500 and leaves its record. The next
// holder of the story lock judges the story files without running Git,
// and the record goes; a change the user made after the stop keeps its
// bytes. An edit through the daemon then answers on the re-imported story
// where Git never began, and finishes the removal of the added files where
// Git ran whole, and a checkpoint and a re-import go through; where Git
// was cut short the edit refuses as after a hand edit, naming a file, a
// checkpoint answers 409, and the same call again leaves the package
// whole. The same call straight after the stop leaves it whole too.
TEST_P(StoppedRewindDaemonTest, JudgedByTheNextHolder) {
  const StopRow& row = GetParam();
  Rewind r;
  ASSERT_NO_FATAL_FAILURE(prepare(row.undo, &r));
  const std::map<std::string, std::string> found = outsideGit(r.pkg);
  stopCheckout(bin_.path(), row.stop == RewindStop::kBeforeGit  ? "before"
                            : row.stop == RewindStop::kCutShort ? "ledger"
                                                                : "after");
  server::Reply stopped = patient(r.route, r.payload);
  EXPECT_TRUE(checkoutStopped(bin_.path())) << "no checkout met the stop";
  EXPECT_EQ(stopped.status, 500) << stopped.body;
  EXPECT_THAT(stopped.body, HasSubstr(R"("code":"GIT_ERROR")"));
  EXPECT_TRUE(rewindRecorded(r.pkg));
  EXPECT_EQ(readFile(r.pkg + "/story/ledger.json") == r.ledger, row.stop != RewindStop::kBeforeGit);
  EXPECT_NE(leftOf(r), "") << "the stopped call removed the added files";
  if (row.stop == RewindStop::kBeforeGit) {
    EXPECT_EQ(differences(found, outsideGit(r.pkg)), "") << "a file changed though Git never ran";
  }

  if (row.next == AfterStop::kAgain) {
    server::Reply again = patient(r.route, r.payload);
    EXPECT_EQ(again.status, 200) << again.body;
    expectRewound(r, "the same call again");
    EXPECT_TRUE(quiet(r.pkg));
    return;
  }
  const std::map<std::string, std::string> users =
      row.next == AfterStop::kChangedThenEdit
          ? std::map<std::string, std::string>{{"notes.md", "rewritten after the stop\n"},
                                               {"draft.md", "written after the stop\n"}}
          : std::map<std::string, std::string>{};
  for (const auto& [rel, bytes] : users) writeFile(r.pkg + "/" + rel, bytes);
  const std::map<std::string, std::string> before_edit = outsideGit(r.pkg);
  server::Reply edited = editInfo(r.pkg);
  EXPECT_FALSE(rewindRecorded(r.pkg));
  for (const auto& [rel, bytes] : users) EXPECT_EQ(readFile(r.pkg + "/" + rel), bytes) << rel;
  server::Reply checkpoint = checkpointOf(r.pkg);
  if (row.stop == RewindStop::kCutShort) {
    EXPECT_EQ(edited.status, 500) << shortened(edited.body);
    EXPECT_THAT(edited.body, StartsWith(R"({"error":{"code":"WRITE_FAILED","message":")"));
    EXPECT_THAT(edited.body, HasSubstr("story data differs from committed snapshot at "));
    EXPECT_THAT(edited.body, HasSubstr(*r.added.begin())) << "the refusal names no file the re-import added";
    EXPECT_EQ(checkpoint.status, 409) << checkpoint.body;
    EXPECT_THAT(checkpoint.body, HasSubstr(R"("code":"DIRECT_EDITS")"));
    EXPECT_EQ(differences(before_edit, outsideGit(r.pkg)), "") << "a refused write changed a file";
    server::Reply again = patient(r.route, r.payload);
    EXPECT_EQ(again.status, 200) << again.body;
    expectRewound(r, "the same call after the refused edit");
    if (users.count("draft.md") > 0) {
      EXPECT_EQ(readFile(r.pkg + "/draft.md"), users.at("draft.md"));
    }
  } else {
    EXPECT_EQ(edited.status, 200) << shortened(edited.body);
    EXPECT_NE(readFile(r.pkg + "/story/ledger.json"), r.ledger);
    // Where Git never began the story is the re-imported one, edited;
    // where it ran whole the added files are gone.
    EXPECT_EQ(leftOf(r), row.stop == RewindStop::kBeforeGit ? allAdded(r) : "");
    EXPECT_EQ(shortened(storyCheck(r.pkg)), "");
    EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
    server::Reply reimport = importInto(r.pkg, added_);
    EXPECT_EQ(reimport.status, 201) << shortened(reimport.body);
    EXPECT_EQ(shortened(storyCheck(r.pkg)), "");
    for (const auto& [rel, bytes] : users) EXPECT_EQ(readFile(r.pkg + "/" + rel), bytes) << rel;
  }
  EXPECT_TRUE(quiet(r.pkg));
}

INSTANTIATE_TEST_SUITE_P(
    Each, StoppedRewindDaemonTest, ::testing::ValuesIn([] {
      std::vector<StopRow> rows;
      for (bool undo : {true, false}) {
        for (RewindStop stop : {RewindStop::kBeforeGit, RewindStop::kCutShort, RewindStop::kAfterGit}) {
          for (AfterStop next : {AfterStop::kEdit, AfterStop::kChangedThenEdit, AfterStop::kAgain})
            rows.push_back({undo, stop, next});
        }
      }
      return rows;
    }()),
    [](const ::testing::TestParamInfo<StopRow>& info) {
      const StopRow& row = info.param;
      return std::string(row.undo ? "Undo" : "Restore") +
             (row.stop == RewindStop::kBeforeGit  ? "Before"
              : row.stop == RewindStop::kCutShort ? "CutShort"
                                                  : "After") +
             (row.next == AfterStop::kEdit              ? "Edit"
              : row.next == AfterStop::kChangedThenEdit ? "ChangedEdit"
                                                        : "Again");
    });

class ShutdownRewindDaemonTest : public RewindDaemonTest, public ::testing::WithParamInterface<bool> {};

// zarnud stopped (SIGTERM) while the tool's checkout is held before it has
// written anything: the daemon stops the tool once its bound for the
// history writes has passed, Git goes with the tool, and the daemon exits;
// nothing of theirs runs on and the story lock is free. The package is as
// the rewind found it, its record waiting; a new daemon's first edit
// answers on the re-imported story, the record gone, and a checkpoint
// records it.
TEST_P(ShutdownRewindDaemonTest, ACheckoutHeldEndsWithTheDaemon) {
  Rewind r;
  ASSERT_NO_FATAL_FAILURE(prepare(GetParam(), &r));
  const std::map<std::string, std::string> found = outsideGit(r.pkg);
  holdGit(bin_.path(), r.checkout);
  std::thread client([&] { (void)patient(r.route, r.payload); });
  // Not an assertion: the client's thread is joined on every way out.
  EXPECT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60))));
  const pid_t tool = toolOf(d_.pid());
  EXPECT_GT(tool, 0) << "the daemon runs no tool";
  const std::set<pid_t> held = gitGroups(tool);
  EXPECT_FALSE(held.empty()) << "the tool runs no git";
  const pid_t daemon = d_.pid();
  const int status = d_.Stop(std::chrono::seconds(180));
  EXPECT_EQ(status, 0);
  if (status != 0) kill(daemon, SIGKILL);
  client.join();
  EXPECT_THAT(d_.Stderr(), HasSubstr("WARN: cancelled 1 history write(s) still running after"));
  EXPECT_TRUE(
      eventually([&] { return !runs(tool) && groupsGone(held) && !runsIn(r.pkg); }, scaled(std::chrono::seconds(20))))
      << "the tool or its git runs on";
  EXPECT_EQ(base::FlockState(storyLockFile(r.pkg)), "free");
  EXPECT_EQ(differences(found, outsideGit(r.pkg)), "");
  EXPECT_TRUE(rewindRecorded(r.pkg));

  ASSERT_TRUE(d_.Start());
  server::Reply edited = editInfo(r.pkg);
  EXPECT_EQ(edited.status, 200) << shortened(edited.body);
  EXPECT_FALSE(rewindRecorded(r.pkg));
  EXPECT_EQ(leftOf(r), allAdded(r));
  EXPECT_EQ(shortened(storyCheck(r.pkg)), "");
  server::Reply checkpoint = checkpointOf(r.pkg);
  EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
  EXPECT_THAT(checkpoint.body, HasSubstr(R"("recorded":true)"));
}

INSTANTIATE_TEST_SUITE_P(Each, ShutdownRewindDaemonTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Undo" : "Restore");
                         });

// A character's appearance saved where the repository's own exclude file
// tells Git to ignore it: the undo takes Zarnu's appearance document and
// image away with the change that wrote them, so that the next checkpoint
// answers, and keeps a file Git ignores that is no story file.
TEST_F(RewindDaemonTest, AnUndoTakesAwayAnAppearanceSavedWhereGitIgnoresIt) {
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  std::ofstream(p_ + "/.git/info/exclude", std::ios::app) << "assets/characters/\n";
  const std::string ledger = readFile(p_ + "/story/ledger.json");
  const std::string story = readFile(p_ + "/story/story.json");
  const size_t at = story.find("\"character_");
  ASSERT_NE(at, std::string::npos) << story;
  const std::string character = story.substr(at + 1, story.find('"', at + 1) - at - 1);
  server::Reply saved =
      d_.Do("POST", "/api/characters/appearance",
            R"({"projectPath":)" + js(p_) + R"(,"characterId":)" + js(character) +
                R"(,"appearance":{"primaryImage":"front.png"},"images":[{"name":"front.png","data":")" +
                base::Base64Encode("\x89PNG\r\n\x1a\nnot much of an image") + "\"}]}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string folder = "assets/characters/" + character;
  for (const std::string& rel : {folder + "/appearance.json", folder + "/front.png"}) {
    ASSERT_TRUE(std::filesystem::exists(p_ + "/" + rel)) << rel;
    EXPECT_TRUE(gitIn(p_, {"check-ignore", "--quiet", rel}).ok()) << rel << " is not ignored";
  }
  writeFile(p_ + "/story/.DS_Store", "finder\n");
  EXPECT_TRUE(gitIn(p_, {"check-ignore", "--quiet", "story/.DS_Store"}).ok()) << "story/.DS_Store is not ignored";

  server::Reply undone = d_.Do("POST", "/api/git/undo", body());
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_TRUE(readFile(p_ + "/story/ledger.json") == ledger) << "the ledger is not the checkpoint's";
  EXPECT_FALSE(std::filesystem::exists(p_ + "/" + folder + "/appearance.json"));
  EXPECT_FALSE(std::filesystem::exists(p_ + "/" + folder + "/front.png"));
  EXPECT_EQ(readFile(p_ + "/story/.DS_Store"), "finder\n");
  EXPECT_EQ(storyCheck(p_), "");
  server::Reply next = d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(p_) + R"(,"message":"next"})");
  EXPECT_EQ(next.status, 200) << next.body;
}

// zarnud killed while the tool's undo has its checkout held: the story lock
// stays held while the checkout (and the tool) still run, however often
// another process tries it; once they end it is free, and a new daemon's
// first edit and checkpoint answer over a story that agrees with its
// ledger.
TEST_F(RewindDaemonTest, TheStoryLockStaysHeldWhileTheUndoRunsAfterTheDaemonIsKilled) {
  Rewind r;
  ASSERT_NO_FATAL_FAILURE(prepare(true, &r));
  const std::string lock_file = storyLockFile(r.pkg);
  holdGit(bin_.path(), r.checkout);
  std::thread client([&] { (void)patient(r.route, r.payload); });
  // Not an assertion: the client's thread is joined on every way out.
  EXPECT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60))));
  const pid_t tool = toolOf(d_.pid());
  EXPECT_GT(tool, 0) << "the daemon runs no tool";
  const pid_t daemon = d_.pid();
  kill(daemon, SIGKILL);
  waitpid(daemon, nullptr, 0);
  client.join();
  for (int probe = 0; probe < 5; ++probe) {
    EXPECT_TRUE(gitHeld(bin_.path()) && runs(tool)) << "probe " << probe << ": the tool or its checkout has ended";
    EXPECT_EQ(base::FlockState(lock_file), "held") << "probe " << probe;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  letGitGo(bin_.path());
  EXPECT_TRUE(eventually([&] { return base::FlockState(lock_file) == "free"; }, scaled(std::chrono::seconds(60))))
      << base::FlockState(lock_file);

  ASSERT_TRUE(d_.Start());
  server::Reply edit = editInfo(r.pkg);
  EXPECT_EQ(edit.status, 200) << edit.body;
  server::Reply checkpoint = d_.Do("POST", "/api/git/checkpoint", r.payload);
  EXPECT_EQ(checkpoint.status, 200) << checkpoint.body;
  EXPECT_EQ(storyCheck(r.pkg), "");
  EXPECT_EQ(leftOf(r), "");
  EXPECT_FALSE(rewindRecorded(r.pkg));
}

// A zarnu-tools on the daemon's PATH that is a shell script running the
// built one and then exiting with its status (the tool a child of the
// shell, not the shell itself): undo and restore answer within a few
// seconds, far below the window after which the daemon gives up on a
// silent tool, and leave the package as a whole one does.
TEST_F(RewindDaemonTest, AnUndoOrARestoreThroughAToolWrapperThatDoesNotExecAnswersAtOnce) {
  const std::string tool_runs = bin_.path() + "/tool-runs";
  writeFile(bin_.path() + "/zarnu-tools", "#!/bin/sh\necho \"$*\" >> " + base::ShellQuoted(tool_runs) + "\n" +
                                              base::ShellQuoted(daemontest::Daemon::ToolsBinary()) +
                                              " \"$@\"\nexit $?\n");
  std::filesystem::permissions(bin_.path() + "/zarnu-tools", std::filesystem::perms::owner_all);
  // The wrapper comes first on PATH and reports the built tool's version,
  // so that the daemon started now runs it.
  ASSERT_EQ(d_.Stop(), 0);
  ASSERT_TRUE(d_.Start());
  // The daemon gives up on a tool silent for 120 s: however slow the
  // machine, the bound stays well below that.
  const auto bound = std::min<std::chrono::milliseconds>(scaled(std::chrono::seconds(20)), std::chrono::seconds(90));
  for (bool undo : {true, false}) {
    Rewind r;
    ASSERT_NO_FATAL_FAILURE(prepare(undo, &r));
    SCOPED_TRACE(r.route);
    const auto began = std::chrono::steady_clock::now();
    server::Reply done = post(r.route, r.payload, bound.count());
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_LT(took, bound);
    expectRewound(r, r.route);
  }
  EXPECT_THAT(readFile(tool_runs), HasSubstr("tolq undo"));
  EXPECT_THAT(readFile(tool_runs), HasSubstr("tolq restore"));
}

// zarnud started with a lent hold named in its own environment (the
// package's lock file, as a hold the daemon was lent would name it) while
// the test holds the lock: its undo writes nothing while the test holds
// it, and answers once the test lets go.
TEST_F(RewindDaemonTest, ALentHoldNamedInTheDaemonsOwnEnvironmentGivesItNoHold) {
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  const std::string info = readFile(p_ + "/info.json");
  personsChange();
  const std::string lock_file = storyLockFile(p_);
  struct stat st {};
  ASSERT_EQ(stat(lock_file.c_str(), &st), 0);
  auto held = tolq::AcquireStoryLock(base::Background(), p_, tolq::StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();
  daemontest::DaemonOptions options = notingGit(bin_.path());
  options.env.push_back("ZARNU_STORY_LOCK_LENT=3:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  daemontest::Daemon forged(options);
  std::filesystem::create_directories(forged.zarnu_dir());
  writeFile(forged.zarnu_dir() + "/config.json",
            R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})");
  ASSERT_TRUE(forged.Start());
  const std::map<std::string, std::string> before = filesUnder(p_);
  std::filesystem::remove(bin_.path() + "/runs");

  std::atomic<bool> answered{false};
  server::Reply undone;
  std::thread client([&] {
    undone = forged.Do("POST", "/api/git/undo", body());
    answered = true;
  });
  // Not an assertion: the client's thread is joined on every way out.
  EXPECT_TRUE(eventually([&] { return hasOpen(forged.pid(), lock_file); }, scaled(std::chrono::seconds(20))));
  EXPECT_EQ(differences(before, filesUnder(p_)), "");
  EXPECT_THAT(readFile(bin_.path() + "/runs"), Not(HasSubstr("checkout")));
  EXPECT_FALSE(answered);
  (*held)->Release();
  client.join();
  EXPECT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(readFile(p_ + "/info.json"), info);
  EXPECT_EQ(storyCheck(p_), "");
  EXPECT_EQ(forged.Stop(), 0);
}

// Packages imported through the daemon and made a repository by the tool
// (`tolq init`), whose format files are the tool's: the daemon's first
// checkpoint adopts that repository.
class ToolRepositoryDaemonTest : public RewindDaemonTest {
 protected:
  // A new package so made, and the commit the tool's init made.
  std::pair<std::string, std::string> toolRepository() {
    const std::string pkg = d_.home() + "/films/tool-" + std::to_string(++packages_) + ".tolq";
    server::Reply imported = importInto(pkg, kSample);
    EXPECT_EQ(imported.status, 201) << imported.body;
    base::ChildSpec spec;
    spec.argv = {daemontest::Daemon::ToolsBinary(), "tolq", "init", pkg};
    spec.env = d_.Environment();
    spec.keep_stderr = true;
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    EXPECT_FALSE(err) << err.message() << ": " << run.err;
    base::Result<std::string> head = gitIn(pkg, {"rev-parse", "HEAD"});
    EXPECT_TRUE(head.ok()) << head.error().message();
    return {pkg, std::string(base::TrimWhiteSpace(head.ok() ? *head : ""))};
  }
  // The start of a request body naming pkg, its object left open.
  static std::string project(const std::string& pkg) { return R"({"project_path":)" + js(pkg); }
  // A person's change of pkg's title, through the daemon.
  void retitle(const std::string& pkg, const std::string& title) {
    server::Reply edit = d_.Do("PUT", "/api/dashboard/info",
                               R"({"projectPath":)" + js(pkg) + R"(,"patch":{"title":)" + js(title) + "}}");
    EXPECT_EQ(edit.status, 200) << edit.body;
  }
  // A checkpoint of pkg with message, through the daemon.
  server::Reply checkpoint(const std::string& pkg, const std::string& message) {
    return d_.Do("POST", "/api/git/checkpoint", project(pkg) + R"(,"message":)" + js(message) + "}");
  }
  // Git finds nothing to record in pkg and no index lock.
  static void expectClean(const std::string& pkg) {
    EXPECT_FALSE(std::filesystem::exists(pkg + "/.git/index.lock"));
    base::Result<std::string> status = gitIn(pkg, {"status", "--porcelain"});
    EXPECT_EQ(status.ok() ? *status : status.error().message(), "");
  }
};

// The package restored by Git (the tool's restore, through the daemon) to
// the commit the tool's init made, whose format files are not the
// history's, so that the next checkpoint adopts the repository again over
// an index that holds that commit's files; to the daemon's first
// checkpoint; and to a later one. The checkpoint after it answers 200 and
// the package is whole: its story agrees with its ledger, Git finds
// nothing left to record, and an edit and a checkpoint after it go through.
TEST_F(ToolRepositoryDaemonTest, ACheckpointAfterARestoreToAnEarlierCommitAnswers) {
  const struct {
    const char* name;
    size_t target;        // among the commits: the tool's, the daemon's first, the later ones
    const char* subject;  // of the checkpoint after the restore
  } cases[] = {
      {"the commit of the tool's init", 0, "Start TOLQ history"},
      {"the daemon's first checkpoint", 1, "after"},
      {"a later checkpoint", 2, "after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [pkg, tools] = toolRepository();
    std::vector<std::string> commits = {tools}, infos = {readFile(pkg + "/info.json")};
    server::Reply first = checkpoint(pkg, "");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_THAT(first.body, HasSubstr(R"("message":"Start TOLQ history")"));
    commits.push_back(member(first.body, "hash"));
    infos.push_back(readFile(pkg + "/info.json"));
    for (const char* title : {"Second Title", "Third Title"}) {
      retitle(pkg, title);
      server::Reply later = checkpoint(pkg, "later");
      ASSERT_EQ(later.status, 200) << later.body;
      commits.push_back(member(later.body, "hash"));
      infos.push_back(readFile(pkg + "/info.json"));
    }
    server::Reply restored =
        d_.Do("POST", "/api/git/restore", project(pkg) + R"(,"commit_hash":)" + js(commits[c.target]) + "}");
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(readFile(pkg + "/info.json"), infos[c.target]);

    server::Reply after = checkpoint(pkg, "after");
    EXPECT_EQ(after.status, 200) << after.body;
    EXPECT_THAT(after.body, HasSubstr(R"("recorded":true)"));
    base::Result<std::string> subject = gitIn(pkg, {"log", "-1", "--format=%s"});
    EXPECT_EQ(subject.ok() ? *subject : subject.error().message(), std::string(c.subject) + "\n");
    EXPECT_EQ(storyCheck(pkg), "");
    expectClean(pkg);
    retitle(pkg, "Fourth Title");
    server::Reply next = checkpoint(pkg, "next");
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_THAT(next.body, HasSubstr(R"("recorded":true)"));
    EXPECT_EQ(storyCheck(pkg), "");
    expectClean(pkg);
  }
}

// The daemon's first checkpoint of a package the tool made a repository
// of, which adopts it, beside an undo of a re-import that added a scene:
// the story lock puts them in turn. The undo first: while its checkout is
// held (the lock held for it), the checkpoint waits for the lock with
// nothing of the adoption done, then records what the undo left. The
// checkpoint first: while the adoption's emptying of the index is held,
// the undo waits with no checkout run, then finds the re-import
// checkpointed and keeps it. Both answer 200 and the package is whole.
TEST_F(ToolRepositoryDaemonTest, AnUndoAndAFirstCheckpointTakeTheStoryLockInTurn) {
  const struct {
    const char* name;
    bool undo_first;
    const char* held;       // the git call of the first that is held
    const char* unstarted;  // a git call of the second, not run while the first is held
  } orders[] = {
      {"the undo first", true, "checkout -- .", "rm -r --cached"},
      {"the checkpoint first", false, "rm -r --cached", "checkout"},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    const std::string pkg = toolRepository().first;
    const std::string imported = readFile(pkg + "/story/ledger.json");
    const std::string attributes = readFile(pkg + "/.gitattributes");
    const std::set<std::string> before = packageFiles(pkg);
    server::Reply again = importInto(pkg, added_);
    ASSERT_EQ(again.status, 201) << again.body;
    const std::string reimported = readFile(pkg + "/story/ledger.json");
    std::set<std::string> added;
    for (const std::string& rel : packageFiles(pkg)) {
      if (before.count(rel) == 0) added.insert(rel);
    }
    ASSERT_FALSE(added.empty()) << "the re-import added no file";
    const std::string lock_file = storyLockFile(pkg);

    std::filesystem::remove(bin_.path() + "/runs");
    holdGit(bin_.path(), o.held);
    server::Reply undone, checkpointed;
    std::atomic<bool> undo_answered{false}, checkpoint_answered{false};
    const std::function<void()> undo = [&] {
      undone = patient("/api/git/undo", project(pkg) + "}");
      undo_answered = true;
    };
    const std::function<void()> take = [&] {
      checkpointed = patient("/api/git/checkpoint", project(pkg) + "}");
      checkpoint_answered = true;
    };
    const std::atomic<bool>& second_answered = o.undo_first ? checkpoint_answered : undo_answered;
    std::thread first(o.undo_first ? undo : take);
    // Not assertions: the clients' threads are joined on every way out.
    EXPECT_TRUE(eventually([&] { return gitHeld(bin_.path()); }, scaled(std::chrono::seconds(60))));
    EXPECT_EQ(base::FlockState(lock_file), "held") << "the first runs git without the story lock";
    const int held_opens = opens(d_.pid(), lock_file);
    std::thread second(o.undo_first ? take : undo);
    // The second opens the lock file beside the first's hold, and waits.
    EXPECT_TRUE(eventually([&] { return opens(d_.pid(), lock_file) > held_opens || second_answered; },
                           scaled(std::chrono::seconds(20))));
    EXPECT_FALSE(second_answered) << "the second did not wait for the story lock";
    EXPECT_THAT(readFile(bin_.path() + "/runs"), Not(HasSubstr(o.unstarted)));
    if (o.undo_first) {
      EXPECT_EQ(readFile(pkg + "/.gitattributes"), attributes) << "the adoption began beside the undo";
    }
    EXPECT_FALSE(std::filesystem::exists(pkg + "/.git/index.lock"));
    letGitGo(bin_.path());
    first.join();
    second.join();
    std::filesystem::remove(bin_.path() + "/hold");  // a hold no call met

    EXPECT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(checkpointed.status, 200) << checkpointed.body;
    EXPECT_THAT(checkpointed.body, HasSubstr(R"("message":"Start TOLQ history")"));
    // The undo first: the checkpoint records the import; the checkpoint
    // first: it records the re-import, which the undo then keeps.
    const std::string& ledger = o.undo_first ? imported : reimported;
    EXPECT_TRUE(readFile(pkg + "/story/ledger.json") == ledger) << "the ledger is not the expected one";
    base::Result<std::string> committed = gitIn(pkg, {"show", "HEAD:story/ledger.json"});
    EXPECT_TRUE(committed.ok() && *committed == ledger) << "the checkpoint's ledger is not the expected one";
    for (const std::string& rel : added) {
      EXPECT_EQ(std::filesystem::exists(pkg + "/" + rel), !o.undo_first) << rel;
    }
    EXPECT_EQ(storyCheck(pkg), "");
    expectClean(pkg);
  }
}

}  // namespace
}  // namespace zarnud::cmd
