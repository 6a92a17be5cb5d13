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
// that include a file; and a remote address that the check of a URL the
// user gives refuses (remote_url.h). The Git LFS filter is admitted: the
// runner's own switches fix its commands. Where Git LFS keeps its objects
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
// ErrUnsafeRepositoryConfig() and ValidateRemoteURL's error for a remote
// address it refuses (a remote's "url", a branch's "remote" or
// "pushRemote", "remote.pushDefault", a submodule's "url"); else no error.
base::Error checkRepositoryConfigEntry(std::string_view key, std::string_view value);

// The first refusal of checkRepositoryConfigEntry in the NUL-separated
// output of `git config --list --show-scope --null --no-includes`, among the
// entries of the repository's own scopes ("local", "worktree"), or no error.
base::Error checkRepositoryConfigListing(std::string_view listing);

// The value Git LFS takes for "lfs.storage" from the repository's own
// scopes of such a listing (the last one given), or none when they set none.
std::optional<std::string> lfsStorageSetting(std::string_view listing);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_REPO_CONFIG_H_
