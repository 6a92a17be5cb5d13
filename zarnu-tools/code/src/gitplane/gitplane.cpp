#include "zarnu-tools/code/src/gitplane/gitplane.h"

#include <git2.h>
#include <sys/stat.h>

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
#include "zarnu-tools/code/src/gitplane/transport.h"

namespace tools::gitplane {

namespace {

constexpr std::string_view kBearerName = "zarnu-storage-bearer";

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
    const git_oid* target = git_reference_target(ref.p);
    if (target != nullptr) out.emplace(git_reference_name(ref.p), *target);
  }
  return out;
}

struct PushState {
  std::vector<std::string> rejected;
};

int onPushUpdate(const char* refname, const char* status, void* payload) {
  if (status != nullptr) static_cast<PushState*>(payload)->rejected.push_back(std::string(refname) + ": " + status);
  return 0;
}

// The first refusal of tolq::checkReceivedLink among the symbolic links
// of the tree HEAD names, walked before any of its files is written.
base::Error checkHeadTree(git_repository* repo) {
  OwnedRef head;
  if (int rc = git_repository_head(&head.p, repo)) return lastError(rc);
  OwnedObject tree;
  if (int rc = git_reference_peel(&tree.p, head.p, GIT_OBJECT_TREE)) return lastError(rc);
  base::Error refused;
  auto visit = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
    if (git_tree_entry_filemode(entry) != GIT_FILEMODE_LINK) return 0;
    base::Error* out = static_cast<base::Error*>(payload);
    *out = tolq::checkReceivedLink(std::string(root) + git_tree_entry_name(entry));
    return *out ? -1 : 0;
  };
  const int rc = git_tree_walk(reinterpret_cast<const git_tree*>(tree.p), GIT_TREEWALK_PRE, visit, &refused);
  if (refused) return refused;
  return rc != 0 ? lastError(rc) : base::Error();
}

// Takes away what a clone made at path: path itself and all it holds when
// it was not there before, else (an empty folder, which a clone accepts)
// only what is in it now. Links are removed, never followed.
void removeCloned(const std::string& path, bool existed) {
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
std::string BearerAuth::Header() const { return "Authorization: Bearer " + token; }

base::Result<CloneOutcome> Clone(const std::string& url, const std::string& path, const BearerAuth& auth) {
  ensureLibrary();
  HeaderList headers(auth);
  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  opts.fetch_opts.custom_headers = *headers.get();
  opts.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  opts.fetch_opts.callbacks.transport = MakePlaneTransport;
  // Fetched without a checkout, so that the tree is checked before any of
  // its files is written.
  opts.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
  struct stat st;
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  base::Error err;
  {
    OwnedRepository repo;
    if (int rc = git_clone(&repo.p, url.c_str(), path.c_str(), &opts)) return lastError(rc);
    if (git_repository_head_unborn(repo.p) == 1) return CloneOutcome::kEmptyRemote;
    err = checkHeadTree(repo.p);
    if (!err) {
      git_checkout_options checkout;
      git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
      checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
      if (int rc = git_checkout_head(repo.p, &checkout)) err = lastError(rc);
    }
  }
  if (!err) return CloneOutcome::kCloned;
  removeCloned(path, existed);
  return err;
}

Repository::Repository(git_repository* repo) : repo_(repo, git_repository_free) {}

base::Result<Repository> Repository::Open(const std::string& path) {
  if (base::Error err = tolq::checkGitFolderLinks(path)) return err;
  ensureLibrary();
  git_repository* repo = nullptr;
  if (int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr)) {
    return lastError(rc);
  }
  return Repository(repo);
}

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

base::Error Repository::CheckConfig() const {
  OwnedConfig all;
  if (int rc = git_repository_config_snapshot(&all.p, repo_.get())) return lastError(rc);
  OwnedConfig local;
  int rc = git_config_open_level(&local.p, all.p, GIT_CONFIG_LEVEL_LOCAL);
  if (rc != 0 && rc != GIT_ENOTFOUND) return lastError(rc);
  if (rc == 0) {
    if (base::Error err = checkEntries(local.p)) return err;
  }
  // The per-worktree file, which git reads when extensions.worktreeConfig is
  // set.
  const std::string worktree = std::string(git_repository_path(repo_.get())) + "config.worktree";
  struct stat st;
  if (::stat(worktree.c_str(), &st) == 0) {
    OwnedConfig file;
    if (int rc2 = git_config_open_ondisk(&file.p, worktree.c_str())) return lastError(rc2);
    if (base::Error err = checkEntries(file.p)) return err;
  }
  return base::Error();
}

base::Result<PushOutcome> Repository::Push(const std::string& remote_name, const BearerAuth& auth) {
  base::Result<std::map<std::string, git_oid, std::less<>>> branches = localBranches(repo_.get());
  if (!branches.ok()) return branches.error();
  OwnedRemote remote;
  if (int rc = git_remote_lookup(&remote.p, repo_.get(), remote_name.c_str())) return lastError(rc);
  HeaderList headers(auth);

  git_remote_connect_options connect;
  git_remote_connect_options_init(&connect, GIT_REMOTE_CONNECT_OPTIONS_VERSION);
  connect.custom_headers = *headers.get();
  connect.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  connect.callbacks.transport = MakePlaneTransport;
  if (int rc = git_remote_connect_ext(remote.p, GIT_DIRECTION_PUSH, &connect)) return lastError(rc);
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (int rc = git_remote_ls(&heads, &count, remote.p)) {
    git_remote_disconnect(remote.p);
    return lastError(rc);
  }
  std::map<std::string, git_oid, std::less<>> advertised;
  for (size_t i = 0; i < count; ++i) advertised.emplace(heads[i]->name, heads[i]->oid);
  git_remote_disconnect(remote.p);
  bool current = true;
  for (const auto& [name, oid] : *branches) {
    auto it = advertised.find(name);
    if (it == advertised.end() || git_oid_cmp(&it->second, &oid) != 0) current = false;
  }
  if (current) return PushOutcome::kUpToDate;

  std::vector<std::string> specs;
  for (const auto& [name, oid] : *branches) specs.push_back(name + ":" + name);
  std::vector<char*> ptrs;
  for (std::string& s : specs) ptrs.push_back(s.data());
  git_strarray refspecs{ptrs.data(), ptrs.size()};
  PushState state;
  git_push_options opts;
  git_push_options_init(&opts, GIT_PUSH_OPTIONS_VERSION);
  opts.custom_headers = *headers.get();
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  opts.callbacks.transport = MakePlaneTransport;
  opts.callbacks.push_update_reference = onPushUpdate;
  opts.callbacks.payload = &state;
  if (int rc = git_remote_push(remote.p, &refspecs, &opts)) return lastError(rc);
  if (!state.rejected.empty()) return base::Error::New(base::Join(state.rejected, "; "));
  return PushOutcome::kPushed;
}

}  // namespace tools::gitplane
