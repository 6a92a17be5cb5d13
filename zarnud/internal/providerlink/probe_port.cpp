/*
 * Takes a URL apart by hand, fills in a missing port from the scheme and dials once. What cannot
 * be dialled is refused before the dial function is called, so its result is the answer only for a
 * host with a port from 1 to 65535.
 */
#include "zarnud/internal/providerlink/probe_port.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "zarnud/internal/localservices/manager.h"

namespace zarnud::api {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{150};

struct HostPort {
  std::string scheme;  // lower case
  std::string host;
  std::string port;  // digits, or "" when the URL names none
};

bool schemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The scheme, host and port of "scheme://[user@]host[:port][/...]"; none
// when the text is not such a URL or its port is not a number.
std::optional<HostPort> parse(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  HostPort out;
  for (size_t i = 0; i < colon; i++) {
    if (!schemeChar(url[i], i == 0)) return std::nullopt;
    out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  std::string_view rest = url.substr(colon + 1);
  // "localhost:8000" ends here, with "localhost" read as the scheme, and the caller refuses it for
  // its empty host.
  if (!rest.starts_with("//")) return out;  // no authority, so no host
  rest.remove_prefix(2);
  // Cutting off the path first keeps an '@' or ':' in it from being read as part of the host. Then
  // "user:pw@localhost:8771" loses everything up to the '@', so the colon of the password is not
  // taken for the port's.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view port;
  // An IPv6 address has colons of its own, so its port is looked for only after the bracket:
  // "[::1]:8080" gives "::1" and "8080".
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else if (size_t c = rest.rfind(':'); c != std::string_view::npos) {
    out.host = std::string(rest.substr(0, c));
    port = rest.substr(c + 1);
  } else {
    out.host = std::string(rest);
  }
  if (!allDigits(port)) return std::nullopt;
  out.port = std::string(port);
  return out;
}

}  // namespace

bool ProbeLocalPort(const DialFunc& dial, const std::string& url) {
  if (url.empty()) return false;
  std::optional<HostPort> u = parse(url);
  if (!u || u->host.empty()) return false;
  std::string port = u->port;
  if (port.empty()) {
    if (u->scheme == "http") {
      port = "80";
    } else if (u->scheme == "https") {
      port = "443";
    } else {
      return false;
    }
  }
  // Must come before stoi, which throws on a number too big for int. Five digits reach 99999 at
  // most; 70000 gets through here and is refused by the range check.
  if (port.size() > 5) return false;
  int n = std::stoi(port);
  if (n <= 0 || n > 65535) return false;
  return dial(u->host, n, kProbeTimeout);
}

bool ProbeLocalPort(const std::string& url) { return ProbeLocalPort(localservices::DialTCP, url); }

}  // namespace zarnud::api
