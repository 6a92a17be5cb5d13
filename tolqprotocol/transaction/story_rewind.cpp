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
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// The record's schema, its "schemaVersion" member.
constexpr std::string_view kRewindSchema = "tolq.story-rewind.v1";
// The largest record read: one is a few hundred bytes.
constexpr int64_t kMaxRecordBytes = 64 * 1024;

// The record of a rewind under way, as written.
struct rewindRecord {
  std::string schema_version;
  std::string op;      // "undo" or "restore"
  std::string commit;  // a restore's full commit hash; empty for an undo
  // The snapshot the ledger's last change named before Git's command;
  // empty when it named none.
  LedgerSnapshotReference undone;
  bool checked_out = false;  // Git's command has run to its end

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("schemaVersion", &rewindRecord::schema_version),
        jsonx::Field("op", &rewindRecord::op),
        jsonx::Field("commit", &rewindRecord::commit),
        jsonx::Field("undone", &rewindRecord::undone),
        jsonx::Field("checkedOut", &rewindRecord::checked_out),
    });
    return *d;
  }
};

bool lowerHex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a decoded record can be acted on: Git is only ever given a
// commit named by its full hash.
bool validRecord(const rewindRecord& r) {
  if (r.schema_version != kRewindSchema) return false;
  const bool undone_ok =
      (r.undone.path.empty() && r.undone.digest.empty()) || validV3Snapshot(r.undone.path, r.undone.digest);
  if (r.op == "undo") return r.commit.empty() && undone_ok;
  return r.op == "restore" && (r.commit.size() == 40 || r.commit.size() == 64) && lowerHex(r.commit) && undone_ok;
}

std::string recordPath(const std::string& root) { return base::filepath::Join({root, kStoryRewindRecordPath}); }

base::Error writeRecord(const std::string& root, const rewindRecord& record) {
  base::Result<std::string> bytes = jsonx::Marshal(record);
  if (!bytes.ok()) return base::Errorf("tolq: record story rewind: %w", bytes.error());
  if (base::Error err = atomicWrite(recordPath(root), *bytes))
    return base::Errorf("tolq: record story rewind: %w", err);
  return base::Error();
}

base::Error removeRecord(const std::string& root) {
  if (base::Error err = base::Fs().Remove(recordPath(root))) {
    if (!base::Is(err, base::ErrNotExist())) return base::Errorf("tolq: remove story rewind record: %w", err);
  }
  if (base::Error err = syncDir(base::filepath::Join({root, "history"}))) {
    return base::Errorf("tolq: remove story rewind record: %w", err);
  }
  return base::Error();
}

// The waiting record, or none.
base::Result<std::optional<rewindRecord>> readRecord(const std::string& root) {
  base::Result<struct stat> st = base::Fs().Lstat(recordPath(root));
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return std::optional<rewindRecord>();
    return base::Errorf("tolq: inspect story rewind record: %w", st.error());
  }
  if (!S_ISREG(st->st_mode)) return base::Errorf("%w: story rewind record is not a regular file", ErrNotConform());
  if (st->st_size > kMaxRecordBytes) return base::Errorf("%w: invalid story rewind record", ErrNotConform());
  base::Result<std::string> bytes = readSnapshotRegularFile(root, kStoryRewindRecordPath);
  if (!bytes.ok()) return bytes.error();
  rewindRecord record;
  if (base::Error err = jsonx::Unmarshal(*bytes, &record)) {
    return base::Errorf("%w: decode story rewind record: %v", ErrNotConform(), err);
  }
  if (!validRecord(record)) return base::Errorf("%w: invalid story rewind record", ErrNotConform());
  return std::optional<rewindRecord>(std::move(record));
}

// Git's arguments for the record's command.
std::vector<std::string> commandArgs(const rewindRecord& r) {
  if (r.op == "undo") return {"checkout", "--", "."};
  return {"checkout", r.commit, "--", "."};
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
  // run to finish.
  bool by_itself = false;
  std::string out;  // standard output
};

// Runs git with args in root; with lock, Git is lent its hold.
gitOutcome runGit(const base::Context& ctx, const std::string& root, StoryLock* lock,
                  const std::vector<std::string>& args, bool read_only) {
  std::vector<base::PassedDescriptor> pass;
  if (lock != nullptr && lock->file_backed()) {
    base::Result<LentStoryLock> lent = LendStoryLock(*lock);
    if (!lent.ok()) return {lent.error(), false, ""};
    pass = {{lent->descriptor, kLentStoryLockDescriptor}};
  }
  base::ChildRun run;
  base::Error err = runIsolatedGit(
      ctx, root, rewindIdentity(), args,
      [&](base::ChildSpec* spec) {
        if (read_only) makeReadOnlyGit(spec);
        spec->keep_stderr = true;
        spec->pass_fds = pass;
      },
      &run);
  if (!err) return {base::Error(), false, run.out};
  const bool by_itself = base::Is(err, ErrUnsafeRepositoryConfig()) || (run.signal == 0 && run.code > 0);
  return {base::Errorf("git: %w: %s", err, std::string(base::TrimWhiteSpace(run.out + run.err))), by_itself, run.out};
}

// Whether Git's top folder for the package is the package folder itself:
// false inside a wider repository, and where Git answers that the folder
// is in no repository; Git's error when it cannot answer (it cannot be
// started, or was stopped).
base::Result<bool> ownTopLevel(const base::Context& ctx, const std::string& root) {
  gitOutcome top = runGit(ctx, root, nullptr, {"rev-parse", "--show-toplevel"}, true);
  if (top.err) {
    if (top.by_itself) return false;
    return top.err;
  }
  base::Result<struct stat> a = base::Fs().Stat(std::string(base::TrimWhiteSpace(top.out)));
  base::Result<struct stat> b = base::Fs().Stat(root);
  return a.ok() && b.ok() && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The command's failure in the caller's words.
base::Error commandError(const StoryRewind& rewind, const base::Error& err) {
  if (rewind.kind == StoryRewindKind::kUndo) return base::Errorf("git checkout: %w", err);
  return base::Errorf("git checkout %s: %w", rewind.named, err);
}

// The reference of the snapshot the ledger's last change names, or an
// empty one: no ledger, no change, or a ledger that cannot be read.
LedgerSnapshotReference committedHead(const std::string& root) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok() || !*ledger || (*ledger)->changes.empty()) return LedgerSnapshotReference{};
  return (*ledger)->changes.back().snapshot;
}

// The digests of every snapshot manifest kept in history/: loose copies,
// delta records' targets and packed objects (which may be blobs; those
// fail to read as manifests and count for nothing).
base::Result<std::set<std::string>> historySnapshotDigests(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& dir : {historyObjectDir(HistoryObjectKind::kSnapshot), std::string(kSnapshotDeltasDir)}) {
    base::Result<std::vector<DirEntry>> entries = readDirSorted(base::filepath::Join({root, dir}));
    if (!entries.ok()) {
      if (base::Is(entries.error(), base::ErrNotExist())) continue;
      return entries.error();
    }
    for (const DirEntry& e : *entries) {
      if (dir == kSnapshotDeltasDir) {
        if (isSnapshotDeltaDirName(e.name)) out.insert("sha256:" + e.name);
      } else if (std::string digest = looseHistoryObjectDigest(HistoryObjectKind::kSnapshot, e.name); !digest.empty()) {
        out.insert(std::move(digest));
      }
    }
  }
  base::Result<std::shared_ptr<const HistoryPackList>> packs = loadHistoryPacks(root);
  if (!packs.ok()) return packs.error();
  for (const std::shared_ptr<const HistoryPack>& pack : **packs) {
    for (const HistoryPackObject& object : pack->index.objects) out.insert(object.digest);
  }
  return out;
}

// A served file to judge: its path and what it holds.
struct servedFile {
  std::string path;
  std::string digest;
  int64_t size = 0;
};

// Takes out of *left each file that manifest committed with its bytes at
// its path; true when that leaves none. gone gets what was taken.
bool takeCommitted(const StorySnapshotManifest& manifest, std::vector<servedFile>* left,
                   std::vector<std::string>* gone) {
  const SnapshotIndex index = indexSnapshotManifest(manifest);
  std::erase_if(*left, [&](const servedFile& f) {
    auto it = index.find(f.path);
    if (it == index.end() || it->second.digest != f.digest || it->second.size != f.size) return false;
    gone->push_back(f.path);
    return true;
  });
  return left->empty();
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
  std::vector<std::string> gone;
  if (lacked.empty()) return gone;
  SnapshotReader reader(root);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, lacked);
  if (!seen.ok()) return seen.error();
  std::vector<servedFile> left;
  for (size_t i = 0; i < lacked.size(); ++i) {
    const ObservedStoryFile& o = (*seen)[i];
    if (o.present && !o.invalid) left.push_back({lacked[i], o.digest, o.size});
  }
  if (left.empty()) return gone;
  std::set<std::string> looked;
  if (!undone.digest.empty()) {
    looked.insert(undone.digest);
    base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
        readStorySnapshotManifestLocked(ctx, root, session, undone.path, undone.digest);
    if (m.ok() && takeCommitted(**m, &left, &gone)) return gone;
  }
  // Only bytes the history keeps as a blob can be a snapshot's: the rest
  // stay without a look at every snapshot.
  std::erase_if(left, [&](const servedFile& f) {
    base::Result<int64_t> size = historyObjectSize(root, HistoryObjectKind::kBlob, f.digest);
    return !size.ok() || *size != f.size;
  });
  if (left.empty()) return gone;
  base::Result<std::set<std::string>> digests = historySnapshotDigests(root);
  if (!digests.ok()) return digests.error();
  for (const std::string& digest : *digests) {
    if (base::Error err = ctx.Err()) return err;
    if (!looked.insert(digest).second) continue;
    const std::string path = historyObjectPath(HistoryObjectKind::kSnapshot, digest);
    base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
        readStorySnapshotManifestLocked(ctx, root, session, path, digest);
    if (m.ok() && takeCommitted(**m, &left, &gone)) break;  // a snapshot that cannot be read vouches for nothing
  }
  return gone;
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

// Steps 3 to 5 of the header for a written record: Git's command unless it
// is done and the record marked, the removal, the record's removal. wrap
// words Git's failure.
base::Error completeRewindLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                 rewindRecord record, const std::function<base::Error(const base::Error&)>& wrap) {
  if (!record.checked_out) {
    gitOutcome git = runGit(ctx, root, &session->lock(), commandArgs(record), false);
    if (git.err) {
      // Git that refused or failed by itself leaves nothing to finish; one
      // that was stopped is run again by the next holder.
      if (git.by_itself) (void)removeRecord(root);
      return wrap(git.err);
    }
  }
  if (!record.checked_out) {
    record.checked_out = true;
    if (base::Error err = writeRecord(root, record)) return err;
    base::Fs().Step("storyRewind.checkedOut");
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
      if (base::Error err = rewriteStoryPathsLocked(ctx, root, *gone, **restored)) {
        return base::Errorf("remove undone story files: %w", err);
      }
    }
  }
  base::Fs().Step("storyRewind.removed");
  return removeRecord(root);
}

}  // namespace

base::Error RewindStory(const base::Context& ctx, const std::string& path, const StoryRewind& rewind) {
  const rewindRecord wanted{std::string(kRewindSchema),
                            rewind.kind == StoryRewindKind::kUndo ? "undo" : "restore",
                            rewind.kind == StoryRewindKind::kUndo ? "" : rewind.commit,
                            {},
                            false};
  if (!validRecord(wanted)) {
    return commandError(rewind, base::Errorf("revision %q is not a full commit hash", rewind.commit));
  }
  auto alone = [&](const std::string& dir, StoryLock* lock) {
    base::Error err = runGit(ctx, dir, lock, commandArgs(wanted), false).err;
    return err ? commandError(rewind, err) : base::Error();
  };
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok() || !base::Fs().Stat(base::filepath::Join({*root, "history"})).ok()) return alone(path, nullptr);
  std::unique_ptr<StoryLock> lock = TakeLentStoryLock(*root);
  if (!lock) {
    base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, *root, StoryLockMode::kExclusive);
    if (!taken.ok() && base::Is(taken.error(), ErrStoryLockFilesystem())) return alone(*root, nullptr);
    if (!taken.ok()) return taken.error();
    lock = std::move(*taken);
  }
  StoryReadSession session(*lock);
  // What waits is recovered first, an earlier rewind finished among it.
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, *root, &session)) return err;
  base::Result<bool> own = ownTopLevel(ctx, *root);
  if (!own.ok() || !*own) return alone(*root, lock.get());
  rewindRecord record = wanted;
  record.undone = committedHead(*root);
  if (base::Error err = writeRecord(*root, record)) return err;
  base::Fs().Step("storyRewind.recorded");
  return completeRewindLocked(ctx, *root, &session, std::move(record),
                              [&](const base::Error& err) { return commandError(rewind, err); });
}

base::Result<StoryRewindFinish> finishStoryRewindLocked(const base::Context& ctx, const std::string& root,
                                                        StoryReadSession* session) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  base::Result<std::optional<rewindRecord>> read = readRecord(root);
  if (!read.ok()) return read.error();
  if (!*read) return StoryRewindFinish::kNone;
  const rewindRecord& record = **read;
  const bool undo = record.op == "undo";
  const StoryRewind rewind{undo ? StoryRewindKind::kUndo : StoryRewindKind::kRestore, record.commit, record.commit};
  auto failed = [&](const base::Error& err) {
    if (undo) return base::Errorf("tolq: finish interrupted undo: %w", err);
    return base::Errorf("tolq: finish interrupted restore of %s: %w", record.commit, err);
  };
  // A record of a package that is no longer the top of its own repository
  // (its .git gone, or the folder copied into another repository) names
  // nothing Git here can finish: it goes, the files as they are.
  base::Result<bool> own = ownTopLevel(ctx, root);
  if (!own.ok()) return failed(commandError(rewind, own.error()));
  if (!*own) {
    if (base::Error err = removeRecord(root)) return failed(err);
    return StoryRewindFinish::kDropped;
  }
  if (base::Error err = completeRewindLocked(ctx, root, session, record,
                                             [&](const base::Error& e) { return commandError(rewind, e); })) {
    return failed(err);
  }
  return StoryRewindFinish::kFinished;
}

}  // namespace tolq
