// The check of a remote URL before it reaches Git: a password or token in
// the URL's user information would be written into ".git/config", which
// travels with the package, and can show up in Git's error texts, which
// reach logs. A user name alone ("ssh://git@host/x", "git@host:owner/repo")
// passes. Stateless.
#ifndef TOLQPROTOCOL_GIT_REMOTE_URL_H_
#define TOLQPROTOCOL_GIT_REMOTE_URL_H_

#include <string_view>

#include "base/error.h"

namespace tolq {

// "tolq: remote URL carries a password or token; store it with a Git
// credential helper instead". The text never repeats the URL.
const base::Error& ErrRemoteURLCredentials();

// No error for a URL without a password in a "scheme://user:password@host"
// authority; else ErrRemoteURLCredentials() itself.
base::Error checkRemoteURL(std::string_view url);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_REMOTE_URL_H_
