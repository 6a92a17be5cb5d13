/*
 * Writes, restores and removes story files so that a crash leaves a target with its old or its new
 * content, not a mix. New bytes go to a temporary file in history/transactions, get their mode,
 * are synced and closed, and only then are renamed over the target, whose directory is synced or
 * staged for a later sync. Holder objects own the temporary file between these steps and remove it
 * when one fails. Recovery rebuilds files the same way from digest-checked blobs, with the
 * ledger's last change giving the committed snapshot. Leftover temporary files are found by name.
 */
#include "tolqprotocol/transaction/txn_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/path_fits.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/store/servedcache.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

base::Error writeStoryTransactionFile(const std::string& root, const std::string& target, std::string_view bytes,
                                      const FileSyncFunc& sync_file, const DirSyncFunc& sync_dir) {
  base::Result<StagedStoryTransactionFile> staged = stageStoryTransactionFile(root, bytes, sync_file);
  if (!staged.ok()) return staged.error();
  return publishStagedStoryTransactionFile(std::move(*staged), target, sync_dir);
}

StagedStoryTransactionFile::StagedStoryTransactionFile(StagedStoryTransactionFile&& other) noexcept
    : temp_path_(std::move(other.temp_path_)) {
  // A moved-from std::string has an unspecified value, so the path is cleared explicitly;
  // otherwise both objects could try to remove the same file.
  other.temp_path_.clear();
}

StagedStoryTransactionFile& StagedStoryTransactionFile::operator=(StagedStoryTransactionFile&& other) noexcept {
  // Assigning over a holder gives up the file it owned, so that file is removed first. Without the
  // self check, a self-move would delete the file still in use.
  if (this != &other) {
    if (!temp_path_.empty()) (void)base::Fs().Remove(temp_path_);
    temp_path_ = std::move(other.temp_path_);
    other.temp_path_.clear();
  }
  return *this;
}

StagedStoryTransactionFile::~StagedStoryTransactionFile() {
  // Clean-up errors are ignored: the caller already has the error that
  // matters, and every reader skips the library's temporary names.
  if (!temp_path_.empty()) (void)base::Fs().Remove(temp_path_);
}

namespace {

// The staging's create step.
base::Result<base::File> createStoryTransactionTemp(const std::string& root) {
  // Temporary files are made here rather than beside their targets, so a clean-up after a crash
  // finds them in one folder by their prefix. The later rename needs this folder and the target to
  // be on one file system.
  const std::string tmp_dir = base::filepath::Join({root, "history", "transactions"});
  base::Result<base::File> created = base::Fs().CreateTemp(tmp_dir, kStoryTxnTempPrefix);
  if (!created.ok()) return base::Errorf("tolq: create transaction temp file: %w", created.error());
  return created;
}

}  // namespace

AheadStoryTransactionTemp::AheadStoryTransactionTemp(AheadStoryTransactionTemp&& other) noexcept
    : file_(other.take()) {}

AheadStoryTransactionTemp& AheadStoryTransactionTemp::operator=(AheadStoryTransactionTemp&& other) noexcept {
  if (this != &other) {
    drop();
    file_ = other.take();
  }
  return *this;
}

AheadStoryTransactionTemp::~AheadStoryTransactionTemp() { drop(); }

// A failed create is not reported here. The result stays empty, and writeStoryTransactionTemp then
// makes its own file and returns the error if that fails too.
AheadStoryTransactionTemp AheadStoryTransactionTemp::Make(const std::string& root) {
  AheadStoryTransactionTemp out;
  base::Result<base::File> created = createStoryTransactionTemp(root);
  if (created.ok()) out.file_ = std::move(*created);
  return out;
}

base::File AheadStoryTransactionTemp::take() {
  base::File out = std::move(file_);
  // Resetting file_ makes a second take() give an empty file and keeps drop() away from a file
  // that now belongs to the caller.
  file_ = base::File();
  return out;
}

void AheadStoryTransactionTemp::drop() {
  if (!file_.is_open()) return;
  // As for a failed staging: the errors are ignored, and every reader skips
  // the library's temporary names.
  { TempFileCleanup remove(file_); }
  file_ = base::File();
}

namespace {

// The staging up to its sync: created (or taken from ahead, which is left
// empty), written and given its mode; left open. A failure removes the file.
base::Result<base::File> writeStoryTransactionTemp(const std::string& root, std::string_view bytes,
                                                   AheadStoryTransactionTemp& ahead) {
  base::File tmp = ahead.take();
  if (!tmp.is_open()) {
    base::Result<base::File> created = createStoryTransactionTemp(root);
    if (!created.ok()) return created.error();
    tmp = std::move(*created);
  }
  TempFileCleanup guard(tmp);
  if (base::Error err = base::Fs().WriteAll(tmp, bytes)) {
    return base::Errorf("tolq: write transaction temp file: %w", err);
  }
  // The mode before the sync, which makes it durable with the bytes.
  if (base::Error err = base::Fs().Chmod(tmp, 0644)) return base::Errorf("tolq: set transaction file mode: %w", err);
  guard.Disarm();
  return tmp;
}

// The staging after its sync (synced is the sync's error): closed, or
// removed on a failure.
base::Result<StagedStoryTransactionFile> closeStoryTransactionTemp(base::File tmp, const base::Error& synced) {
  TempFileCleanup guard(tmp);
  // The sync's result comes in as a value so that a single file and a batch can share these steps.
  // A file whose sync failed is removed, not published, as its bytes may not be on disk.
  if (synced) return base::Errorf("tolq: sync transaction temp file: %w", synced);
  if (base::Error err = base::Fs().Close(tmp)) return base::Errorf("tolq: close transaction temp file: %w", err);
  guard.Disarm();
  return StagedStoryTransactionFile(tmp.path);
}

}  // namespace

base::Result<StagedStoryTransactionFile> stageStoryTransactionFile(const std::string& root, std::string_view bytes,
                                                                   const FileSyncFunc& sync_file,
                                                                   AheadStoryTransactionTemp ahead) {
  base::Result<base::File> tmp = writeStoryTransactionTemp(root, bytes, ahead);
  if (!tmp.ok()) return tmp.error();
  base::Error synced = sync_file(*tmp);
  return closeStoryTransactionTemp(std::move(*tmp), synced);
}

// Once the rename has succeeded the target holds the new bytes, even if the directory sync then
// fails and an error is returned. If the rename itself fails, staged still owns the temporary file
// and its destructor removes it, leaving the target as it was.
base::Error publishStagedStoryTransactionFile(StagedStoryTransactionFile staged, const std::string& target,
                                              const DirSyncFunc& sync_dir) {
  base::Fs().Step("storyTxnWrite.beforeRename");
  if (base::Error err = base::Fs().Rename(staged.temp_path(), target)) {
    return base::Errorf("tolq: publish transaction file: %w", err);
  }
  staged.disarm();
  base::Fs().Step("storyTxnWrite.afterRename");
  // The new name is durable only once the target's directory is synced. sync_dir may instead
  // record the directory for a later sync, as the restore functions do when given a StagedDirs.
  if (base::Error err = sync_dir(base::filepath::Dir(target))) {
    return base::Errorf("tolq: sync transaction file directory: %w", err);
  }
  return base::Error();
}

base::Error stageStoryDirectory(const std::string& dir) {
  if (base::Error err = stageDirectory(dir)) return base::Errorf("tolq: sync story-data directory: %w", err);
  return base::Error();
}

namespace {

// One folder of ensureStoryFileParent, dir inside parent. A folder that is
// there already is checked alone; one that is missing (or cannot be
// checked) is made, then checked, so that its errors are those of making
// it, and its parent is staged or synced.
base::Error ensureStoryFolder(const std::string& parent, const std::string& dir, StagedDirs* staged) {
  // Links are not followed, so a symbolic link to a directory fails the type check below and no
  // story file is written through it.
  base::Result<FileInfo> there = statNoFollow(dir);
  if (!there.ok()) {
    base::Error made = base::Fs().Mkdir(dir, 0755);
    // The folder may have appeared since the first check, so an existing one is no error; the
    // second look decides whether it is a directory.
    if (made && !base::Is(made, base::ErrExist())) return base::Errorf("tolq: create story-data directory: %w", made);
    there = statNoFollow(dir);
    if (!there.ok()) return base::Errorf("tolq: inspect story-data directory: %w", there.error());
    // Only a folder made by this call adds an entry to parent, so only then does parent need a
    // sync.
    if ((there->mode & S_IFMT) == S_IFDIR && !made) {
      if (staged != nullptr) {
        staged->stage(parent);
      } else if (base::Error err = stageStoryDirectory(parent)) {
        return err;
      }
    }
  }
  if ((there->mode & S_IFMT) != S_IFDIR) {
    return base::Errorf("%w: story-data parent is not a directory", ErrNotConform());
  }
  if (staged != nullptr) staged->markChecked(dir);
  return base::Error();
}

}  // namespace

// Folders are handled from the top, since each must exist before the next can be made. For
// story/scene/a/scene.json the steps are root/story, root/story/scene and root/story/scene/a. No
// slash follows the last part, so slash becomes the length, start passes it and the loop ends. A
// file directly in root needs no folder, and root itself is not checked.
base::Error ensureStoryFileParent(const std::string& root, std::string_view rel, StagedDirs* staged) {
  const std::string dir_part = base::filepath::Dir(rel);
  if (dir_part.empty() || dir_part == ".") return base::Error();
  std::string parent = root;
  size_t start = 0;
  while (start <= dir_part.size()) {
    size_t slash = dir_part.find('/', start);
    if (slash == std::string::npos) slash = dir_part.size();
    std::string current = base::filepath::Join({parent, dir_part.substr(start, slash - start)});
    if (staged == nullptr || !staged->checked(current)) {
      if (base::Error err = ensureStoryFolder(parent, current, staged)) return err;
    }
    parent = std::move(current);
    start = slash + 1;
  }
  return base::Error();
}

namespace {

// The blob of entry, read and checked for rel.
base::Result<std::string> checkedStoryBlob(const std::string& root, std::string_view rel,
                                           const StorySnapshotFile& entry) {
  base::Result<std::string> bytes = readHistoryObject(root, HistoryObjectKind::kBlob, entry.digest);
  if (!bytes.ok()) return bytes.error();
  // Size and digest must both match the entry, so a damaged blob is refused before its target is
  // touched.
  if (static_cast<int64_t>(bytes->size()) != entry.size || snapshotDigest(*bytes) != entry.digest) {
    return base::Errorf("%w: story snapshot blob for %s changed", ErrNotConform(), rel);
  }
  return bytes;
}

// The bytes of staged file i: its own bytes, or the blob read into hold.
using StagedBytesFunc = std::function<base::Result<std::string_view>(size_t i, std::string& hold)>;

// The staging of n files in batches of batch files, each batch written and
// then synced at once; the first file takes ahead's file.
std::vector<StagedStoryFile> stageInBatches(const std::string& root, size_t n, const StagedBytesFunc& bytes_of,
                                            AheadStoryTransactionTemp ahead, size_t batch) {
  // out[i] belongs to file i, whether it ends with a staged file, a blob error or a staging error.
  // One file's failure does not stop the others.
  std::vector<StagedStoryFile> out(n);
  // One buffer serves the whole run, so a view into it is good only until the next bytes_of call;
  // it is written out before that.
  std::string hold;
  // With n = 5 and a batch of 2 the rounds cover files 0 and 1, then 2 and 3, then 4. At most
  // batch files are open at once. batch must not be zero, or first would never advance.
  for (size_t first = 0; first < n; first += batch) {
    const size_t count = std::min(batch, n - first);
    std::vector<base::File> open;
    // Maps a position in open to its file. If file 1 of files 0 to 2 fails, open has two entries
    // and at is {0, 2}, so synced[1] is the result for file 2.
    std::vector<size_t> at;
    for (size_t i = first; i < first + count; ++i) {
      base::Result<std::string_view> bytes = bytes_of(i, hold);
      if (!bytes.ok()) {
        out[i].blob_err = bytes.error();
        continue;
      }
      // The first file takes the one made ahead; the later ones find none
      // left and make their own.
      base::Result<base::File> tmp = writeStoryTransactionTemp(root, *bytes, ahead);
      if (!tmp.ok()) {
        out[i].staging_err = tmp.error();
        continue;
      }
      open.push_back(std::move(*tmp));
      at.push_back(i);
    }
    std::vector<base::Error> synced = syncFiles(open);
    for (size_t k = 0; k < open.size(); ++k) {
      base::Result<StagedStoryTransactionFile> file = closeStoryTransactionTemp(std::move(open[k]), synced[k]);
      if (file.ok()) {
        out[at[k]].file = std::move(*file);
      } else {
        out[at[k]].staging_err = file.error();
      }
    }
  }
  return out;
}

}  // namespace

std::vector<StagedStoryFile> stageStoryFilesFromSnapshot(const std::string& root,
                                                         std::span<const StoryFileToStage> files,
                                                         AheadStoryTransactionTemp ahead) {
  return stageInBatches(
      root, files.size(),
      [&](size_t i, std::string& hold) -> base::Result<std::string_view> {
        base::Result<std::string> bytes = checkedStoryBlob(root, files[i].rel, *files[i].entry);
        if (!bytes.ok()) return bytes.error();
        hold = std::move(*bytes);
        return std::string_view(hold);
      },
      std::move(ahead), kSyncBatch);
}

// The views must stay valid until the call returns. A batch of 0 is raised to 1, and blob_err
// stays unset because no blob is read.
std::vector<StagedStoryFile> stageStoryFilesFromBytes(const std::string& root, std::span<const std::string_view> bytes,
                                                      size_t batch) {
  return stageInBatches(
      root, bytes.size(), [&](size_t i, std::string&) -> base::Result<std::string_view> { return bytes[i]; },
      AheadStoryTransactionTemp(), std::max<size_t>(1, batch));
}

StagedStoryFile stageStoryFileFromSnapshot(const std::string& root, std::string_view rel,
                                           const StorySnapshotFile& entry, AheadStoryTransactionTemp ahead) {
  StagedStoryFile out;
  base::Result<std::string> bytes = checkedStoryBlob(root, rel, entry);
  if (!bytes.ok()) {
    out.blob_err = bytes.error();
    return out;
  }
  base::Result<StagedStoryTransactionFile> file = stageStoryTransactionFile(root, *bytes, syncFile, std::move(ahead));
  if (file.ok()) {
    out.file = std::move(*file);
  } else {
    out.staging_err = file.error();
  }
  return out;
}

// Errors surface in the order blob, parent folders, staging, the same as when
// restoreStoryFileFromSnapshot does the work in one go. An early return destroys file, which
// removes a temporary file it still holds.
base::Error restoreStagedStoryFile(const std::string& root, std::string_view rel, StagedStoryFile file,
                                   StagedDirs* staged) {
  if (file.blob_err) return file.blob_err;
  if (base::Error err = ensureStoryFileParent(root, rel, staged)) return err;
  if (file.staging_err) return file.staging_err;
  return publishStagedStoryTransactionFile(std::move(file.file), base::filepath::Join({root, std::string(rel)}),
                                           [staged](const std::string& d) { return stage(staged, d); });
}

base::Error restoreStoryFileFromSnapshot(const std::string& root, std::string_view rel,
                                         const std::optional<StorySnapshotFile>& entry, StagedDirs* staged) {
  const std::string target = base::filepath::Join({root, std::string(rel)});
  const std::string dir = base::filepath::Dir(target);
  // With an entry the file is rebuilt from its blob; without one the file should not exist and is
  // removed. The blob is checked before folders are made, so a bad blob leaves the tree unchanged.
  if (entry) {
    base::Result<std::string> bytes = checkedStoryBlob(root, rel, *entry);
    if (!bytes.ok()) return bytes.error();
    if (base::Error err = ensureStoryFileParent(root, rel, staged)) return err;
    return writeStoryTransactionFile(root, target, *bytes, syncFile,
                                     [staged](const std::string& d) { return stage(staged, d); });
  }
  // A name too long to be held is absent already.
  base::Error removed = base::Fs().Remove(target);
  if (removed && !base::NamesNoFile(removed)) {
    return base::Errorf("tolq: remove interrupted story file %s: %w", rel, removed);
  }
  if (staged != nullptr) {
    // A missing directory has nothing to sync; the file was absent anyway.
    if (!packageFileMissing(root, base::filepath::Dir(rel))) staged->stage(dir);
    return base::Error();
  }
  // Without the directory there is nothing to sync. Otherwise it is synced even when the file was
  // already gone, so a removal by an interrupted earlier run becomes durable too.
  if (packageFileMissing(root, base::filepath::Dir(rel))) return base::Error();
  return stageStoryDirectory(dir);
}

base::Result<std::optional<Ledger>> readRecoveryLedger(const std::string& root) {
  const std::string path = base::filepath::Join({root, "story", "ledger.json"});
  base::Result<FileInfo> st = statNoFollow(path);
  if (!st.ok()) {
    // Only a ledger that does not exist counts as none, as after an interrupted first import.
    // Other failures are errors, so recovery does not take an unreadable ledger for an absent one.
    if (base::Is(st.error(), base::ErrNotExist())) return std::optional<Ledger>();
    return base::Errorf("tolq: inspect story ledger for recovery: %w", st.error());
  }
  if ((st->mode & S_IFMT) != S_IFREG) return base::Errorf("%w: story ledger is not a regular file", ErrNotConform());
  base::Result<std::string> bytes = readSnapshotRegularFile(root, "story/ledger.json");
  if (!bytes.ok()) return bytes.error();
  Ledger ledger;
  if (base::Error err = jsonx::Unmarshal(*bytes, &ledger)) {
    return base::Errorf("%w: decode story ledger for recovery: %v", ErrNotConform(), err);
  }
  if (ledger.schema_version != kLedgerSchemaVersion) {
    return base::Errorf("%w: story transaction needs a v3 ledger", ErrNotConform());
  }
  if (base::Error err = ledger.Validate()) return err;
  return std::optional<Ledger>(std::move(ledger));
}

base::Result<LedgerSnapshotReference> recoveryLedgerHead(const std::string& root) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  // An empty reference stands for a package with nothing committed.
  if (!*ledger || (*ledger)->changes.empty()) return LedgerSnapshotReference{};
  return (*ledger)->changes.back().snapshot;
}

// The intent is removed only after the first sync has succeeded; if that fails, the intent stays
// for another attempt. The second sync makes the removal durable. An intent that is already gone
// is an error here.
base::Error removeStoryTransactionIntent(const std::string& root, std::string_view change_id) {
  base::Result<std::string> path = storyTransactionIntentPath(root, change_id);
  if (!path.ok()) return path.error();
  if (base::Error err = syncTransactionIntentDirectory(root)) return err;
  countStoryCost(StoryCost::kIntentRemoval, *path);
  if (base::Error err = base::Fs().Remove(*path)) return base::Errorf("tolq: remove resolved story intent: %w", err);
  return syncTransactionIntentDirectory(base::filepath::Dir(*path));
}

namespace {

// Removes the regular files below dir (links not followed) whose names
// temporary accepts.
base::Error removeTempsBelow(const std::string& dir, bool (*temporary)(std::string_view name)) {
  base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) {
      return base::Error();
    }
    return base::Errorf("tolq: list story data for leftover temporary files: %w", entries.error());
  }
  for (const DirEntry& e : *entries) {
    const std::string path = base::filepath::Join({dir, e.name});
    if (e.type == S_IFDIR) {
      if (base::Error err = removeTempsBelow(path, temporary)) return err;
      continue;
    }
    if (e.type != S_IFREG || !temporary(e.name)) continue;
    base::Error err = base::Fs().Remove(path);
    // A file that vanished after the listing needs no removal. Another failure ends the whole walk
    // and leaves the remaining files for a later run.
    if (err && !base::Is(err, base::ErrNotExist())) {
      return base::Errorf("tolq: remove leftover temporary file %s: %w", path, err);
    }
  }
  return base::Error();
}

// The temporary files that only a holder of the exclusive lock writes in
// history/: those of the immutable history files and, in
// history/transactions, those of the transaction writer.
bool lockedHistoryTempName(std::string_view name) {
  return name.starts_with(kSnapshotTempPrefix) || name.starts_with(kStoryTxnTempPrefix);
}

bool anyLibraryTempName(std::string_view name) { return isLibraryTempName(name); }

}  // namespace

// The caller must hold the exclusive lock, as nothing here takes it: without it, this could delete
// a file that another writer has staged but not yet renamed.
base::Error removeLeftoverHistoryTempFilesLocked(const std::string& root) {
  const std::string history = base::filepath::Join({root, "history"});
  base::Result<FileInfo> st = statNoFollow(history);
  if (!st.ok() || (st->mode & S_IFMT) != S_IFDIR) return base::Error();
  return removeTempsBelow(history, lockedHistoryTempName);
}

base::Error removeLeftoverTempFilesLocked(const std::string& root) {
  // An absent top folder is skipped, but a failed removal returns at once, so history/ is cleaned
  // last and only if the rest succeeded.
  for (const char* top : {"story", "graph", "assets"}) {
    base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root, top}));
    if (!st.ok() || (st->mode & S_IFMT) != S_IFDIR) continue;
    if (base::Error err = removeTempsBelow(base::filepath::Join({root, top}), anyLibraryTempName)) return err;
  }
  return removeLeftoverHistoryTempFilesLocked(root);
}

}  // namespace tolq
