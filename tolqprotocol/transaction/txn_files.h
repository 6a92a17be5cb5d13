// The durable file steps of story transactions and their recovery:
// restoring one served file from its snapshot blob (or removing it), making
// a served file's parent directories, the transaction file write that
// replaces a served file, an intent or the ledger whole, reading the ledger
// for recovery, and removing a resolved intent. Every write is whole-file
// and atomic, so recovery only ever meets old or new files. Each step runs
// on the thread that holds the story-transaction lock exclusively; every
// durable call passes base::Fs().
//
// The transaction writer's temporary files are named ".tolq-story-txn-<n>"
// (tempnames.h) and lie in history/transactions; the named steps it passes:
//   "storyTxnWrite.beforeRename"  0644, synced and closed; target untouched
//   "storyTxnWrite.afterRename"   target replaced; directory not yet synced
#ifndef TOLQPROTOCOL_TRANSACTION_TXN_FILES_H_
#define TOLQPROTOCOL_TRANSACTION_TXN_FILES_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fsys.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

class StagedDirs;

// How a write makes its file durable (syncFile, stageSync, ...).
using FileSyncFunc = std::function<base::Error(const base::File&)>;
// How a write makes its directory entry durable (a sync, or adding the
// directory to a staged set).
using DirSyncFunc = std::function<base::Error(const std::string& dir)>;

// Writes bytes to target (absolute, inside root) through a temporary file in
// root/history/transactions, which must exist: create ("tolq: create
// transaction temp file: %w"), write ("tolq: write transaction temp file:
// %w"), sync with sync_file ("tolq: sync transaction temp file: %w"), mode
// 0644 ("tolq: set transaction file mode: %w"), close ("tolq: close
// transaction temp file: %w"), rename onto target ("tolq: publish
// transaction file: %w"), then sync_dir of target's directory ("tolq: sync
// transaction file directory: %w"). The temporary name is removed on every
// failure before the rename.
base::Error writeStoryTransactionFile(const std::string& root, const std::string& target, std::string_view bytes,
                                      const FileSyncFunc& sync_file, const DirSyncFunc& sync_dir);

// The bytes of a transaction file written, synced, given their mode and
// closed under a temporary name in root/history/transactions, not yet
// renamed onto their target: writeStoryTransactionFile in two parts, so
// that the bytes can be made durable while the caller does other work. The
// temporary name is removed when the object goes unpublished. Movable only.
class StagedStoryTransactionFile {
 public:
  StagedStoryTransactionFile() = default;
  explicit StagedStoryTransactionFile(std::string temp_path) : temp_path_(std::move(temp_path)) {}
  StagedStoryTransactionFile(StagedStoryTransactionFile&& other) noexcept;
  StagedStoryTransactionFile& operator=(StagedStoryTransactionFile&& other) noexcept;
  StagedStoryTransactionFile(const StagedStoryTransactionFile&) = delete;
  StagedStoryTransactionFile& operator=(const StagedStoryTransactionFile&) = delete;
  ~StagedStoryTransactionFile();

  // The temporary name; empty once published or removed.
  const std::string& temp_path() const { return temp_path_; }
  // The temporary name is consumed: nothing is removed when the object goes.
  void disarm() { temp_path_.clear(); }

 private:
  std::string temp_path_;
};

// A temporary file made ahead in root/history/transactions, open for
// writing, for a later staging: making a file there can take a while (the
// file system has to find it an inode), so a commit makes the ones it will
// stage while it checks the served files. The file is closed and removed
// unless taken. Movable only.
class AheadStoryTransactionTemp {
 public:
  AheadStoryTransactionTemp() = default;
  AheadStoryTransactionTemp(AheadStoryTransactionTemp&& other) noexcept;
  AheadStoryTransactionTemp& operator=(AheadStoryTransactionTemp&& other) noexcept;
  AheadStoryTransactionTemp(const AheadStoryTransactionTemp&) = delete;
  AheadStoryTransactionTemp& operator=(const AheadStoryTransactionTemp&) = delete;
  ~AheadStoryTransactionTemp();

  // Makes the file with the staging's create step; holds none when that
  // fails, and the staging then makes its own and meets the error itself.
  static AheadStoryTransactionTemp Make(const std::string& root);

  // The file, handed over once; a file that is not open when none is held.
  base::File take();

 private:
  void drop();

  base::File file_;  // not open when none is held
};

// The first part of writeStoryTransactionFile: create, write, sync_file,
// mode and close, with the same texts; into ahead's file when it holds one,
// the create step done already.
base::Result<StagedStoryTransactionFile> stageStoryTransactionFile(
    const std::string& root, std::string_view bytes, const FileSyncFunc& sync_file,
    AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp());

// The rest: renames the staged file onto target ("tolq: publish transaction
// file: %w", its temporary name removed then) and syncs target's directory
// with sync_dir ("tolq: sync transaction file directory: %w").
base::Error publishStagedStoryTransactionFile(StagedStoryTransactionFile staged, const std::string& target,
                                              const DirSyncFunc& sync_dir);

// stageDirectory(dir), failing with "tolq: sync story-data directory: %w".
base::Error stageStoryDirectory(const std::string& dir);

// Creates the missing directories of rel's directory part from root, mode
// 0755 ("tolq: create story-data directory: %w"), checking each without
// following links ("tolq: inspect story-data directory: %w"; anything but a
// directory: "%w: story-data parent is not a directory") and syncing the
// parent of each created one at once, or, given staged, adding it to
// *staged for the sync that follows the step's renames; given staged, a
// folder it made or checked for an earlier file of the step is not
// checked again.
base::Error ensureStoryFileParent(const std::string& root, std::string_view rel, StagedDirs* staged = nullptr);

// Makes the served file rel equal entry: with an entry, the blob is read
// from the history, checked against the entry ("%w: story snapshot blob for
// %s changed"; nothing written then) and written with
// writeStoryTransactionFile, its file synced with syncFile and its
// directory staged in *staged (or synced at once without a set); without an
// entry the file is removed ("tolq: remove interrupted story file %s: %w"
// unless already absent) and its directory staged or synced ("tolq: sync
// story-data directory: %w"). The directory stays, empty or not: a
// publication removes the folders it empties once its files are done.
base::Error restoreStoryFileFromSnapshot(const std::string& root, std::string_view rel,
                                         const std::optional<StorySnapshotFile>& entry, StagedDirs* staged);

// The blob of a served file read, checked and staged under a temporary
// name ahead of its restore: blob_err is the read's or the check's error,
// staging_err the staging's (nothing is staged after either).
struct StagedStoryFile {
  base::Error blob_err;
  base::Error staging_err;
  StagedStoryTransactionFile file;
};

// The first part of restoreStoryFileFromSnapshot for a path with an entry:
// the blob read and checked as there, then stageStoryTransactionFile with
// syncFile (into ahead's file when it holds one).
StagedStoryFile stageStoryFileFromSnapshot(const std::string& root, std::string_view rel,
                                           const StorySnapshotFile& entry,
                                           AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp());

// One file of stageStoryFilesFromSnapshot: a served path and its goal entry.
struct StoryFileToStage {
  std::string_view rel;
  const StorySnapshotFile* entry;
};

// stageStoryFileFromSnapshot for each file, one result each, in order: the
// files' syncs in batches (syncFiles, at most kSyncBatch open at once), so
// that a publication waits for the disk once a batch. The first file takes
// ahead's file when it holds one.
std::vector<StagedStoryFile> stageStoryFilesFromSnapshot(const std::string& root,
                                                         std::span<const StoryFileToStage> files,
                                                         AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp());

// The staging of stageStoryFilesFromSnapshot for bytes already at hand (a
// commit's proposed files, which its capture digested): no blob is read or
// checked, so no result has a blob_err. One result each, in order; the
// syncs in batches of batch files (at most that many open at once).
std::vector<StagedStoryFile> stageStoryFilesFromBytes(const std::string& root, std::span<const std::string_view> bytes,
                                                      size_t batch = kSyncBatch);

// restoreStoryFileFromSnapshot for a path with an entry whose blob was
// staged for it: the blob's error, else the parent directories, the
// staging's error, else the rename and the directory staged in *staged
// (synced at once without a set), with the same texts.
base::Error restoreStagedStoryFile(const std::string& root, std::string_view rel, StagedStoryFile file,
                                   StagedDirs* staged);

// The committed ledger as recovery reads it: none (and no error) when
// story/ledger.json is absent; "tolq: inspect story ledger for recovery:
// %w", "%w: story ledger is not a regular file", the regular-file reader's
// errors, "%w: decode story ledger for recovery: %v", "%w: story
// transaction needs a v3 ledger" and Validate's error otherwise.
base::Result<std::optional<Ledger>> readRecoveryLedger(const std::string& root);

// The reference of the snapshot the last change of readRecoveryLedger's
// ledger names; an empty one when there is no ledger or no change.
// Errors: readRecoveryLedger's.
base::Result<LedgerSnapshotReference> recoveryLedgerHead(const std::string& root);

// Removes the resolved intent of change_id: syncs the package root, counts
// an intent removal, removes the file ("tolq: remove resolved story intent:
// %w", an absent file included) and syncs history/transactions.
base::Error removeStoryTransactionIntent(const std::string& root, std::string_view change_id);

// Removes the library's temporary files left by killed writers below
// story/, graph/ and assets/, and those of removeLeftoverHistoryTempFilesLocked.
// Only for a holder of the exclusive story-transaction lock, under which no
// writer of those files is alive. Errors: "tolq: remove leftover temporary
// file %s: %w" and the listing's.
base::Error removeLeftoverTempFilesLocked(const std::string& root);

// Removes, below history/ (links not followed), the temporary files that
// only a holder of the exclusive story-transaction lock writes: those of the
// immutable history files (".tolq-snapshot-", in history/transactions, and
// beside blobs, snapshot manifests and delta records where earlier
// releases made them) and those of the transaction writer
// (".tolq-story-txn-", in history/transactions). It walks the whole of
// history/: recovery calls it, which runs only when something waits in
// history/transactions, as a killed writer's temporary file does. The same
// errors as removeLeftoverTempFilesLocked.
base::Error removeLeftoverHistoryTempFilesLocked(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_TXN_FILES_H_
