// The hosted storage words of the tolq group: clone, link and push, and the
// push that follows every checkpoint. Git runs in process (gitplane), so
// the key travels only as a request header.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/path_fits.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/story/info.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/localtime.h"
#include "zarnu-tools/code/cmd/zarnu-tools/storage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/gitplane/gitplane.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/authored.h"

namespace tools::cmd {

namespace {

constexpr char kOrigin[] = "origin";

// The progress of a push or a clone: one line on the error stream, redrawn
// in place as its stage or its percentage moves, when that stream is the
// process's own and a terminal; elsewhere nothing, so that what a script
// reads is the result lines alone. The line is ended before the result is
// written.
class TransferLine {
 public:
  explicit TransferLine(const IO& io) : w_(io.err), on_(io.err == logging::Stderr() && ::isatty(STDERR_FILENO) == 1) {}
  ~TransferLine() { Finish(); }
  TransferLine(const TransferLine&) = delete;
  TransferLine& operator=(const TransferLine&) = delete;

  // What the transfer is to tell; empty when nothing is drawn.
  gitplane::Progress progress() {
    if (!on_) return {};
    return [this](std::string_view stage, int64_t done, int64_t total) { draw(stage, done, total); };
  }
  // Ends the line drawn, if any.
  void Finish() {
    if (drawn_) (void)w_->Write("\n");
    drawn_ = false;
  }

 private:
  void draw(std::string_view stage, int64_t done, int64_t total) {
    const int64_t percent = total > 0 ? done * 100 / total : 0;
    if (drawn_ && stage == stage_ && percent == percent_) return;
    stage_ = std::string(stage);
    percent_ = percent;
    drawn_ = true;
    (void)w_->Write("\r" + ux::ProgressWithElapsed(stage, done, total, std::chrono::steady_clock::now() - start_) +
                    "\033[K");
  }

  std::shared_ptr<logging::Writer> w_;
  bool on_;
  bool drawn_ = false;
  std::string stage_;
  int64_t percent_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The package path a command settles once at its start, as every road
// does (tolq::settledStoryPackageEntry: where the file system's walk of it
// leads, a ".." after a link taken from the link's target), made absolute.
// The settled text is clean or absolute and clean, and a relative one is
// taken from the working folder, which is never reached through a link:
// cleaning the absolute text changes nothing the file system walks.
base::Result<std::string> absolutePath(const std::string& given) {
  const std::string path = tolq::settledStoryPackageEntry(given);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return base::Error::New(ec.message());
  return abs.lexically_normal().string();
}

// Applies change to info.json. A package with a story ledger takes it as
// an authored edit; one without (a folder being linked, an empty clone)
// has the file rewritten in place, members it does not model kept, since
// the library's document check refuses the placeholder id such a package
// carries until its story is imported.
base::Error changeInfo(const std::string& project, const tolqpkg::InfoMutation& change) {
  const base::Context& ctx = base::Background();
  base::Result<bool> v3 = tolqpkg::StoryIsV3(ctx, project);
  if (!v3.ok()) return v3.error();
  if (*v3) return tolqpkg::UpdateInfo(ctx, project, change);
  const std::string path = project + "/info.json";
  tolq::Info info;
  base::Result<std::string> bytes = base::ReadFile(path);
  if (bytes.ok()) {
    if (base::Error err = jsonx::Unmarshal(*bytes, &info)) return err;
  } else if (!base::Is(bytes.error(), base::ErrNotExist())) {
    return bytes.error();
  }
  if (base::Error err = change(&info)) return err;
  base::Result<std::string> encoded = jsonx::MarshalIndent(info, "  ");
  if (!encoded.ok()) return encoded.error();
  return tolqpkg::atomicWriteMode(path, *encoded + "\n", 0644);
}

// Writes the storage block into info.json (a package without a story yet
// is named after the repo).
base::Error stampStorageBlock(const std::string& project, const std::string& endpoint, const std::string& owner,
                              const std::string& repo) {
  base::Error err = changeInfo(project, [&](tolq::Info* info) {
    const std::string now = localNowRFC3339();
    if (info->id.empty()) {
      info->id = "story_pending";
      info->title = repo;
      info->media_type = "screenplay";
      info->created_at = now;
    }
    info->updated_at = now;
    info->storage = tolq::StorageRef{endpoint, owner, repo, std::nullopt};
    return base::Error();
  });
  if (err) return base::Errorf("stamp storage block into info.json: %w", err);
  return base::Error();
}

// Points origin at url alone, unless its first URL is url already.
base::Error setOrigin(gitplane::Repository& repo, const std::string& url) {
  base::Result<std::optional<std::string>> current = repo.RemoteURL(kOrigin);
  if (current.ok() && current->has_value() && **current == url) return base::Error();
  if (current.ok() && current->has_value()) {
    if (base::Error err = repo.DeleteRemote(kOrigin)) return base::Errorf("delete stale origin: %w", err);
  }
  if (base::Error err = repo.CreateRemote(kOrigin, url)) return base::Errorf("create origin: %w", err);
  return base::Error();
}

base::Error initEmptyClone(const std::string& target, const std::string& url) {
  if (base::Error err = base::MkdirAll(target, 0755)) return base::Errorf("mkdir: %w", err);
  base::Result<gitplane::Repository> repo = gitplane::Repository::Init(target);
  if (!repo.ok()) return base::Errorf("git init: %w", repo.error());
  if (base::Error err = repo->CreateRemote(kOrigin, url)) return base::Errorf("add remote: %w", err);
  return base::Error();
}

// The storage block of the package, when it has one: checked against the
// configured endpoint before anything is sent.
struct Block {
  tolq::StorageRef ref;
  std::string endpoint;
};
base::Result<std::optional<Block>> packageBlock(const std::string& project) {
  base::Result<std::optional<InfoForPush>> info = loadInfoForPush(project);
  if (!info.ok() || !info->has_value() || !(*info)->storage) return std::optional<Block>();
  const tolq::StorageRef& ref = *(*info)->storage;
  base::Result<std::string> endpoint = storageBlockEndpoint(ref);
  if (!endpoint.ok()) return endpoint.error();
  return std::optional<Block>(Block{ref, *endpoint});
}

// Sets origin from the package's storage block; a package without one (or
// whose info cannot be read) keeps its origin.
base::Error ensureOriginFromInfo(gitplane::Repository& repo, const std::optional<Block>& block) {
  if (!block) return base::Error();
  return setOrigin(repo, gitURL(block->endpoint, block->ref.owner, block->ref.repo));
}

// What is checked before a push sends anything: the repository's own
// configuration, and, without a storage block, an origin on the plane.
base::Error checkBeforePush(gitplane::Repository& repo, bool has_block) {
  if (base::Error err = repo.CheckConfig()) return err;
  const std::string endpoint = storageEndpoint();
  if (base::Error err = checkKeyURL(endpoint)) return err;
  if (has_block) return base::Error();
  base::Result<std::optional<std::string>> origin = repo.RemoteURL(kOrigin);
  if (origin.ok() && origin->has_value() && !(*origin)->starts_with(endpoint + "/v1/git/")) {
    return base::Errorf(
        "origin %s is not on the storage Git plane at %s; link the package with 'zarnu-tools tolq link' first",
        **origin, endpoint);
  }
  return base::Error();
}

}  // namespace

base::Error tolqCloneCmd(const std::vector<std::string>& words, const IO& io) {
  base::FlagSet fs("tolq clone");
  fs.SetUsage(subcommandUsage(fs, "Usage: zarnu-tools tolq clone <https-url> [path]", io));
  if (base::Error err = fs.Parse(words)) return base::Errorf("parse flags: %w", err);
  const std::vector<std::string>& args = fs.Args();
  if (args.empty()) return base::Errorf("usage: zarnu-tools tolq clone <https-url> [path]");
  base::Result<StorageGitURL> parsed = parseStorageGitURL(args[0]);
  if (!parsed.ok()) return parsed.error();
  base::Result<StorageCredentials> creds = requireStorageCreds(base::Background());
  if (!creds.ok()) return creds.error();
  // The key goes to the host the user named in this command.
  if (parsed->base != creds->endpoint) creds->endpoint = parsed->base;
  if (base::Error err = checkRepoPath(parsed->owner, parsed->repo)) return err;
  base::Result<std::string> target = absolutePath(args.size() > 1 ? args[1] : parsed->repo);
  if (!target.ok()) return base::Errorf("resolve target path: %w", target.error());
  if (base::Error err = base::CheckPathFits(*target)) return base::Errorf("target path cannot be held: %w", err);
  std::error_code ec;
  if (std::filesystem::symlink_status(*target, ec).type() != std::filesystem::file_type::not_found) {
    return base::Errorf("target %s already exists", *target);
  }
  (void)io.out->Write(base::Sprintf("Cloning %s/%s into %s …\n", parsed->owner, parsed->repo, *target));
  const std::string url = gitURL(creds->endpoint, parsed->owner, parsed->repo);
  // The parent folders this clone makes go again when it fails: the clone
  // itself leaves nothing of its own at the target.
  std::vector<std::string> made;
  if (base::Error err = base::MkdirAll(base::filepath::DirAsWritten(*target), 0755, &made)) {
    base::RemoveMadeFolders(made);
    return base::Errorf("mkdir: %w", err);
  }
  TransferLine line(io);
  base::Result<gitplane::CloneOutcome> cloned =
      gitplane::Clone(url, *target, gitplane::BearerAuth{creds->api_key}, line.progress());
  line.Finish();
  if (!cloned.ok()) {
    base::RemoveMadeFolders(made);
    return base::Errorf("git clone: %w", cloned.error());
  }
  if (*cloned == gitplane::CloneOutcome::kEmptyRemote) {
    writeLine(*io.out, "  remote is empty — initialising locally and registering remote");
    std::filesystem::remove_all(*target, ec);  // what the clone of nothing left
    if (base::Error err = initEmptyClone(*target, url)) {
      // The target was absent before: all there is this command's.
      std::filesystem::remove_all(*target, ec);
      base::RemoveMadeFolders(made);
      return base::Errorf("init empty clone: %w", err);
    }
  }
  if (base::Error err = stampStorageBlock(*target, parsed->base, parsed->owner, parsed->repo)) {
    (void)io.err->Write(base::Sprintf("warning: clone OK but info.json not stamped: %v\n", err));
  }
  writeLine(*io.out, "✓ clone complete");
  return base::Error();
}

base::Error tolqLinkCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.size() < 2) return base::Errorf("usage: zarnu-tools tolq link <project-path> <owner>/<repo>");
  base::Result<std::string> project = absolutePath(words[0]);
  if (!project.ok()) return base::Errorf("resolve path: %w", project.error());
  const std::string& target = words[1];
  size_t slash = target.find('/');
  const std::string owner = slash == std::string::npos ? target : target.substr(0, slash);
  const std::string repo = slash == std::string::npos ? "" : target.substr(slash + 1);
  if (owner.empty() || repo.empty()) return base::Errorf("expected <owner>/<repo>, got %q", target);
  base::Result<StorageCredentials> creds = requireStorageCreds(base::Background());
  if (!creds.ok()) return creds.error();
  if (base::Error err = checkRepoPath(owner, repo)) return err;
  if (base::Error err = stampStorageBlock(*project, creds->endpoint, owner, repo)) {
    return base::Errorf("stamp info.json: %w", err);
  }
  base::Result<gitplane::Repository> git = gitplane::Repository::Open(*project);
  if (!git.ok()) {
    git = gitplane::Repository::Init(*project);
    if (!git.ok()) return base::Errorf("git init: %w", git.error());
  }
  if (base::Error err = setOrigin(*git, gitURL(creds->endpoint, owner, repo))) return err;
  (void)io.out->Write(base::Sprintf("Linked %s → %s/%s\n", *project, owner, repo));
  writeLine(*io.out, "Run 'git add . && git commit' (or 'zarnu-tools tolq checkpoint'), then 'zarnu-tools tolq push'.");
  return base::Error();
}

base::Error tolqPushCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.empty()) return base::Errorf("usage: zarnu-tools tolq push <project-path>");
  base::Result<std::string> project = absolutePath(words[0]);
  if (!project.ok()) return base::Errorf("resolve path: %w", project.error());
  base::Result<StorageCredentials> creds = requireStorageCreds(base::Background());
  if (!creds.ok()) return creds.error();
  base::Result<gitplane::Repository> git = gitplane::Repository::Open(*project);
  if (!git.ok()) return base::Errorf("open git repo at %s: %w", *project, git.error());
  base::Result<std::optional<Block>> block = packageBlock(*project);
  if (!block.ok()) return block.error();
  if (base::Error err = ensureOriginFromInfo(*git, *block)) return err;
  if (base::Error err = checkBeforePush(*git, block->has_value())) return err;
  writeLine(*io.out, "Pushing to origin …");
  TransferLine line(io);
  base::Result<gitplane::PushOutcome> pushed =
      git->Push(kOrigin, gitplane::BearerAuth{creds->api_key}, line.progress());
  line.Finish();
  if (!pushed.ok()) return base::Errorf("push: %w", pushed.error());
  writeLine(*io.out, *pushed == gitplane::PushOutcome::kUpToDate ? "✓ already up to date" : "✓ push complete");
  return base::Error();
}

void pushIfStorageConfigured(const std::string& project, const IO& io) {
  base::Result<std::optional<InfoForPush>> info = loadInfoForPush(project);
  if (!info.ok() || !info->has_value() || !(*info)->storage) return;
  base::Result<std::optional<Block>> block = packageBlock(project);
  if (!block.ok()) {
    (void)io.err->Write(base::Sprintf("warning: %v; skipping push\n", block.error()));
    return;
  }
  base::Result<std::optional<StorageCredentials>> creds = resolveStorageCreds(base::Background());
  if (!creds.ok()) {
    (void)io.err->Write(base::Sprintf("warning: cannot read storage credentials; skipping push: %v\n", creds.error()));
    return;
  }
  if (!creds->has_value()) {
    writeLine(*io.err, "warning: storage configured in info.json but no credentials; skipping push");
    return;
  }
  base::Result<gitplane::Repository> git = gitplane::Repository::Open(project);
  if (!git.ok()) {
    (void)io.err->Write(base::Sprintf("warning: cannot open git repo for push: %v\n", git.error()));
    return;
  }
  if (base::Error err = ensureOriginFromInfo(*git, *block)) {
    (void)io.err->Write(base::Sprintf("warning: cannot ensure origin: %v\n", err));
    return;
  }
  base::Error err = checkBeforePush(*git, true);
  if (!err) {
    TransferLine line(io);
    base::Result<gitplane::PushOutcome> pushed =
        git->Push(kOrigin, gitplane::BearerAuth{(*creds)->api_key}, line.progress());
    line.Finish();
    if (!pushed.ok()) err = pushed.error();
  }
  if (err) {
    (void)io.err->Write(base::Sprintf("warning: push failed: %v\n", err));
    return;
  }
  writeLine(*io.out, "✓ pushed to storage");
}

}  // namespace tools::cmd
