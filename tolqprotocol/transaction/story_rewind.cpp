#include "tolqprotocol/transaction/story_rewind.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/shell_quote.h"
#include "base/stop_signals.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/history/history_layout.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_committed.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/received_links.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/durable_file.h"
#include "tolqprotocol/transaction/exclusive_hold.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/rewind_changes.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// The record's schema, its "schemaVersion" member.
constexpr std::string_view kRewindSchema = "tolq.story-rewind.v2";
// The largest record read: one names each story file Git's command writes.
constexpr size_t kMaxRecordBytes = 64 * 1024 * 1024;

// The record of a rewind under way, as written.
struct rewindRecord {
  std::string schema_version;
  std::string op;      // "undo" or "restore"
  std::string commit;  // a restore's full commit hash; empty for an undo
  // "<device>:<inode>" of the package folder whose rewind this is: a copy
  // of the folder, its Git folder with it, is another package.
  std::string package;
  // The snapshot the ledger's last change named before Git's command;
  // empty when it named none.
  LedgerSnapshotReference undone;
  // The story files Git's command writes, in path order: what the rewind
  // found there and what the command puts there (rewind_changes.h).
  std::vector<RewoundFile> files;
  bool checked_out = false;  // Git's command has run to its end
  // The history files the rewind writes before Git's command, named by
  // their bytes' digest, in path order: what a stop part-way through that
  // step leaves to mend. A record whose story files the rewind never
  // reached keeps only these while any of them still waits.
  std::vector<std::string> history;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("schemaVersion", &rewindRecord::schema_version),
        jsonx::Field("op", &rewindRecord::op),
        jsonx::Field("commit", &rewindRecord::commit),
        jsonx::Field("package", &rewindRecord::package),
        jsonx::Field("undone", &rewindRecord::undone),
        jsonx::Field("files", &rewindRecord::files),
        jsonx::Field("checkedOut", &rewindRecord::checked_out),
        jsonx::Field("history", &rewindRecord::history, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

bool lowerHex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool decimal(std::string_view s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the command of a record can be acted on: Git is only ever given
// a commit named by its full hash.
bool validCommand(const rewindRecord& r) {
  if (r.op == "undo") return r.commit.empty();
  return r.op == "restore" && (r.commit.size() == 40 || r.commit.size() == 64) && lowerHex(r.commit);
}

// Whether a decoded record is one this library writes.
bool validRecord(const rewindRecord& r) {
  if (r.schema_version != kRewindSchema || !validCommand(r)) return false;
  const size_t colon = r.package.find(':');
  if (colon == std::string::npos || !decimal(r.package.substr(0, colon)) || !decimal(r.package.substr(colon + 1))) {
    return false;
  }
  if (!(r.undone.path.empty() && r.undone.digest.empty()) && !validV3Snapshot(r.undone.path, r.undone.digest)) {
    return false;
  }
  for (size_t i = 0; i < r.files.size(); ++i) {
    if (!validRewoundFile(r.files[i]) || (i > 0 && r.files[i - 1].path >= r.files[i].path)) return false;
  }
  for (size_t i = 0; i < r.history.size(); ++i) {
    if (invalidSnapshotName(r.history[i]) || HistoryFileNameDigest(r.history[i]).empty() ||
        (i > 0 && r.history[i - 1] >= r.history[i])) {
      return false;
    }
  }
  return true;
}

// The history files of paths (a record's) that are missing, or whose bytes
// do not hash to their name, in path order: each read as the package
// reader reads history (a regular file through real folders, hashed as a
// stream). One that cannot be read waits too.
std::vector<std::string> historyStillToMend(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> waiting;
  SnapshotReader reader(root);
  for (const std::string& path : paths) {
    base::Result<SnapshotReader::Digested> d = reader.digest(path);
    if (!d.ok() || d->digest != HistoryFileNameDigest(path)) waiting.push_back(path);
  }
  return waiting;
}

// "<device>:<inode>" of the folder at root, or "" when it cannot be told.
std::string packageIdentity(const std::string& root) {
  base::Result<struct stat> st = base::Fs().Stat(root);
  if (!st.ok()) return "";
  return base::Sprintf("%d:%d", static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino));
}

base::Error writeRecord(const std::string& path, const rewindRecord& record) {
  base::Result<std::string> bytes = jsonx::Marshal(record);
  if (!bytes.ok()) return base::Errorf("tolq: record story rewind: %w", bytes.error());
  if (base::Error err = atomicWrite(path, *bytes)) return base::Errorf("tolq: record story rewind: %w", err);
  return base::Error();
}

// Removes the record at path (a record of any form: never a folder) and
// syncs its folder.
base::Error removeRecord(const std::string& path) {
  if (base::Error err = base::Fs().Remove(path)) {
    if (!base::Is(err, base::ErrNotExist())) return base::Errorf("tolq: remove story rewind record: %w", err);
  }
  if (base::Error err = syncDir(std::string(base::filepath::Dir(path)))) {
    return base::Errorf("tolq: remove story rewind record: %w", err);
  }
  return base::Error();
}

// What lies at a record's path: nothing, a regular file, or something else.
base::Result<bool> recordFileAt(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return false;
    return base::Errorf("tolq: inspect story rewind record: %w", st.error());
  }
  if (!S_ISREG(st->st_mode)) {
    return base::Errorf("%w: story rewind record %s is not a regular file", ErrNotConform(), path);
  }
  return true;
}

// The record waiting at path, or none.
base::Result<std::optional<rewindRecord>> readRecord(const std::string& path) {
  base::Result<bool> there = recordFileAt(path);
  if (!there.ok()) return there.error();
  if (!*there) return std::optional<rewindRecord>();
  base::Result<std::string> bytes = base::ReadFile(path, kMaxRecordBytes);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<rewindRecord>();
    if (base::SysErrorCode(bytes.error()) == EFBIG) {
      return base::Errorf("%w: invalid story rewind record %s", ErrNotConform(), path);
    }
    return base::Errorf("tolq: read story rewind record: %w", bytes.error());
  }
  rewindRecord record;
  if (base::Error err = jsonx::Unmarshal(*bytes, &record)) {
    return base::Errorf("%w: decode story rewind record %s: %v", ErrNotConform(), path, err);
  }
  if (!validRecord(record)) return base::Errorf("%w: invalid story rewind record %s", ErrNotConform(), path);
  return std::optional<rewindRecord>(std::move(record));
}

// Git's arguments for the record's command; with history_apart, every
// path but history/'s, which gitRewindChanges treats.
std::vector<std::string> commandArgs(const rewindRecord& r, bool history_apart) {
  std::vector<std::string> args = {"checkout"};
  if (r.op != "undo") args.push_back(r.commit);
  args.insert(args.end(), {"--", "."});
  if (history_apart) args.emplace_back(kRewindHistoryExclusion);
  return args;
}

// The library's committer: a checkout commits nothing.
const GitIdentity& rewindIdentity() {
  static const GitIdentity* identity = new GitIdentity{"tolq", "", "tolq", ""};
  return *identity;
}

// How one run of Git ended.
struct gitOutcome {
  base::Error err;  // "git: <run error>: <Git's output, trimmed>"
  // Git refused or failed by itself (it ended with a status, or the
  // repository was refused before it ran): nothing is left for a later
  // holder to judge.
  bool by_itself = false;
  std::string out;  // standard output
  base::Error run;  // the runner's own error, which err wraps
};

// Runs git with args in root, input on its standard input; with lock, Git
// is lent its hold.
gitOutcome runGit(const base::Context& ctx, const std::string& root, StoryLock* lock,
                  const std::vector<std::string>& args, bool read_only, std::optional<std::string> input = {}) {
  std::vector<base::PassedDescriptor> pass;
  if (lock != nullptr && lock->file_backed()) {
    base::Result<LentStoryLock> lent = LendStoryLock(*lock);
    if (!lent.ok()) return {lent.error(), false, "", lent.error()};
    pass = {{lent->descriptor, kLentStoryLockDescriptor}};
  }
  base::ChildRun run;
  base::Error err = runIsolatedGit(
      ctx, root, rewindIdentity(), args,
      [&](base::ChildSpec* spec) {
        if (read_only) makeReadOnlyGit(spec);
        spec->keep_stderr = true;
        spec->pass_fds = pass;
        spec->input = input;
      },
      &run);
  if (!err) return {base::Error(), false, run.out, base::Error()};
  const bool by_itself = base::Is(err, ErrUnsafeRepositoryConfig()) || (run.signal == 0 && run.code > 0);
  return {base::Errorf("git: %w: %s", err, gitSaid(root, run.out + run.err)), by_itself, run.out, err};
}

// Has Git bring its index's file information up to date with the working
// files (their bytes compared where the information differs), so that its
// command writes only the files whose bytes or mode differ from what it
// puts there: a package copied or moved keeps every file's bytes but none
// of its file information, and Git would otherwise remove and write anew
// every tracked file, history/ included. Nothing but Git's index changes.
gitOutcome refreshIndex(const base::Context& ctx, const std::string& root, StoryLock* lock) {
  gitOutcome refreshed = runGit(ctx, root, lock, {"update-index", "-q", "--unmerged", "--refresh"}, false);
  if (!refreshed.err || !refreshed.by_itself) return refreshed;
  // Quiet, Git says nothing of why it failed; a lock file of its index
  // that another Git holds, or that a killed one left, is the usual cause,
  // and the user must be told which file it is.
  gitOutcome where = runGit(ctx, root, nullptr, {"rev-parse", "--git-path", "index.lock"}, true);
  if (where.err) return refreshed;
  std::string path(base::TrimWhiteSpace(where.out));
  if (!base::filepath::IsAbs(path)) path = base::filepath::Join({root, path});
  if (!base::Fs().Lstat(path).ok()) return refreshed;
  refreshed.err = base::Errorf(
      "git: %w: Unable to create '%s': File exists; another Git command runs in this repository, or a stopped "
      "one left the file: remove it once none runs",
      refreshed.run, path);
  return refreshed;
}

// Does in history/ what the rewind does there in place of Git's command
// (rewind_changes.h): each missing file published with its real bytes as
// every history object is (immutable_file.h), each file whose bytes do not
// hash to its name replaced by a new one renamed over it, then the entries
// set in Git's index, their files left as they stand. The files come
// first: a stop in between leaves no entry whose file is missing.
base::Error rewindHistory(const base::Context& ctx, const std::string& root, StoryLock* lock,
                          const HistoryRewind& history) {
  if (!history.missing.empty()) {
    std::vector<ImmutableFileWrite> files;
    files.reserve(history.missing.size());
    for (const HistoryFileWrite& f : history.missing) {
      files.push_back({base::filepath::Join({root, f.path}), f.bytes});
    }
    StagedDirs staged;
    if (base::Error err = writeImmutableSnapshotFiles(root, files, &staged)) return err;
    if (base::Error err = staged.sync()) return err;
  }
  if (!history.mended.empty()) {
    if (base::Error err = ensureStoryTransactionDirectory(root)) return err;
    for (const HistoryFileWrite& f : history.mended) {
      if (base::Error err = publishStoryTransactionFile(root, base::filepath::Join({root, f.path}), f.bytes)) {
        return err;
      }
    }
  }
  if (!history.entries.empty()) {
    std::string input;
    for (const GitIndexEntry& e : history.entries) input += e.mode + " " + e.object + "\t" + e.path + '\0';
    if (base::Error err = runGit(ctx, root, lock, {"update-index", "-z", "--index-info"}, false, input).err) {
      return err;
    }
  }
  return base::Error();
}

// Whether Git's top folder for the package is the package folder itself;
// false only where Git answers that the package lies inside a wider
// repository. Any failure of the test (Git missing, refused, stopped or
// ending with a status of its own, a folder in no repository among them)
// is Git's error.
base::Result<bool> ownTopLevel(const base::Context& ctx, const std::string& root) {
  gitOutcome top = runGit(ctx, root, nullptr, {"rev-parse", "--show-toplevel"}, true);
  if (top.err) return top.err;
  base::Result<struct stat> a = base::Fs().Stat(std::string(base::TrimWhiteSpace(top.out)));
  base::Result<struct stat> b = base::Fs().Stat(root);
  return a.ok() && b.ok() && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The command's failure in the caller's words.
base::Error commandError(const StoryRewind& rewind, const base::Error& err) {
  if (rewind.kind == StoryRewindKind::kUndo) return base::Errorf("git checkout: %w", err);
  return base::Errorf("git checkout %s: %w", rewind.named, err);
}

// Refuses, before anything is written, a tree that would put a symbolic
// link where the package's own files are written (received_links.h): the
// commit's for a restore, the index's for an undo, as Git lists them from
// dir (relative to it, so that a package inside a wider repository is
// asked about its own paths alone).
base::Error checkRewoundLinks(const base::Context& ctx, const std::string& dir, const StoryRewind& rewind) {
  const bool undo = rewind.kind == StoryRewindKind::kUndo;
  gitOutcome listed = runGit(ctx, dir, nullptr,
                             undo ? std::vector<std::string>{"ls-files", "--stage", "-z"}
                                  : std::vector<std::string>{"ls-tree", "-r", "-z", rewind.commit},
                             true);
  if (listed.err) return commandError(rewind, listed.err);
  return checkWrittenTreeListing(listed.out, undo ? WrittenTree::kUndo : WrittenTree::kRestore, rewind.named);
}

// The reference of the snapshot the ledger's last change names, or an
// empty one: no ledger, no change, or a ledger that cannot be read.
LedgerSnapshotReference committedHead(const std::string& root) {
  base::Result<LedgerSnapshotReference> head = recoveryLedgerHead(root);
  return head.ok() ? *head : LedgerSnapshotReference{};
}

// The served files the restored snapshot lacks that still hold the bytes a
// snapshot kept in history/ committed at their path (see the header);
// the undone state's snapshot is looked at first.
base::Result<std::vector<std::string>> leftBehindLocked(const base::Context& ctx, const std::string& root,
                                                        StoryReadSession* session, const SnapshotIndex& restored,
                                                        const LedgerSnapshotReference& undone) {
  base::Result<std::vector<std::string>> served = listStorySnapshotPaths(ctx, root);
  if (!served.ok()) return served.error();
  std::vector<std::string> lacked;
  for (std::string& rel : *served) {
    if (restored.count(rel) == 0) lacked.push_back(std::move(rel));
  }
  if (lacked.empty()) return std::vector<std::string>();
  SnapshotReader reader(root);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, lacked);
  if (!seen.ok()) return seen.error();
  return snapshotCommittedLocked(ctx, root, session, standingStoryFiles(lacked, *seen), undone);
}

// The snapshot index of the ledger's last change as it now stands; none
// for a state without a committed change.
base::Result<std::optional<SnapshotIndex>> restoredIndexLocked(const base::Context& ctx, const std::string& root,
                                                               StoryReadSession* session) {
  const LedgerSnapshotReference head = committedHead(root);
  if (head.digest.empty()) return std::optional<SnapshotIndex>();
  base::Result<SnapshotIndex> index = readSnapshotIndexLocked(ctx, root, session, head.path, head.digest);
  if (!index.ok()) return index.error();
  return std::optional<SnapshotIndex>(std::move(*index));
}

// Removes a record that an earlier release left in the package; true when
// there was one.
base::Result<bool> removeLegacyRecord(const std::string& root) {
  const std::string path = base::filepath::Join({root, kLegacyStoryRewindRecordPath});
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return false;
    return base::Errorf("tolq: inspect story rewind record: %w", st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    return base::Errorf("%w: story rewind record %s is not a regular file", ErrNotConform(), path);
  }
  if (base::Error err = removeRecord(path)) return err;
  return true;
}

// Takes the entries of paths out of Git's index, where it has them: the
// files a rewind removes, so that the index holds none of them.
base::Error unindex(const base::Context& ctx, const std::string& root, StoryLock* lock,
                    const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& path : paths) input += path + '\0';
  return runGit(ctx, root, lock, {"update-index", "--force-remove", "-z", "--stdin"}, false, input).err;
}

// The removal (step 6 of the header) for a rewind whose Git command has
// run, and the record's removal after it. With lock (the rewind itself,
// which may run Git), the index entries of the files that go are taken
// out first; the next holder, which never runs Git, leaves the index as it
// stands.
base::Error removeLeftBehindLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                   const std::string& record_path, const rewindRecord& record,
                                   StoryLock* lock = nullptr) {
  // Git's command may have put back a record that an earlier release left
  // and a commit took.
  if (base::Result<bool> legacy = removeLegacyRecord(root); !legacy.ok()) {
    return base::Errorf("remove undone story files: %w", legacy.error());
  }
  base::Result<std::optional<SnapshotIndex>> restored = restoredIndexLocked(ctx, root, session);
  if (!restored.ok()) return base::Errorf("remove undone story files: %w", restored.error());
  // A restored state without a committed change keeps every file as Git
  // left it: nothing names what the story is.
  if (*restored) {
    base::Result<std::vector<std::string>> gone = leftBehindLocked(ctx, root, session, **restored, record.undone);
    if (!gone.ok()) return base::Errorf("remove undone story files: %w", gone.error());
    if (!gone->empty()) {
      std::sort(gone->begin(), gone->end());
      if (lock != nullptr) {
        if (base::Error err = unindex(ctx, root, lock, *gone))
          return base::Errorf("remove undone story files: %w", err);
      }
      if (base::Error err = rewriteStoryPathsLocked(ctx, root, *gone, **restored)) {
        return base::Errorf("remove undone story files: %w", err);
      }
    }
  }
  base::Fs().Step("storyRewind.removed");
  return removeRecord(record_path);
}

}  // namespace

base::Error RewindStory(const base::Context& ctx, const std::string& path, const StoryRewind& rewind,
                        StoryRewindDone* done) {
  rewindRecord record{std::string(kRewindSchema),
                      rewind.kind == StoryRewindKind::kUndo ? "undo" : "restore",
                      rewind.kind == StoryRewindKind::kUndo ? "" : rewind.commit,
                      "",
                      {},
                      {},
                      false,
                      {}};
  if (!validCommand(record)) {
    return commandError(rewind, base::Errorf("revision %q is not a full commit hash", rewind.commit));
  }
  // Once Git's command may begin, a stop by signal waits for the rewind to
  // end: Git is never stopped half-way by the first one.
  const std::string note = base::Sprintf("zarnu-tools: stopping once the %s under way has ended",
                                         rewind.kind == StoryRewindKind::kUndo ? "undo" : "restore");
  auto alone = [&](const std::string& dir, StoryLock* lock) {
    if (base::Error err = checkRewoundLinks(ctx, dir, rewind)) return err;
    base::Error err = refreshIndex(ctx, dir, lock).err;
    base::StopDeferral whole(note);
    if (!err) err = runGit(ctx, dir, lock, commandArgs(record, false), false).err;
    if (err) return commandError(rewind, err);
    // Under the lock, a record an earlier release left that Git put back
    // goes as the recovery took it; where it cannot, the next holder's does.
    if (lock != nullptr) (void)removeLegacyRecord(dir);
    return base::Error();
  };
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok() || !base::Fs().Stat(base::filepath::Join({*root, "history"})).ok()) return alone(path, nullptr);
  // What waits is recovered first, an earlier rewind's record among it.
  base::Result<ExclusiveStoryHold> hold = TakeExclusiveStoryHold(ctx, *root, LentHold::kTakeUp);
  if (!hold.ok() && base::Is(hold.error(), ErrStoryLockFilesystem())) return alone(*root, nullptr);
  if (!hold.ok()) return hold.error();
  StoryLock* lock = hold->lock.get();
  StoryReadSession& session = *hold->session;
  // A test that fails fails the command before anything changes; only
  // Git's answer that the package lies inside a wider repository, or a
  // working tree whose Git folder cannot hold the record, takes Git's
  // command alone.
  base::Result<bool> own = ownTopLevel(ctx, *root);
  if (!own.ok()) return commandError(rewind, own.error());
  const std::optional<std::string> record_path = *own ? storyRewindRecordPath(*root) : std::nullopt;
  if (!record_path) return alone(*root, lock);
  if (base::Error err = checkRewoundLinks(ctx, *root, rewind)) return err;
  if (base::Error err = refreshIndex(ctx, *root, lock).err) return commandError(rewind, err);
  // What an earlier rewind stopped in its history step left to mend (the
  // record the recovery kept for it) is this one's to mend too, whichever
  // command it is: Git may hold those files as it finds them.
  std::vector<std::string> waiting;
  if (base::Result<std::optional<rewindRecord>> kept = readRecord(*record_path); kept.ok() && *kept) {
    if (!(*kept)->checked_out && (*kept)->files.empty()) waiting = (*kept)->history;
  }
  base::Result<GitRewindChanges> changes = gitRewindChanges(ctx, *root, record.commit, waiting);
  if (!changes.ok()) return commandError(rewind, changes.error());
  const HistoryRewind* history = &changes->history;
  record.package = packageIdentity(*root);
  record.undone = committedHead(*root);
  record.files = std::move(changes->story);
  for (const std::vector<HistoryFileWrite>* writes : {&history->missing, &history->mended}) {
    for (const HistoryFileWrite& f : *writes) {
      if (!HistoryFileNameDigest(f.path).empty()) record.history.push_back(f.path);
    }
  }
  std::sort(record.history.begin(), record.history.end());
  base::StopDeferral whole(note);
  if (base::Error err = writeRecord(*record_path, record)) return err;
  base::Fs().Step("storyRewind.recorded");
  // history/ first: what is written there are objects that no later
  // state lacks, so the story stays as it was when this fails.
  if (base::Error err = rewindHistory(ctx, *root, lock, *history)) {
    (void)removeRecord(*record_path);
    return commandError(rewind, err);
  }
  gitOutcome git = runGit(ctx, *root, lock, commandArgs(record, true), false);
  if (git.err) {
    // Git that refused or failed by itself leaves the package as it left
    // it, and nothing to judge; one that was stopped leaves the record to
    // the next holder.
    if (git.by_itself) (void)removeRecord(*record_path);
    return commandError(rewind, git.err);
  }
  // The history entries set have no file information yet, nor have the
  // files written, nor the entries that an earlier stop left set under
  // other attributes (which the listing named): Git takes it from the files
  // wherever their bytes give those entries under the attributes Git's
  // command put back. Only file information changes, so a failure here
  // changes nothing that matters. Where the history step found nothing of
  // the kind, the index holds every history file's information as the
  // first refresh left it, and Git's command kept that of what it wrote:
  // history/ is not walked again.
  if (history->listed || !history->entries.empty() || !history->missing.empty() || !history->mended.empty()) {
    (void)refreshIndex(ctx, *root, lock);
  }
  record.checked_out = true;
  if (base::Error err = writeRecord(*record_path, record)) return err;
  base::Fs().Step("storyRewind.checkedOut");
  if (base::Error err = removeLeftBehindLocked(ctx, *root, &session, *record_path, record, lock)) return err;
  if (done != nullptr) {
    for (const HistoryFileWrite& f : history->mended) done->mended_history.push_back(f.path);
  }
  return base::Error();
}

base::Error historyMendWaitsLocked(const std::string& root) {
  const std::optional<std::string> record_path = storyRewindRecordPath(root);
  if (!record_path) return base::Error();
  base::Result<std::optional<rewindRecord>> read = readRecord(*record_path);
  if (!read.ok()) return read.error();
  if (!*read || (*read)->checked_out || (*read)->history.empty()) return base::Error();
  const rewindRecord& record = **read;
  const std::vector<std::string> waiting = historyStillToMend(root, record.history);
  if (waiting.empty()) return base::Error();
  std::string named;
  for (size_t i = 0; i < waiting.size() && i < 3; ++i) named += (i == 0 ? "" : ", ") + waiting[i];
  if (waiting.size() > 3) named += base::Sprintf(" and %d more", waiting.size() - 3);
  const std::string command =
      record.op == "undo" ? "zarnu-tools tolq undo " + base::ShellWord(root)
                          : "zarnu-tools tolq restore " + base::ShellWord(root) + " --checkpoint " + record.commit;
  return base::Errorf(
      "tolq: %s that stopped part-way left %d history %s to mend (%s): nothing is committed; run %s to mend %s",
      record.op == "undo" ? "an undo" : "a restore of " + record.commit, waiting.size(),
      waiting.size() == 1 ? "file" : "files", named, command, waiting.size() == 1 ? "it" : "them");
}

base::Result<StoryRewindFinish> finishStoryRewindLocked(const base::Context& ctx, const std::string& root,
                                                        StoryReadSession* session) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  StoryRewindFinish finish;
  base::Result<bool> legacy = removeLegacyRecord(root);
  if (!legacy.ok()) return legacy.error();
  if (*legacy) finish = {StoryRewindFinish::kDropped, "an earlier release left it in the package"};
  const std::optional<std::string> record_path = storyRewindRecordPath(root);
  if (!record_path) return finish;
  base::Result<std::optional<rewindRecord>> read = readRecord(*record_path);
  if (!read.ok()) return read.error();
  if (!*read) return finish;
  const rewindRecord& record = **read;
  auto failed = [&](const base::Error& err) {
    if (record.op == "undo") return base::Errorf("tolq: finish interrupted undo: %w", err);
    return base::Errorf("tolq: finish interrupted restore of %s: %w", record.commit, err);
  };
  auto drop = [&](const char* why) -> base::Result<StoryRewindFinish> {
    if (base::Error err = removeRecord(*record_path)) return failed(err);
    return StoryRewindFinish{StoryRewindFinish::kDropped, why};
  };
  // A record that came with a copy of the folder (its Git folder with it)
  // belongs to another package.
  if (record.package != packageIdentity(root)) return drop("it belongs to another folder");
  base::Result<RewindProgress> progress = judgeRewoundFiles(ctx, root, record.files);
  if (!progress.ok()) return failed(progress.error());
  // A rewind stopped in its history step, before Git's command began:
  // what it left to mend waits, named by the record kept for it alone
  // (no story file, so that no later state of the story is judged by it),
  // until a rewind mends it (historyMendWaitsLocked).
  if (!record.checked_out && progress->as_found && !record.history.empty()) {
    std::vector<std::string> waiting = historyStillToMend(root, record.history);
    if (!waiting.empty()) {
      if (!record.files.empty() || !record.undone.path.empty() || !record.undone.digest.empty() ||
          waiting != record.history) {
        rewindRecord kept = record;
        kept.files.clear();
        kept.undone = {};
        kept.history = std::move(waiting);
        if (base::Error err = writeRecord(*record_path, kept)) return failed(err);
      }
      return StoryRewindFinish{StoryRewindFinish::kKept, "history files it was mending still wait"};
    }
  }
  // Where the story files are as the rewind found them, nothing began (or
  // the user put them back) and nothing changes. Where Git's command ran to
  // its end (as its files show, or as the record says), only the removal is
  // left; it removes only what a snapshot committed, so a file changed
  // since keeps its bytes. Anything else (Git cut short, a story file
  // changed since) is left as it is: the story check then names what
  // differs, and the next undo or restore runs its whole command.
  const bool as_found_alone = progress->as_found && !progress->as_put;
  const bool finished = record.checked_out ? !as_found_alone : progress->as_put && !progress->as_found;
  if (!finished) {
    return drop(progress->as_found ? "its story files are as it found them"
                                   : "its story files are neither as it found them nor as Git leaves them");
  }
  if (base::Error err = removeLeftBehindLocked(ctx, root, session, *record_path, record)) return failed(err);
  return StoryRewindFinish{StoryRewindFinish::kFinished, ""};
}

}  // namespace tolq
