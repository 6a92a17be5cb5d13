/*
 * Escapes and parses query text in form style and decides whether a URL may be used for OAuth.
 * QueryEscape and EncodeForm build text that ParseQuery can read back through unescape.
 * RequireSecureURL rests on ParseURL, whose lower-cased, bracket-free host is the form
 * IsLoopbackHost compares against. The functions share no state.
 */
#include "custody/url.h"

#include <cctype>

#include "base/encoding.h"
#include "base/format.h"

namespace custody {

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned char keeps bytes above 0x7F non-negative, as std::isalnum and the two hex lookups
  // need.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // The high half goes first: '/' is 0x2F, so hex[2] and hex[15] give %2F.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string EncodeForm(const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name) + "=" + QueryEscape(value);
  }
  return out;
}

namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && base::HexValue(s[i + 1]) >= 0 && base::HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(base::HexValue(s[i + 1]) * 16 + base::HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Splitting comes before unescaping, so an escaped separator stays data: a=b%26c gives a the
    // value b&c. Without '=' the whole pair is the name and the value is empty.
    std::string name = unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

std::optional<URLParts> ParseURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  URLParts p;
  p.scheme = lower(url.substr(0, sep));
  for (char c : p.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  // An IPv6 host contains colons itself, so the port is looked for after ']': [::1]:80 gives host
  // ::1 and port 80.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = lower(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') p.port = std::string(authority.substr(close + 2));
  } else {
    size_t colon = authority.rfind(':');
    p.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) p.port = std::string(authority.substr(colon + 1));
  }
  if (p.host.empty()) return std::nullopt;
  return p;
}

bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

base::Error RequireSecureURL(std::string_view what, std::string_view url) {
  std::optional<URLParts> p = ParseURL(url);
  // A URL that ParseURL rejects has no parts and falls through to the error.
  if (p && (p->scheme == "https" || (p->scheme == "http" && IsLoopbackHost(p->host)))) return {};
  return base::Errorf("custody: the OAuth %s %q must use https (plain http only to a loopback host)", what, url);
}

}  // namespace custody
