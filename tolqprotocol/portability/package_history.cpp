#include "tolqprotocol/portability/package_history.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "base/fileio.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/lock/write_give_up.h"
#include "tolqprotocol/portability/checkpoint_staging.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/activity.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/exclusive_hold.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

const base::Error& ErrForeignRepository() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: directory is a git repository that is not a TOLQ package history"));
  return *e;
}

const base::Error& ErrHistoryNotInitialised() {
  static const base::Error* e = new base::Error(base::Error::New("tolq: package history is not initialised"));
  return *e;
}

const base::Error& ErrCheckpointNotPinned() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: checkpoint is not pinned to a change in the current ledger"));
  return *e;
}

const std::string_view kHistoryGitignore =
    "# TOLQ package history (RFC 0106). Tracks the format's paths and nothing else.\n"
    "/*\n"
    "!/.gitignore\n"
    "!/.gitattributes\n"
    "!/text.fountain\n"
    "!/info.json\n"
    "!/package-stage.json\n"
    "!/media.json\n"
    "!/story/\n"
    "!/graph/\n"
    "!/assets/\n"
    "!/analysis/\n"
    "!/history/\n"
    "/history/story-transaction.lock\n"
    "/history/transactions/\n"
    ".DS_Store\n"
    "._*\n"
    "Icon?\n"
    ".*.icloud\n";

const std::string_view kHistoryGitattributes =
    "# TOLQ package history (RFC 0106). Media and history objects are LFS.\n"
    "assets/**/audio/** filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.png filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.jpg filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.jpeg filter=lfs diff=lfs merge=lfs -text\n"
    "assets/**/*.webp filter=lfs diff=lfs merge=lfs -text\n"
    "history/blobs/** filter=lfs diff=lfs merge=lfs -text\n"
    "history/packs/** filter=lfs diff=lfs merge=lfs -text\n";

const jsonx::RecordDesc& PackageCheckpoint::JsonFields() {
  using S = PackageCheckpoint;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("commit", &S::commit),
      jsonx::Field("message", &S::message),
      jsonx::Field("at", &S::at),
      jsonx::Field("actor", &S::actor),
      jsonx::Field("changeId", &S::change_id),
      jsonx::Field("changeSeq", &S::change_seq),
      jsonx::Field("restorable", &S::restorable),
  });
  return *d;
}

namespace {

constexpr std::string_view kLogFormat =
    "--format=%H%x1f%s%x1f%aI%x1f%an%x1f%(trailers:key=TOLQ-Change,valueonly,separator=%x2C)%x1f%(trailers:key=TOLQ-"
    "Change-Seq,valueonly,separator=%x2C)%x1e";

// Whether root holds a ".git" entry of any kind (a link not followed).
base::Result<bool> isHistoryRepository(const std::string& root) {
  base::Result<struct stat> st = base::Fs().Lstat(root + "/.git");
  if (st.ok()) return true;
  if (base::Is(st.error(), base::ErrNotExist())) return false;
  return base::Errorf("tolq: inspect package repository: %w", st.error());
}

// The package must have committed story data.
base::Error requireCommittedStory(const std::string& root) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) {
    if (base::Is(ledger.error(), ErrNotConform())) {
      return base::Errorf("%w: %w", ErrNoCommittedActivity(), ledger.error());
    }
    return ledger.error();
  }
  if (!ledger->has_value() || (*ledger)->changes.empty()) return ErrNoCommittedActivity();
  return base::Error();
}

// A decimal integer with nothing else, or 0.
int64_t plainInteger(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// Whether the first line of a ".gitattributes" carries the marker.
bool carriesMarker(std::string_view attributes) {
  return attributes.substr(0, attributes.find('\n')).starts_with(kPackageHistoryMarker);
}

// Whether HEAD's tree holds a ".gitattributes" file whose first line
// carries the marker. HEAD must name a commit.
base::Result<bool> headCarriesMarker(const base::Context& ctx, const HistoryGit& git) {
  // "<mode> blob <object>\t.gitattributes", or nothing when HEAD has none.
  base::Result<std::string> entry = git.run(ctx, {"ls-tree", "HEAD", "--", ".gitattributes"});
  if (!entry.ok()) return entry.error();
  const std::string_view listed(*entry);
  std::vector<std::string_view> fields = splitAt(listed.substr(0, listed.find('\t')), ' ');
  if (fields.size() != 3 || fields[1] != "blob") return false;
  base::Result<std::string> bytes = git.run(ctx, {"cat-file", "blob", std::string(fields[2])});
  if (!bytes.ok()) return bytes.error();
  return carriesMarker(*bytes);
}

// A checkpoint needs an actor that is not blank.
base::Error requireActor(const std::string& actor) {
  if (base::TrimWhiteSpace(actor).empty()) {
    return base::Errorf("%w: a checkpoint needs an actor", ErrNotConform());
  }
  return base::Error();
}

// Commits the package's tracked files (see CheckpointPackage) in an opened
// history, under the hold of session (TakeExclusiveStoryHold).
base::Result<CheckpointResult> checkpointLocked(const base::Context& ctx, const std::string& root,
                                                const HistoryGit& git, StoryReadSession* session,
                                                const std::string& text, const std::string& actor) {
  base::Result<Ledger> ledger = readCheckedLedgerLocked(ctx, root, session, ErrNoCommittedActivity());
  if (!ledger.ok()) return ledger.error();
  const LedgerChange head = ledger->changes.back();
  if (base::Error err =
          stageForCheckpoint([&](const std::vector<std::string>& args) { return git.run(ctx, args); }, root)) {
    return err;
  }
  bool record = false;
  base::Result<std::string> any = git.run(ctx, {"rev-list", "--max-count=1", "--all"});
  if (!any.ok()) return any.error();
  if (any->empty()) {
    record = true;
  } else {
    base::Result<std::string> staged = git.run(ctx, {"diff", "--cached", "--name-only"});
    if (!staged.ok()) return staged.error();
    record = !staged->empty();
  }
  if (record) {
    const std::string message =
        base::Sprintf("%s\n\n%s: %s\n%s: %d\n", text, "TOLQ-Change", head.id, "TOLQ-Change-Seq", head.seq);
    base::Result<std::string> c =
        git.runAs(ctx, actor, {"commit", "--quiet", "--cleanup=whitespace", "--message", message});
    if (!c.ok()) return c.error();
  }
  base::Result<std::vector<PackageCheckpoint>> read =
      readCheckpoints(ctx, git, std::optional<Ledger>(std::move(*ledger)), "HEAD", 0, 1);
  if (!read.ok()) return read.error();
  if (read->empty()) return base::Error::New("tolq: package history has no checkpoint after committing one");
  return CheckpointResult{read->front(), record};
}

// The two format files, in the order they are written.
const std::pair<const char*, std::string_view> kFormatFiles[] = {
    {".gitignore", kHistoryGitignore},
    {".gitattributes", kHistoryGitattributes},
};

// Whether the format file name under root holds want byte for byte; false
// when it is missing. "tolq: read %s: %w" when it cannot be read.
base::Result<bool> formatFileCurrent(const std::string& root, const char* name, std::string_view want) {
  base::Result<std::string> have = base::ReadFile(root + "/" + name);
  if (have.ok()) return *have == want;
  if (base::Is(have.error(), base::ErrNotExist())) return false;
  return base::Errorf("tolq: read %s: %w", name, have.error());
}

// What an init does to the package it finds.
enum class InitStep {
  kCreate,      // no repository, or a stopped git init's folder: git init, then as kInitialise
  kInitialise,  // a history without a checkpoint: "Initialise history"
  kAdopt,       // a foreign repository, or one whose adoption stopped: "Start TOLQ history"
  kUpdate,      // a history whose format files differ: "Update history format files"
  kCurrent,     // a history up to date: its latest checkpoint, nothing changed
};

struct InitPlan {
  InitStep step = InitStep::kCreate;
  std::optional<PackageCheckpoint> latest;  // for kCurrent: HEAD's checkpoint
};

// Looks at the package at root (resolved, its story committed) and tells
// what an init does there; it only reads. A ".git" that a stopped git init
// left is made anew (git_folder.h), and any other that Git does not take
// for a repository refused. A history whose HEAD has no
// commit yet is one whose initialisation stopped before its first
// checkpoint; one whose working tree has the marker while HEAD's tree does
// not is the user's repository whose adoption stopped before its commit
// (perhaps with every file out of the index), HEAD the user's own commit.
base::Result<InitPlan> planInit(const base::Context& ctx, const std::string& root, const HistoryGit& git) {
  base::Result<GitFolderState> found = inspectGitFolder(ctx, git.git(), root);
  if (!found.ok()) return found.error();
  if (*found == GitFolderState::kUnaccepted) return unacceptedGitFolder(root);
  if (*found != GitFolderState::kRepository) return InitPlan{InitStep::kCreate, std::nullopt};
  if (!hasPackageHistoryMarker(root)) return InitPlan{InitStep::kAdopt, std::nullopt};
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!git.run(ctx, {"rev-parse", "--verify", "--quiet", "HEAD"}).ok()) {
    return InitPlan{InitStep::kInitialise, std::nullopt};
  }
  base::Result<std::vector<PackageCheckpoint>> read = readCheckpoints(ctx, git, *ledger, "HEAD", 0, 1);
  if (!read.ok()) return read.error();
  if (read->empty()) return InitPlan{InitStep::kInitialise, std::nullopt};
  base::Result<bool> marked = headCarriesMarker(ctx, git);
  if (!marked.ok()) return marked.error();
  if (!*marked) return InitPlan{InitStep::kAdopt, std::nullopt};
  for (const auto& [name, want] : kFormatFiles) {
    base::Result<bool> current = formatFileCurrent(root, name, want);
    if (!current.ok()) return current.error();
    if (!*current) return InitPlan{InitStep::kUpdate, std::nullopt};
  }
  return InitPlan{InitStep::kCurrent, read->front()};
}

}  // namespace

bool hasPackageHistoryMarker(const std::string& root) {
  base::Result<std::string> bytes = base::ReadFile(root + "/.gitattributes");
  return bytes.ok() && carriesMarker(*bytes);
}

bool IsPackageHistory(const std::string& root) {
  base::Result<bool> repo = isHistoryRepository(root);
  return repo.ok() && *repo && hasPackageHistoryMarker(root);
}

base::Result<OpenedPackageHistory> openPackageHistory(const std::string& path) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<HistoryGit> git = newHistoryGit(*root);
  if (!git.ok()) return git.error();
  base::Result<bool> repo = isHistoryRepository(*root);
  if (!repo.ok()) return repo.error();
  if (!*repo) return ErrHistoryNotInitialised();
  if (!hasPackageHistoryMarker(*root)) return ErrForeignRepository();
  return OpenedPackageHistory{*root, std::move(*git)};
}

base::Result<bool> writeHistoryFormatFiles(const base::Context& ctx, const std::string& root) {
  bool wrote = false;
  for (const auto& [name, want] : kFormatFiles) {
    base::Result<bool> current = formatFileCurrent(root, name, want);
    if (!current.ok()) return current.error();
    if (*current) continue;
    if (base::Error err = BeginFirstChange(ctx)) return err;
    // Atomically: a torn ".gitattributes" would lose the marker (the
    // package would read as a foreign repository) or its LFS lines.
    if (base::Error err = atomicWrite(root + "/" + name, want)) {
      return base::Errorf("tolq: write %s: %w", name, err);
    }
    wrote = true;
  }
  return wrote;
}

base::Result<std::vector<PackageCheckpoint>> readCheckpoints(const base::Context& ctx, const HistoryGit& git,
                                                             const std::optional<Ledger>& ledger,
                                                             const std::string& rev, int64_t skip, int64_t max) {
  base::Result<std::string> out = git.run(ctx, {"log", std::string(kLogFormat), base::Sprintf("--skip=%d", skip),
                                                base::Sprintf("--max-count=%d", max), rev});
  if (!out.ok()) return out.error();
  std::map<std::string, int64_t, std::less<>> seqs;
  if (ledger) {
    for (const LedgerChange& c : ledger->changes) seqs[c.id] = c.seq;
  }
  std::vector<PackageCheckpoint> list;
  for (std::string_view piece : splitAt(*out, '\x1e')) {
    piece = base::TrimWhiteSpace(piece);
    if (piece.empty()) continue;
    std::vector<std::string_view> f = splitAt(piece, '\x1f');
    if (f.size() != 6) return base::Errorf("tolq: unreadable git log record %q", piece);
    PackageCheckpoint c;
    c.commit = std::string(f[0]);
    c.message = std::string(f[1]);
    c.at = std::string(f[2]);
    c.actor = std::string(f[3]);
    c.change_id = std::string(f[4]);
    c.change_seq = plainInteger(f[5]);
    auto it = seqs.find(c.change_id);
    c.restorable = it != seqs.end() && c.change_seq > 0 && c.change_seq == it->second;
    list.push_back(std::move(c));
  }
  return list;
}

base::Result<PackageCheckpoint> InitPackageHistory(const base::Context& ctx, const std::string& path,
                                                   const std::string& actor) {
  base::Result<std::string> resolved = resolveStoryPackageRoot(path);
  if (!resolved.ok()) return resolved.error();
  const std::string& root = *resolved;
  if (base::Error err = requireCommittedStory(root)) return err;
  base::Result<HistoryGit> git = newHistoryGit(root);
  if (!git.ok()) return git.error();
  base::Result<InitPlan> plan = planInit(ctx, root, *git);
  if (!plan.ok()) return plan.error();
  if (plan->step == InitStep::kCurrent) return *plan->latest;

  // Every change is made under the exclusive story lock the checkpoint
  // holds, taken before the first (git init, a format file written, the
  // index emptied), so that an undo or a restore by Git, which puts back
  // the files of the index or of a commit under the same lock, never meets
  // a half-made history. Taking it begins the write: a write given up
  // before then changes nothing, one that holds it runs to its commit. A
  // holder before it (an undo, a restore) may have changed what the look
  // above found, so the package is looked at again under the lock.
  base::Result<ExclusiveStoryHold> hold = TakeExclusiveStoryHold(ctx, root, LentHold::kNever);
  if (!hold.ok()) return hold.error();
  plan = planInit(ctx, root, *git);
  if (!plan.ok()) return plan.error();
  if (plan->step == InitStep::kCurrent) return *plan->latest;
  // The checkpoint refuses a story that differs from its ledger's snapshot:
  // that is found before anything changes, so that a refused init leaves
  // the repository, its index and its format files as they were.
  if (base::Result<Ledger> checked = readCheckedLedgerLocked(ctx, root, hold->session.get(), ErrNoCommittedActivity());
      !checked.ok()) {
    return checked.error();
  }
  if (plan->step == InitStep::kCreate) {
    if (base::Error err = initGitFolder(ctx, git->git(), root)) return err;
  }
  base::Result<bool> wrote = writeHistoryFormatFiles(ctx, root);
  if (!wrote.ok()) return wrote.error();
  const char* text = "Initialise history";
  if (plan->step == InitStep::kUpdate) {
    text = "Update history format files";
  } else {
    if (plan->step == InitStep::kAdopt) {
      text = "Start TOLQ history";
      // Every file out of the index, whatever it holds (--force: staged
      // content that differs from both the file and HEAD, as a restore by
      // Git leaves it, included), the working files left alone (--cached),
      // so that the next add tracks only what the new ignore file admits.
      base::Result<std::string> r =
          git->run(ctx, {"rm", "-r", "--cached", "--force", "--quiet", "--ignore-unmatch", "."});
      if (!r.ok()) return r.error();
    }
    if (base::Result<std::string> r = git->run(ctx, {"lfs", "install", "--local", "--skip-repo"}); !r.ok()) {
      return r.error();
    }
  }
  if (base::Error err = requireActor(actor)) return err;
  base::Result<CheckpointResult> c = checkpointLocked(ctx, root, *git, hold->session.get(), text, actor);
  if (!c.ok()) return c.error();
  return c->checkpoint;
}

base::Result<CheckpointResult> CheckpointPackage(const base::Context& ctx, const std::string& path,
                                                 const std::string& text, const std::string& actor) {
  base::Result<OpenedPackageHistory> h = openPackageHistory(path);
  if (!h.ok()) return h.error();
  const std::string used = base::TrimWhiteSpace(text).empty() ? std::string("Checkpoint") : text;
  if (base::Error err = requireActor(actor)) return err;
  base::Result<ExclusiveStoryHold> hold = TakeExclusiveStoryHold(ctx, h->root, LentHold::kNever);
  if (!hold.ok()) return hold.error();
  // An undo or a restore that held the lock meanwhile may have put back a
  // commit's format files without the marker: the package is looked at
  // again under the hold, so that such a checkpoint falls to the init.
  base::Result<OpenedPackageHistory> held = openPackageHistory(h->root);
  if (!held.ok()) return held.error();
  return checkpointLocked(ctx, held->root, held->git, hold->session.get(), used, actor);
}

base::Result<std::vector<PackageCheckpoint>> ListPackageCheckpoints(const base::Context& ctx, const std::string& path,
                                                                    int64_t offset, int64_t limit) {
  if (offset < 0 || limit < 1) {
    return base::Errorf("%w: checkpoint offset must be zero or more and limit one or more", ErrNotConform());
  }
  base::Result<OpenedPackageHistory> h = openPackageHistory(path);
  if (!h.ok()) return h.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, h->root);
  if (!lock.ok()) return lock.error();
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(h->root);
  if (!ledger.ok()) return ledger.error();
  base::Result<std::string> any = h->git.run(ctx, {"rev-list", "--max-count=1", "--all"});
  if (!any.ok()) return any.error();
  if (any->empty()) return std::vector<PackageCheckpoint>{};
  return readCheckpoints(ctx, h->git, *ledger, "HEAD", offset, limit);
}

base::Result<StoryRestorePreview> PreviewCheckpointRestore(const base::Context& ctx, const std::string& path,
                                                           const std::string& commit) {
  base::Result<OpenedPackageHistory> h = openPackageHistory(path);
  if (!h.ok()) return h.error();
  base::Result<std::string> hash =
      commit.empty() ? base::Result<std::string>(base::Error::New("empty"))
                     : h->git.run(ctx, {"rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}"});
  if (!hash.ok()) {
    // A .git Git does not take holds no commit either: its refusal names
    // the folder and the mend.
    if (base::Is(hash.error(), ErrGitFolderUnaccepted())) return hash.error();
    return base::Errorf("%w: no commit %q in the package history", ErrCheckpointNotPinned(), commit);
  }
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(h->root);
  if (!ledger.ok()) return ledger.error();
  base::Result<std::vector<PackageCheckpoint>> read = readCheckpoints(ctx, h->git, *ledger, *hash, 0, 1);
  if (!read.ok()) return read.error();
  if (!read->empty() && read->front().restorable) {
    return PreviewStoryRestore(ctx, h->root, read->front().change_seq);
  }
  return base::Errorf("%w: %s", ErrCheckpointNotPinned(), *hash);
}

}  // namespace tolq
