// The checks of a remote URL before it reaches Git. A URL must be one that
// Git reaches over its own transports: one that begins with "-" (which a
// command could read as an option), holds a control character, or names a
// transport helper in the "<name>::<address>" form ("ext::", "fd::" and any
// other, each a program Git would run) is refused. A password or token in
// the URL's user information is refused too: it would be written into
// ".git/config", which travels with the package, and can show up in Git's
// error texts, which reach logs. A user name alone ("ssh://git@host/x",
// "git@host:owner/repo") passes. Stateless.
#ifndef TOLQPROTOCOL_GIT_REMOTE_URL_H_
#define TOLQPROTOCOL_GIT_REMOTE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// "tolq: remote URL carries a password or token; store it with a Git
// credential helper instead". The text never repeats the URL.
const base::Error& ErrRemoteURLCredentials();

// "tolq: remote URL refused": wrapped by the refusal of a URL of a form Git
// is not given (see the top). The text never repeats the URL.
const base::Error& ErrRemoteURLRefused();

// No error for a URL without a password in a "scheme://user:password@host"
// authority; else ErrRemoteURLCredentials() itself.
base::Error checkRemoteURL(std::string_view url);

// No error for a URL Git reaches over its own transports (https, http,
// ssh, git, the scp-like "user@host:path", file URLs and local paths);
// else "%w: <why>" wrapping ErrRemoteURLRefused(): it begins with "-", it
// holds a control character, or it names the transport "<name>".
base::Error checkRemoteURLForm(std::string_view url);

// checkRemoteURLForm, then checkRemoteURL: the whole check of a URL that a
// remote is set to or a package is cloned from.
base::Error ValidateRemoteURL(std::string_view url);

// The path Git's own local transport reaches for url, or none: a "file://"
// URL gives its path (from the "/" after the host on, "%XX" escapes
// decoded), and an address without a scheme whose first ":" comes after a
// "/", or that has none, is a path as it stands ("/srv/x.git", "../x.git",
// "sub/x:y"). Any other "scheme://" URL, the scp-like "host:path" and a
// "<name>::<address>" helper address give none.
std::optional<std::string> localTransportPath(std::string_view url);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_REMOTE_URL_H_
