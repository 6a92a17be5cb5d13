#include "zarnud/internal/server/mux.h"

#include <vector>

#include "base/format.h"

namespace zarnud::server {

namespace {

// The path with "." and ".." segments resolved and doubled slashes folded;
// a final "/" stays.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& s : parts) out += "/" + s;
  if (out.empty()) return "/";
  bool trailing = p.back() == '/' || p.ends_with("/.") || p.ends_with("/..");
  if (trailing) out += "/";
  return out;
}

}  // namespace

base::Error Mux::Handle(const std::string& pattern, Handler handler) {
  if (pattern.empty() || pattern[0] != '/') return base::Errorf("http: invalid pattern %q", pattern);
  if (handlers_.count(pattern)) return base::Errorf("http: multiple registrations for %s", pattern);
  handlers_[pattern] = std::move(handler);
  return {};
}

std::string Mux::Match(const std::string& path, std::string* redirect) const {
  redirect->clear();
  std::string clean = cleanPath(path);
  if (clean != path) {
    *redirect = clean;
    return "";
  }
  // "/api/git" with only "/api/git/" bound: send the client to the subtree.
  if (path.back() != '/' && !handlers_.count(path) && handlers_.count(path + "/")) {
    *redirect = path + "/";
    return "";
  }
  std::string best;
  for (const auto& [pattern, h] : handlers_) {
    bool match = pattern.back() == '/' ? path.compare(0, pattern.size(), pattern) == 0 : path == pattern;
    if (match && pattern.size() > best.size()) best = pattern;
  }
  return best;
}

void NotFound(ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  (void)w.Write("404 page not found");
}

void Mux::Serve(ResponseWriter& w, Request& r) const {
  std::string redirect;
  std::string pattern = Match(r.path, &redirect);
  if (!redirect.empty()) {
    std::string location = redirect;
    if (!r.raw_query.empty()) location += "?" + r.raw_query;
    w.Header().Set("Location", location);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    if (r.method == "GET" || r.method == "HEAD") {
      (void)w.Write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
    }
    return;
  }
  if (pattern.empty()) {
    NotFound(w);
    return;
  }
  handlers_.at(pattern)(w, r);
}

}  // namespace zarnud::server
