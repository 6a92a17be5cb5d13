#include "tolqprotocol/git/remote_url.h"

namespace tolq {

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

}  // namespace tolq
