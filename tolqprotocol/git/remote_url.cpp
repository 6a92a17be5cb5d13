#include "tolqprotocol/git/remote_url.h"

#include <string>

#include "base/encoding.h"
#include "base/format.h"

namespace tolq {

const base::Error& ErrRemoteURLRefused() {
  static const base::Error* e = new base::Error(base::Error::New("tolq: remote URL refused"));
  return *e;
}

const base::Error& ErrRemoteURLCredentials() {
  static const base::Error* e = new base::Error(
      base::Error::New("tolq: remote URL carries a password or token; store it with a Git credential helper "
                       "instead"));
  return *e;
}

base::Error checkRemoteURL(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return base::Error();
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return base::Error();
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
    return ErrRemoteURLCredentials();
  }
  return base::Error();
}

base::Error checkRemoteURLForm(std::string_view url) {
  if (url.starts_with("-")) {
    return base::Errorf("%w: it begins with \"-\", which git would read as an option", ErrRemoteURLRefused());
  }
  for (char ch : url) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return base::Errorf("%w: it holds a control character", ErrRemoteURLRefused());
  }
  // Git reads "<name>::<address>" as the transport helper "git-remote-<name>"
  // whenever the name is made of the characters a URL scheme may hold.
  size_t name = 0;
  while (name < url.size()) {
    char c = url[name];
    bool scheme =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme) break;
    name++;
  }
  if (url.substr(name).starts_with("::")) {
    return base::Errorf("%w: it names the transport %q; only https, http, ssh, git and file are used",
                        ErrRemoteURLRefused(), url.substr(0, name));
  }
  return base::Error();
}

namespace {

bool schemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The text with each "%XX" escape replaced by its byte, as Git decodes a URL.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = base::HexValue(text[i + 1]);
      const int lo = base::HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> localTransportPath(std::string_view url) {
  size_t name = 0;
  while (name < url.size() && schemeChar(url[name], name == 0)) ++name;
  if (name > 0 && url.substr(name).starts_with("://")) {
    if (url.substr(0, name) != "file") return std::nullopt;
    const std::string rest = percentDecoded(url.substr(name + 3));
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return rest.substr(slash);
  }
  if (url.empty() || url.substr(name).starts_with("::")) return std::nullopt;
  const size_t colon = url.find(':');
  const size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || slash > colon)) return std::nullopt;
  return std::string(url);
}

base::Error ValidateRemoteURL(std::string_view url) {
  if (base::Error err = checkRemoteURLForm(url)) return err;
  return checkRemoteURL(url);
}

}  // namespace tolq
