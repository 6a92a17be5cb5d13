// The in-process Git client of the hosted storage service's Git plane, on
// libgit2: open, init, clone, the origin remote and push, with the service
// key sent only as an "Authorization: Bearer" header of each HTTP request.
// No git program is started, so the key is never in an argument vector, a
// child's environment or a file. The HTTP requests go through a transport
// of this client's own (transport.h), which follows no redirect at all, so
// the header never reaches another origin (scheme, host or port). libgit2
// is initialised on first use and shut down at process exit. A Repository belongs to one thread;
// separate Repository values may be used from several threads.
//
//   tools::gitplane::BearerAuth auth{key};
//   base::Result<tools::gitplane::CloneOutcome> c = tools::gitplane::Clone(url, target, auth);
//   base::Result<tools::gitplane::Repository> repo = tools::gitplane::Repository::Open(target);
//   base::Result<tools::gitplane::PushOutcome> p = repo->Push("origin", auth);
#ifndef TOOLS_GITPLANE_GITPLANE_H_
#define TOOLS_GITPLANE_GITPLANE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

struct git_repository;

namespace tools::gitplane {

// The HTTP authentication of the Git plane: the header "Authorization:
// Bearer <token>" on every request. Its name and its text form are both
// "zarnu-storage-bearer", so printing it never shows the token.
struct BearerAuth {
  std::string token;

  std::string Name() const;
  std::string String() const;
  // "Authorization: Bearer <token>", as libgit2 takes a custom header.
  std::string Header() const;
};

// Told how far a long transfer has come: its stage ("Counting",
// "Packing", "Sending" for a push; "Receiving", "Resolving", "Checking
// out" for a clone) and done of total (0 of 1 while a stage's size is not
// known). Called on the calling thread, often: it should only draw.
using Progress = std::function<void(std::string_view stage, int64_t done, int64_t total)>;

enum class CloneOutcome {
  kCloned,
  kEmptyRemote,  // the remote has no commit; what the clone left is the caller's
};

enum class PushOutcome {
  kPushed,
  kUpToDate,  // the remote already has every local branch at its commit
};

// Clones url into path (absent, or an empty folder) with auth on every
// request, not bare. The commit is fetched first and its tree checked out
// only once no symbolic link in it stands where the package's own files
// are written; the first one that does fails with tolq::checkReceivedLink's
// refusal (received_links.h). A remote without commits gives kEmptyRemote.
// Other failures: libgit2's message. On a failure nothing the clone made
// at path stays. progress, when set, is told of the transfer and the
// checkout.
base::Result<CloneOutcome> Clone(const std::string& url, const std::string& path, const BearerAuth& auth,
                                 const Progress& progress = {});

// A repository opened or made by this client.
class Repository {
 public:
  // The repository whose working tree or git folder is path itself; parent
  // folders are not searched. A working tree whose Git folder links out of
  // it is refused first (tolq::checkGitFolderLinks), since this client
  // writes through such links as git does.
  static base::Result<Repository> Open(const std::string& path);
  // A new non-bare repository at path (an existing one is reinitialised,
  // once tolq::checkGitFolderLinks admits it).
  static base::Result<Repository> Init(const std::string& path);

  // The first URL of the named remote; nothing when there is no such remote.
  base::Result<std::optional<std::string>> RemoteURL(const std::string& name) const;
  base::Error DeleteRemote(const std::string& name);
  // Adds the remote with url as its only URL.
  base::Error CreateRemote(const std::string& name, const std::string& url);

  // The first key of the repository's own configuration (its local and
  // worktree files) that tolq::refusedRepositoryConfigKey refuses, as "%w:
  // <key>" of tolq::ErrUnsafeRepositoryConfig(); else no error.
  base::Error CheckConfig() const;

  // Sends every local branch b as refs/heads/b:refs/heads/b to the remote
  // with auth (pushpack.h builds what is sent), a fast-forward only.
  // kUpToDate, without sending a pack, when the refs the remote advertises
  // already name every local branch at its commit. After a push the
  // remote-tracking refs name what was pushed. A rejected ref fails with
  // "<ref>: <reason>"; a branch the remote holds at a commit that is not
  // an ancestor of the local one fails before anything is sent.
  base::Result<PushOutcome> Push(const std::string& remote, const BearerAuth& auth, const Progress& progress = {});

 private:
  explicit Repository(git_repository* repo);
  std::shared_ptr<git_repository> repo_;
};

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_GITPLANE_H_
