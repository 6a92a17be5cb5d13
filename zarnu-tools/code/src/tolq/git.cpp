#include "zarnu-tools/code/src/tolq/git.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/child.h"
#include "base/context.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/lookpath.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/portability/checkpoint_staging.h"
#include "tolqprotocol/store/mkdirs.h"
#include "tolqprotocol/store/package_folder.h"
#include "tolqprotocol/store/received_links.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/exclusive_hold.h"
#include "tolqprotocol/transaction/rewind_changes.h"
#include "tolqprotocol/transaction/story_rewind.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"

namespace tools::tolqpkg {

namespace {

constexpr std::string_view kGitIgnore = ".alternatives/\n*.lock\n.DS_Store\n";

constexpr std::string_view kGitAttributes =
    "# Audio assets\n"
    "audio/**/*.wav filter=lfs diff=lfs merge=lfs -text\n"
    "audio/**/*.mp3 filter=lfs diff=lfs merge=lfs -text\n"
    "audio/**/*.flac filter=lfs diff=lfs merge=lfs -text\n"
    "\n"
    "# Image assets\n"
    "assets/**/*.png filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.jpg filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.jpeg filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.webp filter=lfs diff=lfs merge=lfs -text\n"
    "\n"
    "# Reference and generated artwork\n"
    "assets/**/reference-images/*.* filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/generated-artwork/*.* filter=lfs diff=lfs merge=lfs -text\n"
    "\n"
    "# AI model artifacts (future)\n"
    "models/**/*.safetensors filter=lfs diff=lfs merge=lfs -text\n"
    "models/**/*.gguf filter=lfs diff=lfs merge=lfs -text\n"
    "models/**/*.bin filter=lfs diff=lfs merge=lfs -text\n"
    "\n"
    "# Export artifacts\n"
    "exports/**/*.pdf filter=lfs diff=lfs merge=lfs -text\n";

constexpr std::string_view kHistorySeparator = "||TOLQ||";
constexpr size_t kMaxHistoryLine = 64 * 1024;

// Compiled once at start-up.
const RE2& altNamePattern() {
  static const RE2* re = new RE2("^[a-zA-Z0-9][a-zA-Z0-9._-]*$");
  return *re;
}
[[maybe_unused]] const RE2& kAltNamePatternAtStartUp = altNamePattern();

bool exists(const std::string& path) { return base::Fs().Lstat(path).ok(); }

// How a run of git treats the index: a command that only asks leaves it as
// it is and takes none of its locks, so that it never makes a checkpoint
// beside it fail.
enum class GitRun { kCommand, kReadOnly };

// One run of git in dir through the library's isolation, under the tool's
// identity. out gets standard output; combined, when given, standard output
// followed by standard error.
base::Error runGit(const std::string& dir, const std::vector<std::string>& args, std::string* out,
                   std::string* combined, GitRun mode = GitRun::kCommand) {
  const std::string email = CommitEmail();
  base::ChildRun run;
  base::Error err = tolq::runIsolatedGit(
      base::Background(), dir, {"zarnu-tools", email, "zarnu-tools", email}, args,
      [&](base::ChildSpec* spec) {
        if (mode == GitRun::kReadOnly) tolq::makeReadOnlyGit(spec);
        spec->keep_stderr = true;
      },
      &run);
  if (out) *out = run.out;
  if (combined) *combined = run.out + run.err;
  return err;
}

// Commanding git: its standard output; the failure with git's own output,
// "git: %w: %s".
base::Result<std::string> gitRun(const std::string& dir, const std::vector<std::string>& args) {
  std::string out, output;
  if (base::Error err = runGit(dir, args, &out, &output)) {
    return base::Errorf("git: %w: %s", err, tolq::gitSaid(dir, output));
  }
  return out;
}

// Commanding git for its effect alone: gitRun's failure.
base::Error gitCmd(const std::string& dir, const std::vector<std::string>& args) {
  base::Result<std::string> out = gitRun(dir, args);
  return out.ok() ? base::Error() : out.error();
}

// Asking git: the standard output trimmed; a failure "gitOutput: %w",
// followed by ": " and Git's own error stream, trimmed, when it wrote one.
base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  std::string out, combined;
  if (base::Error err = runGit(dir, args, &out, &combined, GitRun::kReadOnly)) {
    const std::string said = tolq::gitSaid(dir, std::string_view(combined).substr(out.size()));
    if (said.empty()) return base::Errorf("gitOutput: %w", err);
    return base::Errorf("gitOutput: %w: %s", err, said);
  }
  return std::string(base::TrimWhiteSpace(out));
}

// The untrimmed standard output of status --porcelain.
base::Result<std::string> gitStatus(const std::string& dir) {
  std::string out;
  if (base::Error err = runGit(dir, {"status", "--porcelain"}, &out, nullptr, GitRun::kReadOnly)) return err;
  return out;
}

bool dirty(const std::string& dir) {
  base::Result<std::string> status = gitStatus(dir);
  return status.ok() && !base::TrimWhiteSpace(*status).empty();
}

// The alternative's folder below root, a settled package root
// (tolq::settledStoryPackageRoot): the one the file system reaches through
// the package path as given, which is where Git, run in the package, works.
std::string altDir(const std::string& root, const std::string& name) {
  return base::filepath::Join({root, ".alternatives", name});
}

// The alternative's folder as Git, running inside the package, must be
// told it: absolute, so a relative package path is not applied twice. The
// settled root's text is clean, and a relative one is taken from the
// working directory, which is never reached through a link: cleaning the
// absolute text changes nothing the file system walks.
std::string altGitPath(const std::string& root, const std::string& name) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(altDir(root, name), ec);
  return ec ? altDir(root, name) : abs.lexically_normal().string();
}

void report(const ProgressFunc& progress, std::string_view line) {
  if (progress) progress(line);
}

std::string localCheckpointTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Removes the alternative's tree: plainly, and forced only when the tree
// holds no change that the removal would lose.
base::Error removeTree(const std::string& path, const std::string& name, bool keep_changes) {
  const std::string tree = altGitPath(path, name);
  if (!gitCmd(path, {"worktree", "remove", tree})) return base::Error();
  if (keep_changes && dirty(altDir(path, name))) {
    return base::Errorf("the alternative %q still holds uncommitted changes", name);
  }
  return gitCmd(path, {"worktree", "remove", "--force", tree});
}

}  // namespace

std::string CommitEmail() {
  const char* env = std::getenv("ZARNU_GIT_EMAIL");
  if (env != nullptr && *env != '\0') return env;
  return std::string(kDefaultCommitEmail);
}

const jsonx::RecordDesc& CheckpointResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("commitHash", &CheckpointResult::commit_hash),
      jsonx::Field("message", &CheckpointResult::message),
  });
  return *d;
}

const jsonx::RecordDesc& MutationResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("op", &MutationResult::op),
      jsonx::Field("mendedHistoryFiles", &MutationResult::mended_history, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& HistoryEntry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("hash", &HistoryEntry::hash),
      jsonx::Field("message", &HistoryEntry::message),
      jsonx::Field("timestamp", &HistoryEntry::timestamp),
  });
  return *d;
}

const jsonx::RecordDesc& Alternative::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &Alternative::name),
      jsonx::Field("branch", &Alternative::branch),
      jsonx::Field("path", &Alternative::path),
  });
  return *d;
}

const jsonx::RecordDesc& AlternativeCompareResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &AlternativeCompareResult::name),
      jsonx::Field("hasChanges", &AlternativeCompareResult::has_changes),
      jsonx::Field("changedFiles", &AlternativeCompareResult::changed_files, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error validateAltName(std::string_view name) {
  if (name.empty()) return base::Errorf("alternative name is required");
  if (name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos) {
    return base::Errorf("invalid alternative name: %q (no path traversal)", name);
  }
  if (name.find(' ') != std::string_view::npos) {
    return base::Errorf("invalid alternative name: %q (no spaces, use hyphens)", name);
  }
  if (!RE2::FullMatch(name, altNamePattern())) {
    return base::Errorf("invalid alternative name: %q (use letters, numbers, hyphens, dots, underscores)", name);
  }
  return base::Error();
}

namespace {

// The exclusive story hold of the story package at path, for a commit of
// its files, so that the commit meets no write under way and what waits
// (an undo or a restore that stopped part-way) is recovered first: none
// for a folder that is no story package, or on a file system that cannot
// carry the lock, where Git's commands run as they always did.
base::Result<std::optional<tolq::ExclusiveStoryHold>> holdForCommit(const std::string& path) {
  base::Result<std::string> root = tolq::resolveStoryPackageRoot(path);
  if (!root.ok() || !exists(base::filepath::Join({*root, "history"}))) {
    return std::optional<tolq::ExclusiveStoryHold>();
  }
  base::Result<tolq::ExclusiveStoryHold> hold =
      tolq::TakeExclusiveStoryHold(base::Background(), *root, tolq::LentHold::kTakeUp);
  if (!hold.ok()) {
    if (base::Is(hold.error(), tolq::ErrStoryLockFilesystem())) return std::optional<tolq::ExclusiveStoryHold>();
    return hold.error();
  }
  return std::optional<tolq::ExclusiveStoryHold>(std::move(*hold));
}

// Stages every change of the package for a commit, as every checkpoint
// does (portability/checkpoint_staging.h), under hold when there is one:
// "git add: %w".
base::Error stageAll(const std::string& path, const std::optional<tolq::ExclusiveStoryHold>& hold) {
  base::Error err = tolq::stageForCheckpoint([&](const std::vector<std::string>& args) { return gitRun(path, args); },
                                             hold ? hold->lock->root() : "");
  return err ? base::Errorf("git add: %w", err) : base::Error();
}

// Refuses, before anything is written, a tree of rev (a commit or a
// branch) that would put a symbolic link where the package's own files are
// written (tolqprotocol/store/received_links.h), named as the road names
// it: "list <rev>: %w" when Git cannot list it.
base::Error checkTreeLinks(const std::string& path, const std::string& rev, tolq::WrittenTree road) {
  base::Result<std::string> listed = gitOutput(path, {"ls-tree", "-r", "-z", "--end-of-options", rev});
  if (!listed.ok()) return base::Errorf("list %s: %w", rev, listed.error());
  return tolq::checkWrittenTreeListing(*listed, road, rev);
}

// Whether the package at path lies below the top of the working tree of
// the repository Git runs it in (a package without a ".git" of its own,
// inside a repository of the user's): "git rev-parse: %w" when Git cannot
// tell.
base::Result<bool> insideWiderTree(const std::string& path) {
  base::Result<std::string> prefix = gitOutput(path, {"rev-parse", "--show-prefix"});
  if (!prefix.ok()) return base::Errorf("git rev-parse: %w", prefix.error());
  return !prefix->empty();
}

// The paths a commit of the package takes: the whole index, or, for a
// package inside a wider working tree (own false), the package's own
// paths alone, as staged, so that what the user staged elsewhere stays
// staged and out of the commit.
std::vector<std::string> committedPaths(bool own) {
  if (own) return {};
  std::vector<std::string> paths = {"--"};
  paths.insert(paths.end(), tolq::checkpointPathspecs().begin(), tolq::checkpointPathspecs().end());
  return paths;
}

// Whether the index holds a change to commit among paths (committedPaths):
// "git diff: %w" when Git cannot tell.
base::Result<bool> staged(const std::string& path, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"diff", "--cached", "--quiet"};
  args.insert(args.end(), paths.begin(), paths.end());
  base::Error differs = runGit(path, args, nullptr, nullptr, GitRun::kReadOnly);
  if (!differs) return false;
  if (base::Is(differs, base::ErrChildFailed())) return true;
  return base::Errorf("git diff: %w", differs);
}

}  // namespace

base::Error InitGitRepo(const std::string& given) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  const std::string ignore = base::filepath::Join({path, ".gitignore"});
  const std::string attributes = base::filepath::Join({path, ".gitattributes"});
  base::Result<std::string> program = base::LookPath("git");
  if (!program.ok()) return base::Errorf("git init: %w", program.error());
  base::Result<tolq::GitFolderState> found = tolq::inspectGitFolder(base::Background(), *program, path);
  if (!found.ok()) return found.error();
  if (*found == tolq::GitFolderState::kUnaccepted) return tolq::unacceptedGitFolder(path);
  if (*found == tolq::GitFolderState::kRepository) {
    if (!exists(ignore)) (void)atomicWriteMode(ignore, kGitIgnore, 0644);
    if (!exists(attributes)) (void)atomicWriteMode(attributes, kGitAttributes, 0644);
    return base::Error();
  }
  // No repository yet, or the folder of a git init that stopped part-way,
  // which git init finishes.
  base::Result<std::optional<tolq::ExclusiveStoryHold>> hold = holdForCommit(path);
  if (!hold.ok()) return hold.error();
  if (base::Error err = tolq::initGitFolder(base::Background(), *program, path)) return err;
  if (base::Error err = atomicWriteMode(ignore, kGitIgnore, 0644)) return base::Errorf("write .gitignore: %w", err);
  if (base::Error err = atomicWriteMode(attributes, kGitAttributes, 0644)) {
    return base::Errorf("write .gitattributes: %w", err);
  }
  (void)gitCmd(path, {"lfs", "install", "--local"});  // without Git LFS the package still works
  if (base::Error err = stageAll(path, *hold)) return err;
  if (base::Error err = gitCmd(path, {"commit", "-m", "Initial TOLQ project"})) {
    return base::Errorf("git commit: %w", err);
  }
  return base::Error();
}

base::Result<CheckpointResult> Checkpoint(const std::string& path, const std::string& message,
                                          const CheckpointTest& test) {
  CheckpointResult r;
  r.message = message.empty() ? "Checkpoint at " + localCheckpointTime() : message;
  base::Result<std::optional<tolq::ExclusiveStoryHold>> hold = holdForCommit(path);
  if (!hold.ok()) return hold.error();
  if (test && *hold) {
    if (base::Error err = test((*hold)->lock->root(), (*hold)->session.get())) return err;
  }
  if (base::Error err = stageAll(path, *hold)) return err;
  base::Result<bool> wider = insideWiderTree(path);
  if (!wider.ok()) return wider.error();
  const std::vector<std::string> paths = committedPaths(!*wider);
  base::Result<bool> any = staged(path, paths);
  if (!any.ok()) return any.error();
  if (!*any) return base::Errorf("nothing to commit");
  std::vector<std::string> commit = {"commit", "-m", r.message};
  commit.insert(commit.end(), paths.begin(), paths.end());
  if (base::Error err = gitCmd(path, commit)) return base::Errorf("git commit: %w", err);
  base::Result<std::string> head = gitOutput(path, {"rev-parse", "HEAD"});
  if (!head.ok()) return base::Errorf("get commit hash: %w", head.error());
  r.commit_hash = *head;
  return r;
}

base::Result<LastCheckpointState> LastCheckpoint(const std::string& path) {
  LastCheckpointState state;
  std::string out;
  if (base::Error err =
          runGit(path, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}, &out, nullptr, GitRun::kReadOnly)) {
    // No commit yet: rev-parse says nothing and ends with status 1.
    if (base::TrimWhiteSpace(out).empty() && base::Is(err, base::ErrChildFailed())) return state;
    return base::Errorf("gitOutput: %w", err);
  }
  state.commit = std::string(base::TrimWhiteSpace(out));
  // Status 1 where the index differs from the commit at a story path.
  std::vector<std::string> args = {"diff-index", "--cached", "--quiet", "--no-renames", state.commit, "--"};
  args.insert(args.end(), tolq::storyPathspecs().begin(), tolq::storyPathspecs().end());
  base::Error differs = runGit(path, args, nullptr, nullptr, GitRun::kReadOnly);
  if (differs && !base::Is(differs, base::ErrChildFailed())) return base::Errorf("gitOutput: %w", differs);
  state.index_holds_its_story = !differs;
  return state;
}

base::Result<MutationResult> Undo(const std::string& path) {
  if (base::Error err = tolq::ValidatePackageFolder(path)) return err;
  tolq::StoryRewindDone done;
  if (base::Error err = tolq::RewindStory(base::Background(), path, {tolq::StoryRewindKind::kUndo, "", ""}, &done)) {
    return err;
  }
  return MutationResult{"project.undo", std::move(done.mended_history)};
}

base::Result<MutationResult> Restore(const std::string& path, const std::string& commit) {
  if (base::Error err = tolq::ValidatePackageFolder(path)) return err;
  // A revision that Git would read as an option (--orphan, --detach) is
  // refused; the rest is resolved to a commit before the checkout.
  if (commit.empty() || commit.front() == '-') {
    return base::Errorf("git checkout %s: %w", commit, base::Errorf("revision %q is not a commit name", commit));
  }
  base::Result<std::string> hash = gitOutput(path, {"rev-parse", "--verify", "--end-of-options", commit + "^{commit}"});
  if (!hash.ok()) return base::Errorf("git checkout %s: %w", commit, hash.error());
  tolq::StoryRewindDone done;
  if (base::Error err =
          tolq::RewindStory(base::Background(), path, {tolq::StoryRewindKind::kRestore, *hash, commit}, &done)) {
    return err;
  }
  return MutationResult{"project.restore", std::move(done.mended_history)};
}

base::Result<std::vector<HistoryEntry>> History(const std::string& path, int limit) {
  const int count = limit > 0 ? limit : 20;
  base::Result<std::string> out =
      gitOutput(path, {"log", base::Sprintf("--max-count=%d", count), "--format=%H||TOLQ||%s||TOLQ||%aI"});
  if (!out.ok()) return base::Errorf("git log: %w", out.error());
  std::vector<HistoryEntry> entries;
  std::string_view rest = *out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.size() > kMaxHistoryLine) break;
    size_t a = line.find(kHistorySeparator);
    if (a == std::string_view::npos) continue;
    size_t b = line.find(kHistorySeparator, a + kHistorySeparator.size());
    if (b == std::string_view::npos) continue;
    entries.push_back({std::string(line.substr(0, a)),
                       std::string(line.substr(a + kHistorySeparator.size(), b - a - kHistorySeparator.size())),
                       std::string(line.substr(b + kHistorySeparator.size()))});
  }
  return entries;
}

base::Result<Alternative> AlternativeCreate(const std::string& given, const std::string& name) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  if (base::Error err = validateAltName(name)) return base::Errorf("AlternativeCreate: validate alt name: %w", err);
  const std::string dir = altDir(path, name);
  if (exists(dir)) return base::Errorf("alternative %q already exists", name);
  if (base::Error err = tolq::makeDirectories(base::filepath::Join({path, ".alternatives"}), 0755)) {
    return base::Errorf("create .alternatives dir: %w", err);
  }
  if (base::Error err = checkTreeLinks(path, "HEAD", tolq::WrittenTree::kAlternative)) return err;
  if (base::Error err = gitCmd(path, {"worktree", "add", altGitPath(path, name), "-b", "alt/" + name})) {
    return base::Errorf("create worktree: %w", err);
  }
  return Alternative{name, "alt/" + name, dir};
}

base::Result<std::vector<Alternative>> AlternativeList(const std::string& given) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  const std::string dir = base::filepath::Join({path, ".alternatives"});
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<Alternative>{};
    return base::Errorf("read .alternatives: %w", entries.error());
  }
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  std::vector<Alternative> out;
  for (const base::DirEntry& e : *entries) {
    if (S_ISDIR(e.type)) out.push_back({e.name, "alt/" + e.name, altDir(path, e.name)});
  }
  return out;
}

base::Result<AlternativeCompareResult> AlternativeCompare(const std::string& given, const std::string& name,
                                                          const ProgressFunc& progress) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  if (base::Error err = validateAltName(name)) return base::Errorf("AlternativeCompare: validate alt name: %w", err);
  base::Result<std::string> branch = gitOutput(path, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch.ok()) return base::Errorf("get main branch: %w", branch.error());
  const std::string alt = "alt/" + name;
  report(progress, "comparing " + alt + " with " + *branch);
  AlternativeCompareResult r;
  r.name = name;
  if (!exists(altDir(path, name))) return r;
  // A diff that fails says nothing about the alternative; reading it as "no
  // changes" could let unmerged work be discarded.
  base::Result<std::string> diff = gitOutput(path, {"diff", "--name-only", *branch + ".." + alt});
  if (!diff.ok()) return base::Errorf("compare alternative: %w", diff.error());
  std::string_view rest = *diff;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty()) r.changed_files.emplace_back(line);
  }
  r.has_changes = !r.changed_files.empty();
  return r;
}

base::Result<MutationResult> AlternativeMerge(const std::string& given, const std::string& name,
                                              const ProgressFunc& progress) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  if (base::Error err = validateAltName(name)) return base::Errorf("AlternativeMerge: validate alt name: %w", err);
  const std::string tree = altDir(path, name);
  if (!exists(tree)) return base::Errorf("alternative %q not found", name);
  const std::string message = "Auto-save before merging alternative: " + name;
  const std::string alt = "alt/" + name;
  if (base::Error err = checkTreeLinks(path, alt, tolq::WrittenTree::kMerge)) return err;
  if (dirty(path)) {
    report(progress, "checkpointing uncommitted changes before the merge");
    (void)Checkpoint(path, message);
  }
  // The merge takes the alternative's branch only: work left uncommitted in
  // its tree is committed there first, so the merge carries it.
  if (dirty(tree)) {
    report(progress, "checkpointing the alternative's uncommitted changes");
    (void)Checkpoint(tree, message);
  }
  if (base::Error err = checkTreeLinks(path, alt, tolq::WrittenTree::kMerge)) return err;
  report(progress, "merging " + alt);
  if (base::Error err = gitCmd(path, {"merge", alt, "-m", base::Sprintf("Merge alternative: %s", name)})) {
    // Conflict markers must not stay in the story's files.
    (void)gitCmd(path, {"merge", "--abort"});
    return base::Errorf("merge: %w", err);
  }
  report(progress, "removing the alternative's worktree and branch");
  if (!removeTree(path, name, true)) (void)gitCmd(path, {"branch", "-D", alt});
  return MutationResult{"alternative.merge"};
}

base::Error AlternativeDiscard(const std::string& given, const std::string& name) {
  const std::string path = tolq::settledStoryPackageRoot(given);
  if (base::Error err = validateAltName(name)) return base::Errorf("AlternativeDiscard: validate alt name: %w", err);
  if (!exists(altDir(path, name))) return base::Errorf("alternative %q not found", name);
  if (base::Error err = removeTree(path, name, false)) return base::Errorf("remove worktree: %w", err);
  if (base::Error err = gitCmd(path, {"branch", "-D", "alt/" + name})) return base::Errorf("delete branch: %w", err);
  return base::Error();
}

}  // namespace tools::tolqpkg
