#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

extern char** environ;

namespace tui::zarnud {

namespace {

struct LoggedRequest {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("method", &LoggedRequest::method),
        jsonx::Field("path", &LoggedRequest::path),
        jsonx::Field("query", &LoggedRequest::query),
        jsonx::Field("headers", &LoggedRequest::headers),
        jsonx::Field("body", &LoggedRequest::body),
    });
    return *d;
  }
};

// Only the port is wanted here; it stays 0 when the member is absent, which the polling loop takes
// as not ready.
struct RuntimePort {
  int64_t port = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("port", &RuntimePort::port)});
    return *d;
  }
};

}  // namespace

FakeDaemon::FakeDaemon(const std::string& home, const std::string& token)
    : dir_(home + "/.fake-zarnud"), token_(token) {
  EXPECT_FALSE(base::MkdirAll(dir_, 0755));
  // An empty script is put in place before the child starts, so a request that comes before any
  // Route gets the 404 answer.
  writeScript();
  std::string runtime = home + "/.zarnu/runtime.json";
  // A file left by an earlier daemon in the same home would otherwise end the wait at once with
  // the old port.
  std::remove(runtime.c_str());
  std::vector<std::string> args = {
      FAKE_ZARNUD_BINARY,       "--home",  home, "--script", dir_ + "/script.json", "--log",
      dir_ + "/requests.jsonl", "--token", token};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start the stand-in zarnud";
    pid_ = -1;
    return;
  }
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       std::chrono::steady_clock::now() < end;) {
    base::Result<std::string> text = base::ReadFile(runtime);
    RuntimePort rp;
    // Unmarshal's result is true on failure. A missing or partly written file just means another
    // round.
    if (text.ok() && !jsonx::Unmarshal(*text, &rp) && rp.port > 0) {
      port_ = static_cast<int>(rp.port);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Here pid_ is still set, so the destructor stops the child even though port_ remains 0.
  ADD_FAILURE() << "the stand-in zarnud wrote no runtime file";
}

FakeDaemon::~FakeDaemon() {
  // Guards the failed spawn: kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 200 rounds of 10 ms give the child about two seconds to leave before it is killed.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void FakeDaemon::Route(const std::string& route, int status, const std::string& body, int delay_ms) {
  // The body is encoded as a JSON string, so a body that is itself JSON arrives as text and is not
  // nested. Setting the same route again replaces its answer.
  routes_[route] =
      base::Sprintf("{\"status\":%d,\"body\":%s,\"delay_ms\":%d}", status, *jsonx::Marshal(body), delay_ms);
  writeScript();
}

void FakeDaemon::writeScript() const {
  std::string text = "{";
  for (const auto& [route, answer] : routes_) {
    if (text.size() > 1) text += ",";
    text += *jsonx::Marshal(route) + ":" + answer;
  }
  text += "}";
  std::string path = dir_ + "/script.json";
  std::ofstream(path + ".tmp") << text;
  // The rename swaps the script in one step, so a request handled meanwhile reads the old or the
  // new one, never half of it.
  std::rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<FakeRequest> FakeDaemon::Requests() const {
  std::vector<FakeRequest> out;
  base::Result<std::string> text = base::ReadFile(dir_ + "/requests.jsonl");
  if (!text.ok()) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    LoggedRequest r;
    // A line that does not parse, such as one still being written, is left out.
    if (jsonx::Unmarshal(line, &r)) continue;
    out.push_back(FakeRequest{r.method, r.path, r.query, r.body, r.headers});
  }
  return out;
}

std::string FakeDaemon::BaseURL() const { return base::Sprintf("http://127.0.0.1:%d", port_); }

}  // namespace tui::zarnud
