// Test support: the stand-in zarnud (tui_fake_zarnud_main) started in a
// home folder of the test's, its routes set from the test and its requests
// read back. For tests only; one per test thread.
//
//   zarnud::FakeDaemon daemon(home);
//   daemon.Route("GET /api/health", 200, R"({"ok":true})");
//   ... the program under test reads <home>/.zarnu/runtime.json ...
//   std::vector<zarnud::FakeRequest> seen = daemon.Requests();
#ifndef ZARNU_TUI_INTERNAL_ZARNUD_ZARNUD_TESTING_H_
#define ZARNU_TUI_INTERNAL_ZARNUD_ZARNUD_TESTING_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tui::zarnud {

// One request the stand-in received.
struct FakeRequest {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;
};

class FakeDaemon {
 public:
  // Starts the stand-in with its runtime file in <home>/.zarnu; waits until
  // the file is there. token may be empty.
  explicit FakeDaemon(const std::string& home, const std::string& token = "test-token");
  // Stops it (SIGTERM, then SIGKILL) and reaps it.
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Answers "<METHOD> <path>" with status and body, after delay_ms.
  void Route(const std::string& route, int status, const std::string& body, int delay_ms = 0);
  // The requests so far, oldest first.
  std::vector<FakeRequest> Requests() const;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string BaseURL() const;
  const std::string& token() const { return token_; }

 private:
  void writeScript() const;

  std::string dir_;  // script and log, beside the home's .zarnu
  std::string token_;
  std::map<std::string, std::string> routes_;  // route -> encoded answer
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_ZARNUD_TESTING_H_
