/*
 * Builds each layer as a closure around the next handler; a layer either answers the request
 * itself or calls inward. Two layers pass on a wrapping writer: through one the log layer learns
 * the status and error of the answer, through the other the handlers learn that the envelope is
 * wanted. Headers are set before the call inward, as the inner handler may send them. The closures
 * keep only their settings, and what belongs to a request lives on its stack.
 */
#include "zarnud/internal/server/chain.h"

#include <strings.h>

#include <chrono>

#include "base/format.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::server {

const char kUnauthorizedMessage[] =
    "missing or invalid API token; read it from ~/.zarnu/runtime.json and send it as "
    "`Authorization: Bearer <token>` or `?access_token=<token>`";

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Records the status and the error of one request for its log line.
class LoggingResponseWriter : public WrappingWriter {
 public:
  using WrappingWriter::WrappingWriter;
  void WriteHeader(int status) override {
    // The first status is the one logged, though later calls are still passed on. A body written
    // without a status fixes it at 200.
    if (!wrote_) {
      status_ = status;
      wrote_ = true;
    }
    inner_.WriteHeader(status);
  }
  base::Error Write(std::string_view bytes) override {
    wrote_ = true;
    return inner_.Write(bytes);
  }
  // Keeps the error for the log line and does not pass it on to the inner writer.
  bool SetError(const std::string& code, const std::string& message) override {
    code_ = code;
    message_ = message;
    return true;
  }
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int status_ = 200;
  bool wrote_ = false;
  std::string code_;
  std::string message_;
};

// The writer of a versioned request.
class EnvelopeWriter : public WrappingWriter {
 public:
  using WrappingWriter::WrappingWriter;
  bool EnvelopeV1() const override { return true; }
};

}  // namespace

std::vector<std::string> ParseCorsOrigins(std::string_view value) {
  std::vector<std::string> out;
  value = trimSpace(value);
  // " a, ,b," gives "a" and "b": the blank piece is dropped, and after the last comma nothing is
  // left to read.
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view piece = trimSpace(value.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

Handler CorsLayer(std::vector<std::string> origins, Handler next) {
  return [origins = std::move(origins), next = std::move(next)](ResponseWriter& w, Request& r) {
    std::string origin = r.header.Get("Origin");
    if (!origin.empty()) {
      for (const std::string& allowed : origins) {
        // Compared byte for byte, so "*" is no wildcard. An origin not listed is still served,
        // just without these headers.
        if (allowed != origin) continue;
        w.Header().Set("Access-Control-Allow-Origin", origin);
        w.Header().Add("Vary", "Origin");
        w.Header().Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        w.Header().Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
        break;
      }
    }
    if (r.method == "OPTIONS") {
      w.WriteHeader(204);
      return;
    }
    next(w, r);
  };
}

std::string RequestLogMessage(std::string_view method, std::string_view path, int status,
                              std::chrono::nanoseconds elapsed) {
  return base::Sprintf("%s %s %d %s", logging::CutLogText(method, 64), logging::CutLogText(path, kMaxLoggedPathBytes),
                       status, base::FormatDuration(elapsed));
}

Handler RequestLogLayer(const logging::DaemonLogger* log, Handler next) {
  return [log, next = std::move(next)](ResponseWriter& w, Request& r) {
    auto start = std::chrono::steady_clock::now();
    LoggingResponseWriter lw(w);
    // Copied before the call, because next gets the request by mutable reference and could change
    // it.
    std::string method = r.method, path = r.path;
    next(lw, r);
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Without a logger the request has still been served.
    if (log == nullptr) return;
    int status = lw.status();
    logging::LogEntry e;
    e.Level = status >= 500 ? "error" : status >= 400 ? "warn" : "info";
    e.Msg = RequestLogMessage(method, path, status, elapsed);
    e.Code = lw.code();
    e.Message = lw.message();
    log->Log(std::move(e));
  };
}

bool TokenMatches(std::string_view token, std::string_view candidate) {
  // Two empty strings would match; AuthLayer rules that out by testing its token first.
  if (token.size() != candidate.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); i++) {
    // Collects differences rather than stopping at the first, so the time taken does not tell
    // where the strings part.
    diff |= static_cast<unsigned char>(token[i] ^ candidate[i]);
  }
  return diff == 0;
}

Handler AuthLayer(std::string token, Handler next) {
  return [token = std::move(token), next = std::move(next)](ResponseWriter& w, Request& r) {
    if (r.method == "OPTIONS" || ((r.method == "GET" || r.method == "HEAD") && r.path == "/api/livez")) {
      next(w, r);
      return;
    }
    bool ok = false;
    if (!token.empty()) {
      std::string bearer;
      std::vector<std::string> auth = r.header.Values("Authorization");
      // The scheme matches in any case, so "bearer x" works; only the first Authorization value is
      // read.
      if (!auth.empty() && auth[0].size() >= 7 && strncasecmp(auth[0].c_str(), "Bearer ", 7) == 0) {
        bearer = std::string(trimSpace(std::string_view(auth[0]).substr(7)));
      }
      // A wrong bearer value is not rescued by a right parameter; a blank one counts as absent.
      ok = !bearer.empty() ? TokenMatches(token, bearer) : TokenMatches(token, r.Query("access_token"));
    }
    if (!ok) {
      WriteError(w, 401, "UNAUTHORIZED", kUnauthorizedMessage);
      return;
    }
    next(w, r);
  };
}

Handler VersionLayer(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    const std::string& p = r.path;
    // "/api/v10" is not taken for version 1; it falls through to the deprecation headers.
    if (p == "/api/v1" || p.rfind("/api/v1/", 0) == 0) {
      Request copy = r;
      // The prefix is 7 characters long: "/api/v1/x" becomes "/api/x", and "/api/v1" becomes
      // "/api". The caller's request keeps its path.
      copy.path = "/api" + p.substr(7);
      EnvelopeWriter ew(w);
      next(ew, copy);
      return;
    }
    if (p.rfind("/api/", 0) == 0) {
      w.Header().Set("Deprecation", "true");
      w.Header().Set("Link", "</api/v1>; rel=\"successor-version\"");
      w.Header().Set("Warning", "299 - \"unversioned /api is deprecated; use /api/v1\"");
    }
    next(w, r);
  };
}

}  // namespace zarnud::server
