/*
 * Clones, opens, configures and pushes repositories, using libgit2 for the repository itself. A
 * clone goes through git_clone with a custom transport and pack store, and its tree is checked
 * before a file of it is written. A push is spoken directly over two HTTP exchanges: the remote's
 * refs are read, compared with the local branches, and the commands and pack are sent in one body.
 * libgit2 is started before a repository is first opened or made, and its errors are turned into
 * base::Error by lastError, which must be asked before another libgit2 call replaces the message.
 */
#include "zarnu-tools/code/src/gitplane/gitplane.h"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/git/folder_links.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/store/received_links.h"
#include "zarnu-tools/code/src/gitplane/clonepack.h"
#include "zarnu-tools/code/src/gitplane/pushpack.h"
#include "zarnu-tools/code/src/gitplane/receive_pack.h"
#include "zarnu-tools/code/src/gitplane/transport.h"

namespace tools::gitplane {

namespace {

// What BearerAuth gives as its name and as its text, so that printing one does not show the token.
constexpr std::string_view kBearerName = "zarnu-storage-bearer";

// Starts libgit2 once, however many threads come here at the same time, and shuts it down at exit.
void ensureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    std::atexit([] { git_libgit2_shutdown(); });
  });
}

// libgit2's last message for a failed call.
base::Error lastError(int rc) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return base::Error::New(e->message);
  return base::Errorf("libgit2 error %d", rc);
}

// Frees a libgit2 object at the end of its scope, on early returns as well. p starts null and
// libgit2 fills it through its address, so a failed call leaves nothing to free. Copying one would
// free p twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p != nullptr) Free(p);
  }
};
using OwnedRemote = Owned<git_remote, git_remote_free>;
using OwnedConfig = Owned<git_config, git_config_free>;
using OwnedRef = Owned<git_reference, git_reference_free>;
using OwnedBranches = Owned<git_branch_iterator, git_branch_iterator_free>;
using OwnedEntries = Owned<git_config_iterator, git_config_iterator_free>;
using OwnedObject = Owned<git_object, git_object_free>;
using OwnedRepository = Owned<git_repository, git_repository_free>;

// One custom header, held for the duration of one libgit2 call.
class HeaderList {
 public:
  // array_ points to ptrs_ and that to header_, all inside this object, so it must neither move
  // nor end while libgit2 uses the array.
  explicit HeaderList(const BearerAuth& auth) : header_(auth.Header()) {
    ptrs_[0] = header_.data();
    array_.strings = ptrs_;
    array_.count = 1;
  }
  const git_strarray* get() const { return &array_; }

 private:
  std::string header_;
  char* ptrs_[1];
  git_strarray array_{};
};

// The first refusal of checkRepositoryConfigEntry among the entries of cfg.
base::Error checkEntries(git_config* cfg) {
  OwnedEntries it;
  if (int rc = git_config_iterator_new(&it.p, cfg)) return lastError(rc);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, it.p) == 0) {
    // A key written without "=" has a null value, which is checked as an empty one.
    if (base::Error err = tolq::checkRepositoryConfigEntry(entry->name, entry->value ? entry->value : "")) {
      return err;
    }
  }
  return base::Error();
}

// The local branches by full ref name and commit.
base::Result<std::map<std::string, git_oid, std::less<>>> localBranches(git_repository* repo) {
  std::map<std::string, git_oid, std::less<>> out;
  OwnedBranches it;
  if (int rc = git_branch_iterator_new(&it.p, repo, GIT_BRANCH_LOCAL)) return lastError(rc);
  while (true) {
    OwnedRef ref;
    git_branch_t type;
    int rc = git_branch_next(&ref.p, &type, it.p);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return lastError(rc);
    // Null for a symbolic ref, which names another ref and no commit; such a branch is left out,
    // and so is not pushed.
    const git_oid* target = git_reference_target(ref.p);
    if (target != nullptr) out.emplace(git_reference_name(ref.p), *target);
  }
  return out;
}

// The first refusal of tolq::checkReceivedLink among the symbolic links
// of the tree HEAD names, walked before any of its files is written.
base::Error checkHeadTree(git_repository* repo) {
  OwnedRef head;
  if (int rc = git_repository_head(&head.p, repo)) return lastError(rc);
  OwnedObject tree;
  if (int rc = git_reference_peel(&tree.p, head.p, GIT_OBJECT_TREE)) return lastError(rc);
  // Filled by the visitor through payload: a lambda passed as a C callback can capture nothing.
  base::Error refused;
  auto visit = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
    // Folders are passed over with 0, which still lets the walk go down into them.
    if (git_tree_entry_filemode(entry) != GIT_FILEMODE_LINK) return 0;
    base::Error* out = static_cast<base::Error*>(payload);
    *out = tolq::checkReceivedLink(std::string(root) + git_tree_entry_name(entry));
    // A negative value ends the walk at the first refused link.
    return *out ? -1 : 0;
  };
  const int rc = git_tree_walk(reinterpret_cast<const git_tree*>(tree.p), GIT_TREEWALK_PRE, visit, &refused);
  // Looked at before rc, since a refusal also makes the walk fail and libgit2's own message would
  // hide the reason.
  if (refused) return refused;
  return rc != 0 ? lastError(rc) : base::Error();
}

// A clone's transfer, told as "Receiving" (objects) then "Resolving"
// (deltas).
int onTransfer(const git_indexer_progress* stats, void* payload) {
  const Progress& progress = *static_cast<const Progress*>(payload);
  // The total is 0 until the pack's header has been read, and there is nothing to measure against.
  if (stats->total_objects == 0) return 0;
  // With 100 objects of which 40 are deltas, this counts "Receiving" up to 99 of 100, then
  // "Resolving" from 0 to 40 of 40. A pack without deltas stays with "Receiving" and ends at 100
  // of 100.
  if (stats->received_objects < stats->total_objects || stats->total_deltas == 0) {
    progress("Receiving", stats->received_objects, stats->total_objects);
  } else {
    progress("Resolving", stats->indexed_deltas, stats->total_deltas);
  }
  return 0;
}

void onCheckout(const char*, size_t done, size_t total, void* payload) {
  if (total == 0) return;
  (*static_cast<const Progress*>(payload))("Checking out", static_cast<int64_t>(done), static_cast<int64_t>(total));
}

// Takes away what a clone made at path: path itself and all it holds when
// it was not there before, else (an empty folder, which a clone accepts)
// only what is in it now. Links are removed, never followed.
void removeCloned(const std::string& path, bool existed) {
  // Errors are dropped: the caller is already returning the one that matters.
  std::error_code ec;
  if (!existed) {
    std::filesystem::remove_all(path, ec);
    return;
  }
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(path, ec)) {
    std::error_code removed;
    std::filesystem::remove_all(e.path(), removed);
  }
}

}  // namespace

std::string BearerAuth::Name() const { return std::string(kBearerName); }
std::string BearerAuth::String() const { return std::string(kBearerName); }
// The one place in this class's code here that gives the token out in readable form.
std::string BearerAuth::Header() const { return "Authorization: Bearer " + token; }

// Fetches without writing files, checks HEAD's tree, then checks it out. A failure after the fetch
// takes the clone away again, while an empty remote is an outcome of its own and leaves the new
// repository in place.
base::Result<CloneOutcome> Clone(const std::string& url, const std::string& path, const BearerAuth& auth,
                                 const Progress& progress) {
  ensureLibrary();
  HeaderList headers(auth);
  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  // Copies the pointers and not the text, so headers must live until git_clone returns.
  opts.fetch_opts.custom_headers = *headers.get();
  // A followed redirect could carry the bearer header to an address the caller did not give.
  opts.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  opts.fetch_opts.callbacks.transport = MakePlaneTransport;
  // The callbacks call progress without testing it, so they are set only when there is something
  // to call.
  if (progress) {
    opts.fetch_opts.callbacks.transfer_progress = onTransfer;
    opts.fetch_opts.callbacks.payload = const_cast<Progress*>(&progress);
  }
  // The received pack is indexed by this client (clonepack.h).
  opts.repository_cb = [](git_repository** out, const char* at, int bare, void*) -> int {
    // Runs before the fetch begins, so that the pack store is in place when the pack arrives.
    if (int rc = git_repository_init(out, at, static_cast<unsigned>(bare))) return rc;
    if (base::Error err = StoreReceivedPacksHere(*out)) {
      // Left as libgit2's last error, so that lastError finds this message once git_clone fails.
      git_error_set_str(GIT_ERROR_ODB, err.message().c_str());
      return -1;
    }
    return 0;
  };
  // Fetched without a checkout, so that the tree is checked before any of
  // its files is written.
  opts.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
  struct stat st;
  // Asked before git_clone makes the folder, as the answer decides how much is removed on failure.
  // lstat also counts a link that leads nowhere as present.
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  base::Error err;
  {
    // The inner scope closes the repository before removeCloned deletes the files it has open.
    OwnedRepository repo;
    // git_clone clears away what it made when it fails itself, so removeCloned is not needed here.
    if (int rc = git_clone(&repo.p, url.c_str(), path.c_str(), &opts)) return lastError(rc);
    // Returned before checkHeadTree, which would report an unborn HEAD as an error.
    if (git_repository_head_unborn(repo.p) == 1) return CloneOutcome::kEmptyRemote;
    err = checkHeadTree(repo.p);
    if (!err) {
      git_checkout_options checkout;
      git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
      checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
      if (progress) {
        checkout.progress_cb = onCheckout;
        checkout.progress_payload = const_cast<Progress*>(&progress);
      }
      if (int rc = git_checkout_head(repo.p, &checkout)) err = lastError(rc);
    }
  }
  if (!err) return CloneOutcome::kCloned;
  removeCloned(path, existed);
  return err;
}

// Takes ownership of repo and frees it with the object.
Repository::Repository(git_repository* repo) : repo_(repo, git_repository_free) {}

// The folder's links are checked first, before libgit2 follows any of them. With NO_SEARCH, path
// itself must be the repository: a parent folder's is not used.
base::Result<Repository> Repository::Open(const std::string& path) {
  if (base::Error err = tolq::checkGitFolderLinks(path)) return err;
  ensureLibrary();
  git_repository* repo = nullptr;
  if (int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr)) {
    return lastError(rc);
  }
  return Repository(repo);
}

// The 0 asks for a repository with a working tree, not a bare one.
base::Result<Repository> Repository::Init(const std::string& path) {
  if (base::Error err = tolq::checkGitFolderLinks(path)) return err;
  ensureLibrary();
  git_repository* repo = nullptr;
  if (int rc = git_repository_init(&repo, path.c_str(), 0)) return lastError(rc);
  return Repository(repo);
}

base::Result<std::optional<std::string>> Repository::RemoteURL(const std::string& name) const {
  OwnedRemote remote;
  int rc = git_remote_lookup(&remote.p, repo_.get(), name.c_str());
  // A remote that does not exist gives an empty optional and no error; one that exists without a
  // URL gives an empty string.
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
  if (rc != 0) return lastError(rc);
  const char* url = git_remote_url(remote.p);
  return std::optional<std::string>(url != nullptr ? url : "");
}

base::Error Repository::DeleteRemote(const std::string& name) {
  if (int rc = git_remote_delete(repo_.get(), name.c_str())) return lastError(rc);
  return base::Error();
}

base::Error Repository::CreateRemote(const std::string& name, const std::string& url) {
  OwnedRemote remote;
  if (int rc = git_remote_create(&remote.p, repo_.get(), name.c_str(), url.c_str())) return lastError(rc);
  return base::Error();
}

// Checks the entries the repository itself brings, in its local and per-worktree files; the user's
// and the system's configuration are not looked at.
base::Error Repository::CheckConfig() const {
  OwnedConfig all;
  if (int rc = git_repository_config_snapshot(&all.p, repo_.get())) return lastError(rc);
  OwnedConfig local;
  int rc = git_config_open_level(&local.p, all.p, GIT_CONFIG_LEVEL_LOCAL);
  // Not found means that there is no local level, hence nothing to check in it.
  if (rc != 0 && rc != GIT_ENOTFOUND) return lastError(rc);
  if (rc == 0) {
    if (base::Error err = checkEntries(local.p)) return err;
  }
  // The per-worktree file, which git reads when extensions.worktreeConfig is
  // set.
  const std::string worktree = std::string(git_repository_path(repo_.get())) + "config.worktree";
  struct stat st;
  // The file is checked whenever it exists, whether or not the extension is turned on.
  if (::stat(worktree.c_str(), &st) == 0) {
    OwnedConfig file;
    if (int rc2 = git_config_open_ondisk(&file.p, worktree.c_str())) return lastError(rc2);
    if (base::Error err = checkEntries(file.p)) return err;
  }
  return base::Error();
}

// Sends each local branch that is new or ahead, under its own name. Branches that only the remote
// has are left alone. One branch that cannot fast-forward fails the whole push before anything is
// sent.
base::Result<PushOutcome> Repository::Push(const std::string& remote_name, const BearerAuth& auth,
                                           const Progress& progress) {
  base::Result<std::map<std::string, git_oid, std::less<>>> branches = localBranches(repo_.get());
  if (!branches.ok()) return branches.error();
  OwnedRemote remote;
  if (int rc = git_remote_lookup(&remote.p, repo_.get(), remote_name.c_str())) return lastError(rc);
  const char* push_url = git_remote_pushurl(remote.p);
  // A remote has a push URL only when one is configured; otherwise the fetch URL serves both ways.
  if (push_url == nullptr) push_url = git_remote_url(remote.p);
  std::string url = push_url != nullptr ? push_url : "";
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return base::Errorf("remote %s has no URL", remote_name);
  const std::vector<Header> headers = {{"Authorization", "Bearer " + auth.token}};

  // The first exchange lists the remote's refs and what its receive-pack can do.
  PlaneExchange ls;
  ls.url = url + "/info/refs?service=git-receive-pack";
  ls.headers = headers;
  ls.accept = "application/x-git-receive-pack-advertisement";
  base::Result<std::string> listed = Exchange(std::move(ls));
  if (!listed.ok()) return listed.error();
  base::Result<ReceivePackAdvertisement> ad = ParseReceivePackAdvertisement(*listed);
  if (!ad.ok()) return ad.error();

  std::vector<RefUpdate> updates;
  std::vector<git_oid> wants;
  for (const auto& [name, oid] : *branches) {
    RefUpdate u;
    u.name = name;
    u.new_id = oid;
    auto it = ad->refs.find(name);
    if (it != ad->refs.end()) {
      // Already the same on both sides; if this holds for every branch, updates stays empty and
      // nothing is sent.
      if (git_oid_equal(&it->second, &oid)) continue;
      u.old_id = it->second;
      // Only a fast-forward is sent, as git push without --force.
      git_odb* odb = nullptr;
      if (int rc = git_repository_odb(&odb, repo_.get())) return lastError(rc);
      // The ancestry test below needs the remote's commit in the local database, so its absence is
      // told apart first, with a message of its own.
      const bool have = git_odb_exists(odb, &u.old_id) == 1;
      git_odb_free(odb);
      if (!have) {
        return base::Errorf(
            "cannot push because a reference that you are trying to update on the remote contains commits that are "
            "not present locally.");
      }
      // Anything but 1 refuses, so an error in the walk counts as not a fast-forward. Equal
      // commits, for which libgit2 answers 0, were passed over above.
      if (git_graph_descendant_of(repo_.get(), &oid, &u.old_id) != 1) {
        return base::Errorf("cannot push non-fastforwardable reference");
      }
    }
    updates.push_back(u);
    wants.push_back(oid);
  }
  if (updates.empty()) return PushOutcome::kUpToDate;

  std::vector<git_oid> haves;
  // Takes in every ref the remote listed, not just the branches being updated, so that the pack
  // can leave out more of what is already there.
  for (const auto& [name, oid] : ad->refs) haves.push_back(oid);
  // Used for the request and again for reading the answer: the two must agree on side-band and
  // report-status.
  const std::vector<std::string> caps = RequestedCapabilities(ad->capabilities);
  PlaneExchange send;
  send.post = true;
  send.url = url + "/git-receive-pack";
  send.headers = headers;
  send.content_type = "application/x-git-receive-pack-request";
  send.accept = "application/x-git-receive-pack-result";
  // The commands come first in the body and the pack is appended straight after them.
  send.body = ReceivePackCommands(updates, caps);
  if (base::Error err = AppendPushPack(repo_.get(), wants, haves, &send.body, progress)) return err;
  // The exchange is a single call with no steps to report, so it is told as 0 of 1, then 1 of 1.
  if (progress) progress("Sending", 0, 1);
  base::Result<std::string> answer = Exchange(std::move(send));
  if (!answer.ok()) return answer.error();
  if (progress) progress("Sending", 1, 1);
  const bool sideband = std::find(caps.begin(), caps.end(), "side-band-64k") != caps.end();
  const bool report = std::find(caps.begin(), caps.end(), "report-status") != caps.end();
  std::vector<std::string> names;
  for (const RefUpdate& u : updates) names.push_back(u.name);
  // A refused update returns here, before any tracking ref is moved.
  if (base::Error err = CheckReceivePackReport(*answer, sideband, report, names)) return err;

  // The remote-tracking refs follow what was pushed, as after git push.
  for (const RefUpdate& u : updates) {
    for (size_t i = 0; i < git_remote_refspec_count(remote.p); ++i) {
      const git_refspec* spec = git_remote_get_refspec(remote.p, i);
      if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH || !git_refspec_src_matches(spec, u.name.c_str())) {
        continue;
      }
      git_buf tracking = GIT_BUF_INIT;
      if (git_refspec_transform(&tracking, spec, u.name.c_str()) == 0) {
        git_reference* ref = nullptr;
        // The 1 lets an existing tracking ref be overwritten. A failure here is passed over, since
        // the remote has already accepted the push.
        if (git_reference_create(&ref, repo_.get(), tracking.ptr, &u.new_id, 1, "update by push") == 0) {
          git_reference_free(ref);
        }
      }
      git_buf_dispose(&tracking);
    }
  }
  return PushOutcome::kPushed;
}

}  // namespace tools::gitplane
