// Which settings of a repository's own configuration the Git runner refuses.
// Git runs the programs such settings name and sends data where they point,
// and a package folder can come from someone else with its ".git/config":
// a copied project or a synced folder. Refused are the keys that name a
// program (an ssh command, credential helpers, filter, diff and merge
// drivers, signing programs, LFS agents and extensions), that redirect a
// transfer (URL rewrites, push, upload and receive programs, proxies, LFS
// endpoints, another work tree) or that include a file. The Git LFS filter
// is admitted: the runner's own switches fix its commands. Stateless.
#ifndef TOLQPROTOCOL_GIT_REPO_CONFIG_H_
#define TOLQPROTOCOL_GIT_REPO_CONFIG_H_

#include <string_view>

#include "base/error.h"

namespace tolq {

// "tolq: repository configuration can run a program or redirect a transfer":
// wrapped by "<sentinel>: <key>" (the key as git lists it: section and name
// in lower case) and by "<sentinel>: .lfsconfig".
const base::Error& ErrUnsafeRepositoryConfig();

// Whether a configuration key, as `git config --list` prints it, is refused
// in a repository's own configuration.
bool refusedRepositoryConfigKey(std::string_view key);

// The first refused key in the NUL-separated output of `git config --list
// --show-scope --null --no-includes`, among the entries of the repository's
// own scopes ("local", "worktree"); "%w: <key>" of ErrUnsafeRepositoryConfig()
// or no error.
base::Error checkRepositoryConfigListing(std::string_view listing);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_REPO_CONFIG_H_
