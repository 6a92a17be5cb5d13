// Server serves one router on up to two listeners, the TCP port that
// clients reach with the API token and the local control socket that serves
// the same API without one, each with the chain CORS, request log,
// authentication (TCP only), version layer, optional guard. Every
// connection has a thread of its own (event streams last hours); a request
// has 30 s for its header and body, a kept-alive connection waits 120 s for
// the next one, and writes have no limit. A request the parser refuses (a
// header block over 1 MiB or a field over 64 KiB: 431; anything malformed:
// 400), a request whose body cannot be framed (RFC 9112 6.1, 6.3: a
// Transfer-Encoding whose final coding is not chunked: 400; chunked after
// another coding: 501; refused before its body is read and unserved) and a
// request whose handler throws end their own connection only;
// while accepting fails for want of descriptors, memory or threads, the
// listener backs off instead of spinning. A request's context ends when its
// client goes away (hangs up or resets) while it is served. Shutdown stops
// accepting, closes idle connections, ends the streams and the requests'
// waits for what others hold (base/waits.h) at once, waits for active ones
// until one shared deadline, then ends the contexts of the requests still
// running (so that their children are killed), waits a little for them to
// return and abandons what is left. The connection threads share the
// server's state, so a thread that outlives Shutdown (or the Server) never
// meets a destroyed object. Start, StartUnix and Shutdown are called from one thread.
//
//   server::Server srv(mux, token, origins, &accessLog);
//   base::Result<int> port = srv.Start("127.0.0.1", 0);
//   ...
//   base::Error err = srv.Shutdown();
#ifndef ZARNUD_INTERNAL_SERVER_SERVER_H_
#define ZARNUD_INTERNAL_SERVER_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/server/mux.h"

namespace zarnud::server {

// The listeners' durations and what the server checks and logs.
struct Options {
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(120);
  std::chrono::nanoseconds shutdown_timeout = std::chrono::seconds(10);
  // After the shutdown deadline, how long the requests whose contexts were
  // ended then get to return.
  std::chrono::nanoseconds abandon_wait = std::chrono::seconds(5);
  std::chrono::nanoseconds live_probe_timeout = std::chrono::milliseconds(500);
  // Peers of the control socket must run as this user.
  uid_t socket_uid = static_cast<uid_t>(-1);  // -1: the daemon's own
  // The daemon's standard log ("server error on %s: %v", ...).
  std::function<void(const std::string&)> log;
  // Waits between accept attempts while descriptors, memory or threads run
  // short (5 ms doubling to 1 s); answers false to stop the loop. Unset: a
  // wait that Shutdown cuts short. Tests set it to watch the back-off.
  std::function<bool(std::chrono::milliseconds)> accept_pause;
};

// "unix socket transport is not supported on this platform".
const base::Error& ErrUnsupportedTransport();

// home/.zarnu/run/zarnud.sock.
std::string DefaultSocketPath();

// The longest control-socket path accepted, in bytes.
inline constexpr size_t kMaxSocketPath = 103;

class Server {
 public:
  Server(std::shared_ptr<Mux> mux, std::string token, std::vector<std::string> allowed_origins,
         std::shared_ptr<logging::DaemonLogger> access_log, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installs middleware around the router; before any listener starts.
  void SetGuard(std::function<Handler(Handler)> guard);

  // Listens on host:port and serves with the authenticated chain; answers
  // the bound port. Error "listen on %s: %w".
  base::Result<int> Start(const std::string& host, int port);

  // Opens the control socket at path and serves it without authentication.
  // The folder is created 0700 when missing; an existing folder is
  // tightened to 0700 only when tighten_folder is set (the default path).
  // A live socket there is refused, a stale one replaced, and any other
  // file kept ("socket path %s holds a file that is not a socket; ...").
  base::Error StartUnix(const std::string& path, bool tighten_folder);

  // Ends every listener within the shutdown timeout (the first error, or
  // the deadline's) and removes the socket file.
  base::Error Shutdown();

  // The open control socket's path, "" without one.
  std::string socket_path() const;

  struct State;

 private:
  Handler chain(bool authenticate) const;
  std::shared_ptr<State> state_;
  std::shared_ptr<Mux> mux_;
  std::string token_;
  std::vector<std::string> origins_;
  std::shared_ptr<logging::DaemonLogger> access_log_;
  std::function<Handler(Handler)> guard_;
};

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_SERVER_H_
