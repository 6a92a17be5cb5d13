/*
 * Serves a request by running an endpoint's check, then handing it to the endpoint's sub-path
 * table or testing the method and calling the handler. Serving is recursive: a table row is itself
 * an endpoint, with its own check and perhaps a further table. The request path is left as it is,
 * so a nested table's prefix has to be the full one. Patterns are matched from the left, each step
 * passing on the remainder.
 */
#include "zarnud/internal/api/route.h"

#include <algorithm>
#include <utility>

#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

void refuse(server::ResponseWriter& w, const Refusal& refusal) {
  server::WriteError(w, refusal.status, refusal.code, refusal.message);
}

void serveTable(const SubRoutes& table, server::ResponseWriter& w, server::Request& r) {
  const std::string sub = SubPathOf(table, r.path);
  const Endpoint* matched = nullptr;
  for (const SubRoute& row : table.rows) {
    if (!MatchesSubPath(row.path, sub)) continue;
    if (row.endpoint.Allows(r.method)) {
      row.endpoint.Serve(w, r);
      return;
    }
    if (matched == nullptr) matched = &row.endpoint;
  }
  if (matched != nullptr) {
    // The refusing row's check still comes first, as in Serve, so a closed gate gives the same
    // answer whether or not the method is listed.
    if (matched->before && !matched->before(w, r)) return;
    refuse(w, matched->refusal);
    return;
  }
  if (table.unmatched) {
    refuse(w, *table.unmatched);
  } else {
    table.otherwise.Serve(w, r);
  }
}

// Whether pattern[0..] names "{...}" at its start; *end is past its "}".
bool openPiece(std::string_view pattern, bool* rest, size_t* end) {
  if (pattern.empty() || pattern[0] != '{') return false;
  size_t close = pattern.find('}');
  if (close == std::string_view::npos) return false;
  *rest = pattern.substr(0, close).ends_with("...");
  *end = close + 1;
  return true;
}

}  // namespace

Refusal MethodRefusal(std::string message) { return Refusal{405, "METHOD_NOT_ALLOWED", std::move(message)}; }

Refusal NotFoundRefusal(std::string message) { return Refusal{404, "NOT_FOUND", std::move(message)}; }

bool Endpoint::Allows(std::string_view method) const {
  return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

void Endpoint::Serve(server::ResponseWriter& w, server::Request& r) const {
  if (before && !before(w, r)) return;
  // The table decides about methods from here on; this endpoint's own methods, refusal and handler
  // are not consulted.
  if (below) {
    serveTable(*below, w, r);
    return;
  }
  if (!Allows(r.method)) {
    refuse(w, refusal);
    return;
  }
  if (handler) handler(w, r);
}

Endpoint Methods(std::vector<std::string> methods, std::string message, server::Handler handler) {
  Endpoint e;
  e.methods = std::move(methods);
  e.refusal = MethodRefusal(std::move(message));
  e.handler = std::move(handler);
  return e;
}

Endpoint AnyMethod(server::Handler handler) {
  Endpoint e;
  e.handler = std::move(handler);
  return e;
}

Endpoint After(Check check, Endpoint endpoint) {
  if (endpoint.before) {
    // The newest check goes outermost: After(a, After(b, e)) runs a, then b, and skips b when a
    // returns false.
    Check first = std::move(check), then = std::move(endpoint.before);
    endpoint.before = [first, then](server::ResponseWriter& w, server::Request& r) {
      return first(w, r) && then(w, r);
    };
  } else {
    endpoint.before = std::move(check);
  }
  return endpoint;
}

Endpoint Below(SubRoutes table, Check before) {
  Endpoint e;
  e.before = std::move(before);
  e.below = std::make_shared<const SubRoutes>(std::move(table));
  return e;
}

bool MatchesSubPath(std::string_view pattern, std::string_view sub) {
  if (pattern == "*") return true;
  if (pattern.starts_with("*")) return ("/" + std::string(sub)).ends_with(pattern.substr(1));
  bool rest = false;
  size_t end = 0;
  if (openPiece(pattern, &rest, &end)) {
    std::string_view tail = pattern.substr(end);
    if (rest) {
      // One or more characters, slashes included, then the tail.
      if (tail.empty()) return !sub.empty();
      // Tries the shortest stretch first: with the tail "/download", "x/y/download" fails after
      // "x" and after "x/", then matches after "x/y".
      for (size_t taken = 1; taken < sub.size(); ++taken) {
        if (MatchesSubPath(tail, sub.substr(taken))) return true;
      }
      return false;
    }
    // Without a slash, find gives npos, which min cuts to the whole length; a leading slash gives
    // 0, an empty segment, which does not match.
    size_t segment = std::min(sub.find('/'), sub.size());
    return segment > 0 && MatchesSubPath(tail, sub.substr(segment));
  }
  size_t literal = std::min(pattern.find('{'), pattern.size());
  if (sub.substr(0, literal) != pattern.substr(0, literal)) return false;
  if (literal == pattern.size()) return sub.size() == literal;
  return MatchesSubPath(pattern.substr(literal), sub.substr(literal));
}

std::string SubPathOf(const SubRoutes& table, std::string_view path) {
  if (!path.starts_with(table.prefix)) return "";
  std::string sub(path.substr(table.prefix.size()));
  if (table.trailing_slash && sub.ends_with("/")) sub.pop_back();
  return sub;
}

}  // namespace zarnud::api
