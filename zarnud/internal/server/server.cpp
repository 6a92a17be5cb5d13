#include "zarnud/internal/server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "base/waits.h"
#include "zarnud/internal/server/chain.h"

namespace zarnud::server {

namespace http = boost::beast::http;
using SteadyClock = std::chrono::steady_clock;

const base::Error& ErrUnsupportedTransport() {
  static const base::Error* err =
      new base::Error(base::Error::New("unix socket transport is not supported on this platform"));
  return *err;
}

std::string DefaultSocketPath() {
  base::Result<std::string> home = base::homedir::Get();
  std::string root = home.ok() ? *home : "";
  return base::filepath::Join({root.empty() ? "." : root, ".zarnu", "run", "zarnud.sock"});
}

struct Listener {
  int fd = -1;
  std::string network;  // "tcp" or "unix"
  std::thread accept_thread;
};

// Shared by the server and every connection thread; outlives both.
struct Server::State {
  State() {
    std::tie(stopping, stop) = base::WithCancel(base::Background());
    std::tie(abandoned, abandon) = base::WithCancel(base::Background());
  }
  Options options;
  // Ends when Shutdown begins: the parent of every request's stream
  // context, and what ends the waits of every request's context.
  base::Context stopping;
  base::CancelFunc stop;
  // Ends when Shutdown's deadline has passed: the parent of every request's
  // context, so that what a request still runs (its children) is ended
  // before the process goes.
  base::Context abandoned;
  base::CancelFunc abandon;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::string socket_path;
  int connections = 0;
  std::atomic<bool> shutting_down{false};
  // Readable once Shutdown begins: wakes accept loops and idle connections.
  int wake[2] = {-1, -1};
  // Where refused requests are logged, as the request log logs the others.
  std::shared_ptr<logging::DaemonLogger> access_log;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  // Waits delay, or less when Shutdown begins; false once it has.
  bool pause(std::chrono::milliseconds delay) const {
    if (options.accept_pause) return options.accept_pause(delay) && !shutting_down;
    struct pollfd p = {wake[0], POLLIN, 0};
    int n = poll(&p, wake[0] >= 0 ? 1 : 0, static_cast<int>(delay.count()));
    return !(n > 0 && (p.revents & POLLIN)) && !shutting_down;
  }
};

namespace {

int msUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

// What waitReadable saw.
enum class Wait { kReadable, kTimeout, kWoken };

Wait waitReadable(int fd, int wake_fd, SteadyClock::time_point deadline) {
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(p, wake_fd >= 0 ? 2 : 1, msUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::kTimeout;
    if (wake_fd >= 0 && (p[1].revents & POLLIN)) return Wait::kWoken;
    if (p[0].revents) return Wait::kReadable;
    if (SteadyClock::now() >= deadline) return Wait::kTimeout;
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Beast's synchronous reads over our descriptor, each bounded by the
// request's deadline.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  void set_deadline(SteadyClock::time_point d) { deadline_ = d; }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(buffers);
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      if (waitReadable(fd_, -1, deadline_) != Wait::kReadable) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      for (;;) {
        ssize_t n = recv(fd_, b.data(), b.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ec = boost::system::error_code(errno, boost::system::system_category());
          return 0;
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        return static_cast<size_t>(n);
      }
    }
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  SteadyClock::time_point deadline_;
};

using Parser = http::request_parser<http::buffer_body>;

// The largest header block read; past it a request gets 431.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// The body of one request, read through the parser on demand.
class ConnBody : public BodySource {
 public:
  ConnBody(FdStream& stream, boost::beast::flat_buffer& buf, Parser& parser, int fd, bool expect_continue)
      : stream_(stream), buf_(buf), parser_(parser), fd_(fd), expect_continue_(expect_continue) {}

  base::Result<size_t> Read(char* out, size_t size) override {
    if (parser_.is_done() || size == 0) return size_t{0};
    if (failed_) return failed_;
    if (expect_continue_) {
      expect_continue_ = false;
      (void)sendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    parser_.get().body().data = out;
    parser_.get().body().size = size;
    boost::system::error_code ec;
    while (!parser_.is_done() && parser_.get().body().size == size) {
      http::read_some(stream_, buf_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) break;
    }
    size_t got = size - parser_.get().body().size;
    parser_.get().body().data = nullptr;
    if (ec && got == 0) {
      failed_ = ec == boost::asio::error::timed_out ? base::Error::New("read request body: i/o timeout")
                                                    : base::Error::New("read request body: " + ec.message());
      return failed_;
    }
    return got;
  }

  bool broken() const { return static_cast<bool>(failed_); }

 private:
  FdStream& stream_;
  boost::beast::flat_buffer& buf_;
  Parser& parser_;
  int fd_;
  bool expect_continue_;
  base::Error failed_;
};

std::string httpDate() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char out[64];
  strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

// Ends the context of a request whose client went away while it was being
// served: the connections being served sit in one epoll set, watched for a
// hang-up or a reset (never for data, which the handler may still read), by
// one thread for the whole process, started on first use. A client that
// shuts its sending side counts as gone, as it may have stopped listening.
class HangupWatch {
 public:
  static HangupWatch& Get() {
    static auto* watch = new HangupWatch;
    return *watch;
  }

  // Watches fd until Unwatch(key); cancel runs once, on the watch thread,
  // when the peer hangs up meanwhile. 0 when fd cannot be watched (the
  // request then runs unwatched).
  uint64_t Watch(int fd, base::CancelFunc cancel) {
    if (!started()) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t key = next_++;
    struct epoll_event ev = {};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = key;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    cancels_[key] = std::move(cancel);
    return key;
  }

  void Unwatch(int fd, uint64_t key) {
    if (key == 0) return;
    (void)epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    cancels_.erase(key);
  }

 private:
  bool started() {
    std::call_once(once_, [this] {
      epfd_ = epoll_create1(EPOLL_CLOEXEC);
      if (epfd_ < 0) return;
      base::Result<std::thread> t = base::StartThread([this] { run(); });
      if (!t.ok()) {
        close(epfd_);
        epfd_ = -1;
        return;
      }
      t->detach();
    });
    return epfd_ >= 0;
  }

  void run() {
    struct epoll_event events[64];
    for (;;) {
      int n = epoll_wait(epfd_, events, 64, -1);
      for (int i = 0; i < n; i++) {
        base::CancelFunc cancel;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = cancels_.find(events[i].data.u64);
          if (it == cancels_.end()) continue;
          cancel = std::move(it->second);
          cancels_.erase(it);
        }
        cancel();
      }
    }
  }

  std::once_flag once_;
  int epfd_ = -1;
  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, base::CancelFunc> cancels_;
};

// A request's time on the watch: from the handler's start to its return.
class WatchedRequest {
 public:
  WatchedRequest(int fd, base::CancelFunc cancel) : fd_(fd), key_(HangupWatch::Get().Watch(fd, std::move(cancel))) {}
  ~WatchedRequest() { HangupWatch::Get().Unwatch(fd_, key_); }
  WatchedRequest(const WatchedRequest&) = delete;
  WatchedRequest& operator=(const WatchedRequest&) = delete;

 private:
  int fd_;
  uint64_t key_;
};

// The connection's own writer: small answers go out with a length, an
// answer that flushes or grows large is sent in chunks as it is written.
class ConnWriter : public ResponseWriter {
 public:
  // keep: whether the request lets the connection stay open.
  ConnWriter(int fd, bool head, bool http10, bool keep, base::CancelFunc cancel)
      : fd_(fd), head_(head), http10_(http10), cancel_(std::move(cancel)), close_(!keep) {}

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (wrote_header_) return;
    if (status < 100 || status > 999) status = 500;
    wrote_header_ = true;
    status_ = status;
  }
  base::Error Write(std::string_view bytes) override {
    if (!wrote_header_) WriteHeader(200);
    if (failed_) return base::Error::New("write: broken pipe");
    if (!bodyAllowed() || head_) return {};
    buf_.append(bytes);
    if (!head_sent_ && buf_.size() > 8192) sendHead(true);
    if (head_sent_ && buf_.size() > 8192) sendBuffered();
    return failed_ ? base::Error::New("write: broken pipe") : base::Error();
  }
  void Flush() override {
    if (!wrote_header_) WriteHeader(200);
    if (!head_sent_) sendHead(true);
    sendBuffered();
  }
  bool CanFlush() const override { return true; }

  // Ends the answer; false when the connection must close.
  bool Finish(bool keep_alive) {
    close_ = close_ || !keep_alive;
    if (!wrote_header_) WriteHeader(200);
    if (!head_sent_) {
      // Head and body in one write: two small writes would meet the
      // peer's delayed acknowledgement.
      fail(!sendAll(fd_, head(false) + buf_));
      buf_.clear();
    } else {
      sendBuffered();
      if (chunked_) fail(!sendAll(fd_, "0\r\n\r\n"));
    }
    return !failed_ && !close_;
  }
  void SetClose() { close_ = true; }
  bool failed() const { return failed_; }

 private:
  bool bodyAllowed() const { return !(status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200)); }

  void fail(bool failed) {
    if (failed && !failed_) {
      failed_ = true;
      cancel_();
    }
  }

  void sendHead(bool streaming) { fail(!sendAll(fd_, head(streaming))); }

  // The status line and headers; marks them sent.
  std::string head(bool streaming) {
    head_sent_ = true;
    std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", status_, StatusText(status_));
    header_.Del("Content-Length");
    header_.Del("Transfer-Encoding");
    if (!header_.Has("Date")) header_.Set("Date", httpDate());
    if (bodyAllowed() && !buf_.empty() && !header_.Has("Content-Type")) {
      header_.Set("Content-Type", "text/plain; charset=utf-8");
    }
    if (streaming && http10_) close_ = true;
    // An HTTP/1.0 client closes unless the answer says it may stay.
    if (close_) {
      header_.Set("Connection", "close");
    } else if (http10_) {
      header_.Set("Connection", "keep-alive");
    }
    for (const auto& [k, v] : header_.fields()) out += k + ": " + v + "\r\n";
    if (bodyAllowed()) {
      if (streaming && !http10_) {
        chunked_ = true;
        out += "Transfer-Encoding: chunked\r\n";
      } else if (!streaming) {
        out += "Content-Length: " + std::to_string(head_ ? head_length_ : buf_.size()) + "\r\n";
      }
    }
    out += "\r\n";
    return out;
  }

  void sendBuffered() {
    if (buf_.empty() || failed_) {
      buf_.clear();
      return;
    }
    if (chunked_) {
      char size[32];
      snprintf(size, sizeof size, "%zx\r\n", buf_.size());
      fail(!sendAll(fd_, std::string(size) + buf_ + "\r\n"));
    } else {
      fail(!sendAll(fd_, buf_));
    }
    buf_.clear();
  }

  int fd_;
  bool head_;
  bool http10_;
  base::CancelFunc cancel_;
  Headers header_;
  bool wrote_header_ = false;
  int status_ = 200;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool close_ = false;
  size_t head_length_ = 0;
  std::string buf_;
};

// The path of a request target, percent-decoded; false when malformed.
bool splitTarget(std::string_view target, std::string* path, std::string* query) {
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    size_t scheme = target.find("//");
    size_t slash = target.find('/', scheme + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target.empty() || target[0] != '/') return false;
  size_t q = target.find('?');
  *query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  std::string_view raw = target.substr(0, q);
  path->clear();
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '%') {
      path->push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    std::string decoded;
    if (!QueryUnescape(raw.substr(i, 3), &decoded)) return false;
    path->append(decoded);
    i += 2;
  }
  return true;
}

// Beast's word for a request it could not read, and whether the fault is
// the size of the header block.
struct ParseFailure {
  int status = 0;  // 431 or 400; 0 when the client went away
  std::string message;
};

ParseFailure classify(const boost::system::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof || ec == boost::asio::error::timed_out ||
      ec == boost::asio::error::connection_reset || ec == http::error::partial_message) {
    return {};
  }
  if (ec == http::error::header_limit) return {431, ec.message()};
  return {400, ec.message()};
}

// What a request's Transfer-Encoding leaves of its framing (RFC 9112 6.1,
// 6.3). Its field lines join as one list of codings, whose elements are
// trimmed of blanks and tabs, empty ones skipped, and matched ignoring
// case. None, or chunked alone, which the parser decodes: status 0. A final
// coding that is not chunked: 400, as the body's end cannot be known (the
// parser would frame it by a Content-Length or as empty, and what the
// sender meant as body would be read as requests of their own). Chunked
// last after another coding: 501, as no other coding is decoded here. A
// Transfer-Encoding beside a Content-Length never comes here: the parser
// refuses the two together (400).
ParseFailure transferCodingFailure(const Parser& parser) {
  bool present = false;
  std::vector<std::string_view> codings;
  for (const auto& field : parser.get()) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    std::string_view list(field.value().data(), field.value().size());
    for (size_t from = 0; from <= list.size();) {
      size_t comma = std::min(list.find(',', from), list.size());
      std::string_view coding = list.substr(from, comma - from);
      size_t b = coding.find_first_not_of(" \t");
      if (b != std::string_view::npos) codings.push_back(coding.substr(b, coding.find_last_not_of(" \t") + 1 - b));
      from = comma + 1;
    }
  }
  if (!present) return {};
  const std::string bad = http::make_error_code(http::error::bad_transfer_encoding).message();
  if (codings.empty() || codings.back().size() != 7 || strncasecmp(codings.back().data(), "chunked", 7) != 0) {
    return {400, bad};
  }
  if (codings.size() > 1) return {501, "unsupported Transfer-Encoding"};
  // Chunked alone: the parser must have taken it so too.
  if (!parser.chunked()) return {400, bad};
  return {};
}

// The method and path of a refused request for its log line: the parser's
// when it read the request line, else what the unread bytes begin with;
// "-" for what cannot be read. The query is never logged.
void requestLine(const Parser& parser, std::string_view unread, std::string* method, std::string* path) {
  *method = "-";
  *path = "-";
  std::string_view verb(parser.get().method_string().data(), parser.get().method_string().size());
  std::string_view target(parser.get().target().data(), parser.get().target().size());
  if (target.empty()) {
    std::string_view line = unread.substr(0, unread.find("\r\n"));
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || line.size() == unread.size()) return;
    verb = line.substr(0, sp);
    target = line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
  }
  if (!verb.empty()) *method = std::string(verb);
  std::string decoded, query;
  if (splitTarget(target, &decoded, &query)) *path = decoded;
}

// Answers a request that never reached the chain and logs it as the request
// log logs a refusal; the connection is closed after it. What the client
// still sends is read (within a bound) before the close, so that the
// answer is not lost to a reset.
void refuse(const Server::State& state, int fd, const ParseFailure& failure, const Parser& parser,
            std::string_view unread, SteadyClock::time_point start) {
  std::string text = base::Sprintf("%d %s", failure.status, StatusText(failure.status));
  (void)sendAll(fd,
                "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text);
  if (state.access_log) {
    std::string method, path;
    requestLine(parser, unread, &method, &path);
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start);
    logging::LogEntry e;
    e.Level = failure.status >= 500 ? "error" : "warn";
    e.Msg = RequestLogMessage(method, path, failure.status, elapsed);
    e.Message = failure.message;
    state.access_log->Log(std::move(e));
  }
  shutdown(fd, SHUT_WR);
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(500);
  char sink[16384];
  for (size_t drained = 0; drained < (4u << 20);) {
    if (waitReadable(fd, state.wake[0], deadline) != Wait::kReadable) break;
    ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// Reads and serves the requests of one connection until it closes.
void serveRequests(Server::State* state, int fd, const Handler& chain, const std::string& remote) {
  FdStream stream(fd);
  boost::beast::flat_buffer buf;
  bool first = true;
  auto accepted = SteadyClock::now();
  for (;;) {
    SteadyClock::time_point start;
    if (first) {
      start = accepted;
      if (buf.size() == 0 && waitReadable(fd, state->wake[0], start + state->options.read_timeout) != Wait::kReadable) {
        return;
      }
    } else {
      if (state->shutting_down) return;
      if (buf.size() == 0 &&
          waitReadable(fd, state->wake[0], SteadyClock::now() + state->options.idle_timeout) != Wait::kReadable) {
        return;
      }
      start = SteadyClock::now();
    }
    first = false;
    stream.set_deadline(start + state->options.read_timeout);
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // Handlers bound their own reads. (Beast 1.74 compares a disabled
    // limit as smaller than any length, so the largest value stands in.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    ParseFailure failure;
    try {
      http::read_header(stream, buf, parser, ec);
      if (ec) failure = classify(ec);
    } catch (const std::length_error& e) {
      // Beast keeps a field's name and value below 64 KiB and throws past
      // that, inside the header limit.
      failure = {431, e.what()};
    } catch (const std::exception& e) {
      failure = {400, e.what()};
    }
    if (failure.status != 0) {
      const auto* bytes = static_cast<const char*>(buf.cdata().data());
      refuse(*state, fd, failure, parser, std::string_view(bytes, buf.size()), start);
      return;
    }
    if (ec) return;
    // Before any of the body is read: a framing the parser cannot follow
    // ends the connection unserved.
    failure = transferCodingFailure(parser);
    if (failure.status != 0) {
      const auto* bytes = static_cast<const char*>(buf.cdata().data());
      refuse(*state, fd, failure, parser, std::string_view(bytes, buf.size()), start);
      return;
    }
    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    if (!splitTarget(std::string_view(msg.target().data(), msg.target().size()), &req.path, &req.raw_query)) {
      (void)sendAll(fd,
                    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Connection: close\r\n\r\n400 Bad Request: invalid request target");
      return;
    }
    for (const auto& field : msg) req.header.Add(std::string(field.name_string()), std::string(field.value()));
    req.remote = remote;
    auto [ctx, cancel_request] = base::WithCancel(state->abandoned);
    auto [stream_ctx, cancel_stream] = base::WithCancel(state->stopping);
    // The request's waits for what others hold (a lock held elsewhere)
    // end when the shutdown begins; what it has begun runs on until the
    // deadline.
    req.ctx = base::WithWaitsAlsoEndingWith(ctx, state->stopping);
    req.stream = stream_ctx;
    base::CancelFunc cancel = [cancel_request = cancel_request, cancel_stream = cancel_stream] {
      cancel_request();
      cancel_stream();
    };
    bool expect = strcasecmp(req.header.Get("Expect").c_str(), "100-continue") == 0;
    ConnBody body(stream, buf, parser, fd, expect && !parser.is_done());
    req.body = &body;
    bool keep = msg.keep_alive() && !state->shutting_down;
    ConnWriter w(fd, req.method == "HEAD", msg.version() < 11, keep, cancel);
    {
      WatchedRequest watched(fd, cancel);
      chain(w, req);
    }
    // A body the handler left unread is drained up to a bound; past that the
    // connection closes rather than read on.
    if (!parser.is_done() && !body.broken()) {
      char sink[16384];
      size_t drained = 0;
      while (!parser.is_done() && drained < (256u << 10)) {
        base::Result<size_t> n = body.Read(sink, sizeof sink);
        if (!n.ok() || *n == 0) break;
        drained += *n;
      }
    }
    if (!parser.is_done()) keep = false;
    bool again = w.Finish(keep && !state->shutting_down);
    cancel();
    if (!again) return;
  }
}

// A connection's thread: whatever a request throws (Beast, the standard
// library, a handler) ends this connection alone.
void serveConnection(const std::shared_ptr<Server::State>& state, int fd, const Handler& chain,
                     const std::string& remote) {
  try {
    serveRequests(state.get(), fd, chain, remote);
  } catch (const std::exception& e) {
    try {
      state->log(base::Sprintf("server error on %s: serving %s: %s", remote == "@" ? "unix" : "tcp", remote, e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
  shutdown(fd, SHUT_WR);
  close(fd);
  std::lock_guard<std::mutex> lock(state->mu);
  state->connections--;
  state->cv.notify_all();
}

bool peerAllowed(int fd, uid_t uid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == uid;
}

// Whether accept or a thread start failed for want of descriptors, memory
// or threads: it fails again at once until some come back.
bool shortOfResources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == EAGAIN;
}

// The waits between attempts while resources are short: 5 ms, doubling up
// to one second. The first failure of an episode is logged, the rest not.
class AcceptBackoff {
 public:
  AcceptBackoff(const Server::State& state, const std::string& network) : state_(state), network_(network) {}

  // Waits before the next attempt; false once Shutdown has begun.
  bool Wait(const base::Error& why) {
    if (delay_.count() == 0) {
      delay_ = std::chrono::milliseconds(5);
      state_.log(base::Sprintf("server error on %s: %v; retrying with back-off", network_, why));
    } else {
      delay_ = std::min(delay_ * 2, std::chrono::milliseconds(1000));
    }
    return state_.pause(delay_);
  }
  // A connection was taken and handed to its thread: the episode ends.
  void Reset() { delay_ = std::chrono::milliseconds(0); }

 private:
  const Server::State& state_;
  const std::string& network_;
  std::chrono::milliseconds delay_{0};
};

void acceptLoop(std::shared_ptr<Server::State> state, Listener* l, Handler chain) {
  AcceptBackoff backoff(*state, l->network);
  for (;;) {
    Wait w = waitReadable(l->fd, state->wake[0], SteadyClock::now() + std::chrono::hours(24));
    if (w == Wait::kWoken || state->shutting_down) return;
    if (w != Wait::kReadable) continue;
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    int fd = accept4(l->fd, reinterpret_cast<struct sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      if (code == EINTR || code == EAGAIN || code == ECONNABORTED) continue;
      if (shortOfResources(code)) {
        if (!backoff.Wait(base::SysError("accept", l->network, code))) return;
        continue;
      }
      state->log(base::Sprintf("server error on %s: %v", l->network, base::SysError("accept", l->network, code)));
      return;
    }
    std::string remote;
    if (l->network == "tcp") {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (l->network == "unix") {
      uid_t want = state->options.socket_uid == static_cast<uid_t>(-1) ? geteuid() : state->options.socket_uid;
      if (!peerAllowed(fd, want)) {
        close(fd);
        continue;
      }
      remote = "@";
    } else {
      char host[INET6_ADDRSTRLEN] = "";
      int port = 0;
      if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<struct sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
      } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<struct sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
      }
      remote = std::string(host) + ":" + std::to_string(port);
    }
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->connections++;
    }
    base::Result<std::thread> t =
        base::StartThread([state, fd, chain, remote] { serveConnection(state, fd, chain, remote); });
    if (t.ok()) {
      t->detach();
      backoff.Reset();
      continue;
    }
    // No thread for it: this connection is refused and closed.
    close(fd);
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->connections--;
      state->cv.notify_all();
    }
    if (!backoff.Wait(t.error())) return;
  }
}

}  // namespace

Server::Server(std::shared_ptr<Mux> mux, std::string token, std::vector<std::string> allowed_origins,
               std::shared_ptr<logging::DaemonLogger> access_log, Options options)
    : state_(std::make_shared<State>()),
      mux_(std::move(mux)),
      token_(std::move(token)),
      origins_(std::move(allowed_origins)),
      access_log_(std::move(access_log)) {
  state_->options = std::move(options);
  state_->access_log = access_log_;
  if (pipe2(state_->wake, O_CLOEXEC) != 0) state_->wake[0] = state_->wake[1] = -1;
}

Server::~Server() {
  // Listeners still serving are stopped; connections keep the shared state.
  if (!state_->shutting_down) (void)Shutdown();
  for (auto& l : state_->listeners) {
    if (l->accept_thread.joinable()) l->accept_thread.join();
  }
}

void Server::SetGuard(std::function<Handler(Handler)> guard) { guard_ = std::move(guard); }

Handler Server::chain(bool authenticate) const {
  std::shared_ptr<Mux> mux = mux_;
  Handler h = [mux](ResponseWriter& w, Request& r) { mux->Serve(w, r); };
  if (guard_) h = guard_(std::move(h));
  h = VersionLayer(std::move(h));
  if (authenticate) h = AuthLayer(token_, std::move(h));
  // The logger lives as long as the chain, which the connections share.
  std::shared_ptr<logging::DaemonLogger> log = access_log_;
  Handler logged = RequestLogLayer(log.get(), std::move(h));
  h = [log, logged = std::move(logged)](ResponseWriter& w, Request& r) { logged(w, r); };
  return CorsLayer(origins_, std::move(h));
}

base::Result<int> Server::Start(const std::string& host, int port) {
  std::string address = host + ":" + std::to_string(port);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) {
    return base::Errorf("listen on %s: %w", address, base::Error::New(gai_strerror(gai)));
  }
  int fd = -1;
  base::Error last;
  for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = base::SysError("socket", "", errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 512) == 0) break;
    last = base::SysError("bind", "", errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return base::Errorf("listen on %s: %w", address, last);
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
  int bound = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port)
                                         : ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port);
  auto l = std::make_unique<Listener>();
  l->fd = fd;
  l->network = "tcp";
  Listener* raw = l.get();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->listeners.push_back(std::move(l));
  }
  base::Result<std::thread> t =
      base::StartThread([state = state_, raw, h = chain(true)] { acceptLoop(state, raw, h); });
  if (!t.ok()) {
    std::lock_guard<std::mutex> lock(state_->mu);
    close(raw->fd);
    state_->listeners.pop_back();
    return base::Errorf("listen on %s: %w", address, t.error());
  }
  raw->accept_thread = std::move(*t);
  return bound;
}

namespace {

// Whether a Unix-domain socket at path answers within timeout.
bool socketAnswers(const std::string& path, std::chrono::nanoseconds timeout) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  bool live = false;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
    live = true;
  } else if (errno == EINPROGRESS || errno == EAGAIN) {
    struct pollfd p = {fd, POLLOUT, 0};
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    if (poll(&p, 1, ms) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      live = err == 0;
    }
  }
  close(fd);
  return live;
}

}  // namespace

base::Error Server::StartUnix(const std::string& path, bool tighten_folder) {
  if (path.size() > kMaxSocketPath) {
    return base::Errorf(
        "socket path %q is %d bytes, over the %d-byte platform limit; set ZARNUD_SOCKET_PATH to something shorter",
        path, path.size(), kMaxSocketPath);
  }
  // The socket serves the whole API without a token: its folder is the
  // user's alone. A folder that the user named is used as it is.
  std::string dir = base::filepath::Dir(path);
  base::Result<struct stat> dst = base::Fs().Stat(dir);
  if (!dst.ok()) {
    if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("create socket dir %s: %w", dir, err);
    if (chmod(dir.c_str(), 0700) != 0)
      return base::Errorf("secure socket dir %s: %w", dir, base::SysError("chmod", dir, errno));
  } else if (tighten_folder && (dst->st_mode & 0777) != 0700) {
    if (chmod(dir.c_str(), 0700) != 0)
      return base::Errorf("secure socket dir %s: %w", dir, base::SysError("chmod", dir, errno));
  }
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (st.ok()) {
    if (!S_ISSOCK(st->st_mode)) {
      return base::Errorf("socket path %s holds a file that is not a socket; remove it or set ZARNUD_SOCKET_PATH",
                          path);
    }
    if (socketAnswers(path, state_->options.live_probe_timeout)) {
      return base::Errorf("socket %s is already served by a live process; stop it before starting another zarnud",
                          path);
    }
    if (base::Error err = base::Fs().Remove(path); err && !base::Is(err, base::ErrNotExist())) {
      return base::Errorf("remove stale socket %s: %w", path, err);
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("listen on %s: %w", path, base::SysError("socket", path, errno));
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    base::Error err = base::SysError("bind", path, errno);
    close(fd);
    return base::Errorf("listen on %s: %w", path, err);
  }
  // Private before anyone can connect: listen comes after the chmod.
  if (chmod(path.c_str(), 0600) != 0) {
    base::Error err = base::SysError("chmod", path, errno);
    close(fd);
    unlink(path.c_str());
    return base::Errorf("secure socket %s: %w", path, err);
  }
  if (listen(fd, 512) != 0) {
    base::Error err = base::SysError("listen", path, errno);
    close(fd);
    unlink(path.c_str());
    return base::Errorf("listen on %s: %w", path, err);
  }
  auto l = std::make_unique<Listener>();
  l->fd = fd;
  l->network = "unix";
  Listener* raw = l.get();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->listeners.push_back(std::move(l));
    state_->socket_path = path;
  }
  base::Result<std::thread> t =
      base::StartThread([state = state_, raw, h = chain(false)] { acceptLoop(state, raw, h); });
  if (!t.ok()) {
    std::lock_guard<std::mutex> lock(state_->mu);
    close(raw->fd);
    unlink(path.c_str());
    state_->listeners.pop_back();
    state_->socket_path.clear();
    return base::Errorf("listen on %s: %w", path, t.error());
  }
  raw->accept_thread = std::move(*t);
  return {};
}

std::string Server::socket_path() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->socket_path;
}

base::Error Server::Shutdown() {
  std::string socket;
  std::vector<Listener*> listeners;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    socket = state_->socket_path;
    for (auto& l : state_->listeners) listeners.push_back(l.get());
  }
  auto deadline = SteadyClock::now() + state_->options.shutdown_timeout;
  bool already = state_->shutting_down.exchange(true);
  if (!already && state_->wake[1] >= 0) (void)!write(state_->wake[1], "x", 1);
  // Streams end now; ordinary requests finish within the deadline.
  state_->stop();
  for (Listener* l : listeners) {
    if (l->accept_thread.joinable()) l->accept_thread.join();
    if (l->fd >= 0) {
      close(l->fd);
      l->fd = -1;
    }
  }
  base::Error result;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    if (!state_->cv.wait_until(lock, deadline, [&] { return state_->connections == 0; })) {
      result = base::ErrDeadlineExceeded();
      // What the requests still run ends with their contexts (a child's
      // process group is killed); their handlers get a while to return.
      lock.unlock();
      state_->abandon();
      lock.lock();
      state_->cv.wait_for(lock, state_->options.abandon_wait, [&] { return state_->connections == 0; });
    }
  }
  if (!socket.empty()) {
    if (unlink(socket.c_str()) != 0 && errno != ENOENT) {
      state_->log(base::Sprintf("remove socket %s: %v", socket, base::SysError("remove", socket, errno)));
    }
  }
  return result;
}

}  // namespace zarnud::server
