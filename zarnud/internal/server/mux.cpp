#include "zarnud/internal/server/mux.h"

#include <string_view>
#include <utility>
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

// The path percent-encoded for a Location header: letters, digits and
// "-._~$&+,/:;=@" stay, every other byte (controls, blanks, quotes, "<",
// "%", "?", non-ASCII) becomes %XX.
std::string escapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The text with the five characters that HTML gives meaning escaped.
std::string htmlEscape(std::string_view text) {
  static const std::pair<char, std::string_view> kEntities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
  std::string out;
  for (char c : text) {
    std::string_view entity;
    for (const auto& [special, name] : kEntities) {
      if (c == special) entity = name;
    }
    if (entity.empty()) {
      out.push_back(c);
    } else {
      out += entity;
    }
  }
  return out;
}

// Where a versioned request is redirected: the router sees "/api/v1/..." as
// "/api/...", so the clean path (or the subtree root) is made of the path as
// the client sent it, which keeps its "/api/v1".
std::string versionedRedirect(const std::string& path) {
  std::string sent = "/api/v1" + path.substr(4);
  std::string clean = cleanPath(sent);
  if (clean != sent) return clean;
  return sent + "/";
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
  if (!redirect.empty() && w.EnvelopeV1() && (r.path == "/api" || r.path.starts_with("/api/"))) {
    redirect = versionedRedirect(r.path);
  }
  if (!redirect.empty()) {
    // The decoded path may hold anything a client escaped (CR LF, markup):
    // it goes out encoded. The raw query holds no control character (the
    // parser refuses them) and is sent as it came.
    std::string location = escapePath(redirect);
    if (!r.raw_query.empty()) location += "?" + r.raw_query;
    w.Header().Set("Location", location);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    if (r.method == "GET" || r.method == "HEAD") {
      (void)w.Write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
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
