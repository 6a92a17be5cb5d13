/*
 * Brings a package whose story change was interrupted back to a state where the served files and
 * the ledger agree. A pass under the exclusive lock first deals with a stopped undo or restore,
 * then walks the intent files; the ledger's last change decides whether an intent's files go
 * forward to its target snapshot or back to its base. The intent is removed only after the files
 * are rewritten, so a pass that stops early can be repeated. Callers bring a lock they hold, come
 * through the write guard's hook, or use the entry point that takes the lock itself.
 */
#include "tolqprotocol/transaction/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/filepath.h"
#include "base/format.h"
#include "base/log_sink.h"
#include "base/path_fits.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/servedcache.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/store/writeguard.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/story_rewind.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// The served paths as they stand, or the path of a violation found in the
// served tree (a link or special file), which is then an outside edit.
base::Result<std::vector<std::string>> servedPathsOrConflict(const base::Context& ctx, const std::string& root,
                                                             std::vector<std::string>* violations) {
  // A violation becomes a successful empty list plus an entry in violations, so the caller can go
  // on comparing files and report this path together with the other conflicts.
  base::Result<std::vector<std::string>> listed = listStorySnapshotPaths(ctx, root);
  if (listed.ok()) return listed;
  if (const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(listed.error())) {
    violations->push_back(v->path);
    return std::vector<std::string>();
  }
  return listed.error();
}

// An entry of history/transactions that is neither an intent nor a
// temporary file of the transaction writer is nobody's to remove: it stays,
// keeping the package pending, and is named on the error stream once per
// process.
void noteUnknownTransactionEntry(const std::string& path) {
  static std::mutex mu;
  // Never freed, so no destructor at process exit can take the set from a thread still recovering.
  // insert reports false for a path already noted, which limits the message to one per path.
  static std::set<std::string>* noted = new std::set<std::string>();
  std::lock_guard<std::mutex> hold(mu);
  if (!noted->insert(path).second) return;
  std::fprintf(stderr,
               "tolq: %s is neither a story transaction intent nor a temporary file; it is left in place, and every "
               "read of the package recovers first until it is removed\n",
               path.c_str());
  std::fflush(stderr);
}

// One sink for the process, shared by SetStoryRecoveryLog and the notes in this file, whichever
// package they concern.
base::LogSink& recoveryLog() {
  static auto* sink = new base::LogSink;
  return *sink;
}

// After change_id was rolled back: names in the recovery log the first
// file of its target the file system cannot hold, when there is one. Only
// a file the base lacks can be such a file: the base's were published.
void noteUnholdableTarget(const std::string& root, const std::string& change_id, const SnapshotIndex& base,
                          const SnapshotIndex& target) {
  for (const auto& [path, entry] : target) {
    if (base.count(path) != 0) continue;
    if (base::Error err = base::CheckPathFits(base::filepath::Join({root, path}))) {
      recoveryLog().Write(
          base::Sprintf("tolq: story change %s in %s was rolled back: the file system cannot hold its file %s: %v",
                        change_id, root, path, err));
      return;
    }
  }
}

}  // namespace

void SetStoryRecoveryLog(std::function<void(const std::string& line)> log) { recoveryLog().Set(std::move(log)); }

base::Error recoverStoryTransactionLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const StoryTransactionIntent& intent) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  // Points into ledger, so it must not outlive it. It is null without a ledger and also for a
  // ledger with no changes, but only the former counts as the base of a first import.
  const LedgerChange* head =
      (ledger->has_value() && !(*ledger)->changes.empty()) ? &(*ledger)->changes.back() : nullptr;
  // Take an intent based on sequence 5. A last change 5 with the base snapshot means roll back; a
  // last change 8 carrying the intent's ID means landed; 8 with another ID is refused, because
  // neither snapshot of the intent would then be the right one to serve.
  const bool landed = head != nullptr && head->id == intent.change_id;
  const bool at_base = intent.base_change_seq == 0 ? !ledger->has_value()
                                                   : head != nullptr && head->seq == intent.base_change_seq &&
                                                         head->snapshot == intent.base_snapshot;
  if (!landed && !at_base) {
    return base::Errorf("%w: story transaction %s matches neither the ledger's head nor its last change",
                        ErrNotConform(), intent.change_id);
  }
  if (landed && !(head->snapshot == intent.target_snapshot)) {
    return base::Errorf("%w: story transaction %s ends the ledger with another snapshot", ErrNotConform(),
                        intent.change_id);
  }

  if (base::Error err = removeLeftoverTempFilesLocked(root)) return err;
  // Both snapshots are needed whichever way recovery goes: a stopped publication can leave a mix
  // of base and target files, and only a comparison with both tells such a file from an outside
  // edit.
  base::Result<SnapshotIndex> base =
      readSnapshotIndexLocked(ctx, root, session, intent.base_snapshot.path, intent.base_snapshot.digest);
  if (!base.ok()) return base.error();
  base::Result<SnapshotIndex> target =
      readSnapshotIndexLocked(ctx, root, session, intent.target_snapshot.path, intent.target_snapshot.digest);
  if (!target.ok()) return target.error();

  // Every path that the base or target names, or that is served now.
  std::vector<std::string> conflicts;
  base::Result<std::vector<std::string>> served = servedPathsOrConflict(ctx, root, &conflicts);
  if (!served.ok()) return served.error();
  // The set merges the three sources without duplicates. Served paths are included because a file
  // added by hand is named by neither snapshot. The order of paths is also the index order of seen
  // below.
  std::set<std::string> all(served->begin(), served->end());
  for (const auto& [path, entry] : *base) all.insert(path);
  for (const auto& [path, entry] : *target) all.insert(path);
  const std::vector<std::string> paths(all.begin(), all.end());
  SnapshotReader reader(root, session != nullptr ? session->observationsToRecord() : nullptr);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, paths);
  if (!seen.ok()) return seen.error();

  const SnapshotIndex& goal = landed ? *target : *base;
  std::vector<std::string> rewrite;
  // Files are only classified here, so a conflict is found before any of them is rewritten. In a
  // rollback, a file with the target's content goes into rewrite, one with the base's content
  // needs nothing, and one with some third content is a conflict.
  for (size_t i = 0; i < paths.size(); ++i) {
    const ObservedStoryFile& o = (*seen)[i];
    if (!servedFileMatches(o, *base, paths[i]) && !servedFileMatches(o, *target, paths[i])) {
      conflicts.push_back(paths[i]);
    } else if (!servedFileMatches(o, goal, paths[i])) {
      rewrite.push_back(paths[i]);
    }
  }
  if (!conflicts.empty()) {
    // A path can be listed twice, once as a violation and once by the loop; unique drops only
    // neighbouring duplicates, hence the sort.
    std::sort(conflicts.begin(), conflicts.end());
    conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
    return base::Errorf("tolq: recover story transaction %s: %w", intent.change_id,
                        newStoryDataConflict(root, conflicts).ToError());
  }
  if (base::Error err = rewriteStoryPathsLocked(ctx, root, rewrite, goal)) return err;
  if (landed) {
    // The ledger's rename may not be durable yet when its write failed at
    // the directory sync; make it so before the intent goes.
    if (base::Error err = stageStoryDirectory(base::filepath::Join({root, "story"}))) return err;
  }
  // Must follow the rewriting: while the intent exists, the next pass can repeat the work, and
  // files already rewritten then match the goal and are left alone.
  if (base::Error err = removeStoryTransactionIntent(root, intent.change_id)) return err;
  if (!landed) noteUnholdableTarget(root, intent.change_id, *base, *target);
  return base::Error();
}

base::Error recoverPendingStoryTransactionsLocked(const base::Context& ctx, const std::string& root,
                                                  StoryReadSession* session) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  // Goes before the intents, since each of them is judged by the ledger and served files as this
  // step leaves them. The kind only selects the note to log; a kept or dropped record does not end
  // the pass.
  base::Result<StoryRewindFinish> rewound = finishStoryRewindLocked(ctx, root, session);
  if (!rewound.ok()) return rewound.error();
  if (rewound->kind == StoryRewindFinish::kFinished) {
    recoveryLog().Write(base::Sprintf("tolq: finished an interrupted undo or restore of %q", root));
  } else if (rewound->kind == StoryRewindFinish::kKept) {
    recoveryLog().Write(
        base::Sprintf("tolq: kept the record of an interrupted undo or restore of %q: %s", root, rewound->why));
  } else if (rewound->kind == StoryRewindFinish::kDropped) {
    recoveryLog().Write(
        base::Sprintf("tolq: dropped the record of an interrupted undo or restore of %q: %s", root, rewound->why));
  }
  const std::string dir = base::filepath::Join({root, "history", "transactions"});
  // Links are not followed, so a link in the directory's place fails the type test below instead
  // of leading recovery into another folder.
  base::Result<FileInfo> st = statNoFollow(dir);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return base::Error();
    return base::Errorf("tolq: inspect story transaction directory: %w", st.error());
  }
  if ((st->mode & S_IFMT) != S_IFDIR) {
    return base::Errorf("%w: story transaction directory is not a directory", ErrNotConform());
  }
  base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (!entries.ok()) return base::Errorf("tolq: list story transaction intents: %w", entries.error());
  if (entries->empty()) return base::Error();
  for (const DirEntry& e : *entries) {
    if (base::Error err = ctx.Err()) return err;
    if (!e.name.ends_with(".json")) {
      // The prefix alone is not enough: a folder named like a temporary file is reported too. Real
      // temporary files are passed over here and left to the last call of the pass.
      if (e.type != S_IFREG || !(e.name.starts_with(kStoryTxnTempPrefix) || e.name.starts_with(kSnapshotTempPrefix))) {
        noteUnknownTransactionEntry(base::filepath::Join({dir, e.name}));
      }
      continue;
    }
    // Cuts the five characters of ".json", so change_x.json gives change_x. The ID is validated
    // before a file is read by it.
    const std::string id = e.name.substr(0, e.name.size() - 5);
    if (!ValidateEntityID(id, "change_") || e.type != S_IFREG) {
      return base::Errorf("%w: invalid story transaction intent path %s", ErrNotConform(), e.name);
    }
    base::Result<StoryTransactionIntent> intent = readStoryTransactionIntent(root, id);
    if (!intent.ok()) return intent.error();
    // Reads the ledger afresh for each intent, so a later intent is judged after the earlier ones
    // are settled.
    if (base::Error err = recoverStoryTransactionLocked(ctx, root, session, *intent)) return err;
  }
  // Temporary files alone (a writer killed before its rename) are removed
  // too, so that readers stop finding the package pending.
  return removeLeftoverTempFilesLocked(root);
}

void InstallStoryTransactionRecovery() {
  // The guard passes in a lock it already holds, and the session is built on that one for this
  // call only. Recovery refuses the call if the lock is not held exclusively.
  SetOrdinaryWriteRecovery([](const base::Context& ctx, const std::string& root, StoryLock& lock) {
    StoryReadSession session(lock);
    return recoverPendingStoryTransactionsLocked(ctx, root, &session);
  });
}

base::Error RecoverStoryPackage(const base::Context& ctx, const std::string& root) {
  base::Result<std::unique_ptr<StoryLock>> lock = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!lock.ok()) return lock.error();
  // Declared after the lock, so it is destroyed before the lock it refers to.
  StoryReadSession session(**lock);
  return recoverPendingStoryTransactionsLocked(ctx, root, &session);
}

bool storyIntentsWaiting(const std::string& root) {
  base::Result<std::vector<DirEntry>> entries = readDirSorted(base::filepath::Join({root, "history", "transactions"}));
  // A listing that fails for a reason other than absence answers true, since intents cannot be
  // ruled out. Names suffice for the answer; the recovery pass decides whether an intent is valid.
  if (!entries.ok()) return !base::Is(entries.error(), base::ErrNotExist());
  return std::any_of(entries->begin(), entries->end(), [](const DirEntry& e) { return e.name.ends_with(".json"); });
}

}  // namespace tolq
