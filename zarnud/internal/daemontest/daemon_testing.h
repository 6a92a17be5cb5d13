// Daemon is the test harness of the built zarnud: it prepares a temporary
// folder holding a HOME and, outside it, a custody store (with the embedded
// provider definitions installed, or without any), starts the program as a
// child ("--port 0 --no-socket" by default) with every proxy variable aimed
// at a closed loopback port, so no request can leave the machine, waits
// until the runtime file names it, and talks to it over HTTP with its
// token. The built zarnu-tools's folder comes first on PATH. Each daemon
// leads a session of its own. The daemon is stopped by SIGTERM (Stop, or
// when the object goes; one that has not ended within a while then is
// killed with every process it started), or killed as a crash would with
// every process it started (Kill, the one way a test kills a daemon). When
// the object goes, every local service a daemon of the folder left behind
// is killed too, and every process still in the session of a daemon it
// started, so that a test that ends early, or kills a daemon some other
// way, leaves none running. Every daemon the harness sees
// end is judged: a sanitizer report on its error stream (a leak found by the
// check a sanitizer build runs at exit, say) fails the test. One per test;
// not thread-safe, except Do, which many threads may call at once.
//
//   daemontest::Daemon d;
//   ASSERT_TRUE(d.Start());
//   server::Reply r = d.Do("PUT", "/api/keys", R"({"keys":{"openai":"k"}})");
#ifndef ZARNUD_INTERNAL_DAEMONTEST_DAEMON_TESTING_H_
#define ZARNUD_INTERNAL_DAEMONTEST_DAEMON_TESTING_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::daemontest {

struct DaemonOptions {
  // Install the provider definitions in the custody store; without them
  // the store defines no account.
  bool install_definitions = true;
  // More "NAME=value" entries of the daemon's environment; one naming a
  // variable the harness sets (PATH, HOME ...) replaces it.
  std::vector<std::string> env;
  std::vector<std::string> args = {"--port", "0", "--no-socket"};
  // A command that runs the daemon's command line given after it in its
  // own place (by exec, so that the pid is the daemon's): a namespace of
  // its own, say. Empty: the daemon is started itself.
  std::vector<std::string> wrapper;
};

// A child of the built zarnud and the files holding its standard output
// and error.
struct Child {
  pid_t pid = -1;
  std::string out, err;
};

class Daemon {
 public:
  explicit Daemon(DaemonOptions options = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The temporary folder; HOME and the custody store are below it.
  const std::string& dir() const { return dir_.path(); }
  const std::string& home() const { return home_; }
  // HOME/.zarnu.
  std::string zarnu_dir() const { return home_ + "/.zarnu"; }
  const std::string& custody_path() const { return store_->path(); }
  // The built zarnu-tools, and the built zarnud.
  static std::string ToolsBinary();
  static std::string Binary();
  // The environment every daemon child gets (HOME, PATH, the custody
  // store, the runtime file, the proxies, the options' entries): for a
  // test that starts zarnud itself, from a shell in tmux say.
  std::vector<std::string> Environment() const;

  // Where the daemon's runtime file and lock are (inside dir()).
  std::string runtime_path() const { return dir() + "/runtime.json"; }
  std::string lock_path() const { return dir() + "/zarnud.lock"; }

  // Starts the daemon and waits (at most 20 s, scaled by base::ScaledBound)
  // until it serves; false, with a test failure, when it does not.
  bool Start();
  // Starts one more zarnud with args (not the options' args) over the
  // same folders and environment, env's entries set on top, and does not
  // wait; it is stopped as the daemon is when the object goes if it still
  // runs.
  Child Spawn(std::vector<std::string> args, const std::vector<std::string>& env = {});
  // The child's exit status, waiting at most timeout (scaled); -1 when it
  // did not end. A sanitizer report on its error stream fails the test.
  static int WaitExit(const Child& child, std::chrono::seconds timeout = std::chrono::seconds(20));
  // One request with the daemon's token.
  server::Reply Do(const std::string& method, const std::string& path, const std::string& body = "",
                   std::vector<std::string> headers = {}) const;
  // SIGTERM and its exit status (-1 when it did not end within timeout,
  // scaled). A sanitizer report on its error stream fails the test.
  int Stop(std::chrono::seconds timeout = std::chrono::seconds(20));
  // SIGKILL, as a crash: the daemon and every process it started (its
  // services and tool runs, which would live on without it) are killed,
  // and its exit status (128 + SIGKILL, or the status it had ended with;
  // -1 when it did not end) is returned once all of them have ended. A
  // process that does not end fails the test.
  int Kill();
  // The same for a child of Spawn that has not been reaped.
  static int Kill(const Child& child);
  // What the daemon wrote to its standard error so far.
  std::string Stderr() const;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  DaemonOptions options_;
  base::ScopedTempDir dir_;
  std::string home_;
  std::unique_ptr<childenv::InstalledStore> store_;
  Child spawn(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& out,
              const std::string& err);

  // Kills the services a daemon of this folder left running (killed
  // before it could stop them), with what they started.
  void endServicesLeftBehind() const;

  pid_t pid_ = -1;
  std::vector<Child> spawned_;
  // Every daemon started, each the leader of its session.
  std::vector<pid_t> sessions_;
  int port_ = 0;
  std::string token_;
};

// A loopback TCP port that nothing listens on (bound once and let go).
int ClosedLoopbackPort();

}  // namespace zarnud::daemontest

#endif  // ZARNUD_INTERNAL_DAEMONTEST_DAEMON_TESTING_H_
