// Which settings of a repository's own configuration the Git runner refuses.
// Git runs the programs such settings name and sends data where they point,
// and a package folder can come from someone else with its ".git/config":
// a copied project or a synced folder. Refused are the keys that name a
// program (an ssh command, credential helpers, filter, diff and merge
// drivers, signing programs, LFS agents and extensions, a pack-objects
// hook), that redirect a transfer (URL rewrites, push, upload and receive
// programs, proxies, LFS endpoints, another work tree), that let a
// transport through which the runner shuts ("protocol.<name>.allow",
// "protocol.allow"), that make a push or fetch go on into submodules, or
// that include a file; and a remote address of a form that the check of a
// URL the user gives refuses (remote_url.h: one Git would read as an
// option, or a transport helper). A password or token in a remote's
// address refuses only the commands that use that remote
// (checkRemoteCredentials): the other commands never send or show it. The
// Git LFS filter is admitted: the runner's own switches fix its commands. Where Git LFS keeps its objects
// ("lfs.storage") is a question of the file system, answered in
// lfs_storage.h from the setting lfsStorageSetting reads. Stateless.
#ifndef TOLQPROTOCOL_GIT_REPO_CONFIG_H_
#define TOLQPROTOCOL_GIT_REPO_CONFIG_H_

#include <optional>
#include <string>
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

// The refusal of one entry of a repository's own configuration: "%w: <key>"
// of ErrUnsafeRepositoryConfig() for a refused key; "%w: <key>: %w" of
// ErrUnsafeRepositoryConfig() and checkRemoteURLForm's error for a remote
// address it refuses (a remote's "url", a branch's "remote" or
// "pushRemote", "remote.pushDefault", a submodule's "url"); else no error.
base::Error checkRepositoryConfigEntry(std::string_view key, std::string_view value);

// The first refusal of checkRepositoryConfigEntry in the NUL-separated
// output of `git config --list --show-scope --null --no-includes`, among the
// entries of the repository's own scopes ("local", "worktree"), or no error.
base::Error checkRepositoryConfigListing(std::string_view listing);

// The refusal of a password or token in an address ("url") of the remote
// named remote (its name as written) among the repository's own scopes of
// such a listing: "the address of remote <name, quoted>: %w" of
// ErrRemoteURLCredentials(), whose text never repeats the address; else
// no error, as for a name that is no remote of the listing.
base::Error checkRemoteCredentials(std::string_view listing, std::string_view remote);

// The value Git LFS takes for "lfs.storage" from the repository's own
// scopes of such a listing (the last one given), or none when they set none.
std::optional<std::string> lfsStorageSetting(std::string_view listing);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_REPO_CONFIG_H_
