// The lowest file layer of the story-package library: whole-file atomic
// replacement, the durability operations that flush files and directories
// to stable storage, the set of directories a story transaction flushes once
// at its end, and the revision text of a document's bytes.
//
// Every create, write, sync, mode change, close, rename, removal and
// directory open goes through base::Fs(), so tests can fail or stop any of
// them. atomicWrite passes these named steps (base::FileSystem::Step):
//   "atomicWrite.created"       the temporary file exists, nothing written
//   "atomicWrite.written"       all bytes written, not yet synced
//   "atomicWrite.beforeRename"  0644, synced and closed; target not replaced
//   "atomicWrite.afterRename"   target replaced; directory not yet synced
//
// Nothing here takes a lock: the free functions are safe from several threads
// (two atomicWrite calls on one target each use their own temporary file and
// the later rename wins); a StagedDirs is used by one thread at a time.
#ifndef TOLQPROTOCOL_STORE_ATOMIC_H_
#define TOLQPROTOCOL_STORE_ATOMIC_H_

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fsys.h"

namespace tolq {

// Replaces the whole content of the file at target with bytes, so that a
// reader sees the old bytes or the new ones, never a mixture: the bytes go
// into a temporary file ".tolq-tmp-<random number>" beside target, which is
// given mode 0644 (whatever the umask), synced (so the mode is as durable as
// the bytes), closed and renamed over target; then target's directory is
// synced. The directory must exist. Any
// failure before the rename leaves target untouched and removes the
// temporary file. An error after the rename (the directory cannot be opened
// or fails its sync) means the new content is already in place. A crash (or power
// loss) between the temporary file's creation and the rename leaves that
// temporary file beside target, target itself untouched; nothing here removes
// such leftovers, which are never story data (tempnames.h).
base::Error atomicWrite(const std::string& target, std::string_view bytes);

// Flushes an open file's data and metadata to stable storage when the
// durability switch is on; with it off, flushes nothing and returns no error.
base::Error syncFile(const base::File& file);

// Opens dir and syncs it with syncFile. A failure to open is returned ("tolq: cannot
// open <dir> to sync it: ..."), and a failed sync ("tolq: cannot sync
// <dir>: ...") unless it is EINVAL or ENOTSUP: a file system that refuses
// to sync directories does not fail the caller, one that fails to (EIO)
// does.
base::Error syncDir(const std::string& dir);

// Opens dir and syncs it with syncFile, returning the open failure (unwrapped) or the
// sync's failure. Unlike syncDir, a failed directory sync is reported.
base::Error stageDirectory(const std::string& dir);

// The most files a batch holds open for its syncs: a step with more syncs
// them in batches of this many, each one wait for the disk.
inline constexpr size_t kSyncBatch = 256;

// syncFile for each of files at once (base::FileSystem::SyncAll): one
// error per file, in order, empty for a file made durable; with the
// durability switch off nothing is flushed and no error returned.
std::vector<base::Error> syncFiles(std::span<const base::File> files);

// stageDirectory for each of dirs, their syncs at once
// (base::SyncDirectories): one error per directory, in order.
std::vector<base::Error> stageDirectories(std::span<const std::string> dirs);

// A set of directories awaiting one sync each, filled while a story
// transaction writes its files and drained once all of them are written.
class StagedDirs {
 public:
  // Records dir; a directory already recorded stays in the set once.
  void stage(std::string dir);

  // stageDirectory on each recorded directory, in ascending byte order and
  // in batches of kSyncBatch synced at once, removing each that succeeds.
  // Returns the first failure in that order, keeping the failed directory
  // and all later ones for a retry.
  base::Error sync();

  // The directories still awaiting their sync, in ascending byte order.
  const std::set<std::string>& paths() const { return paths_; }

  // Folders the step recording here has made or found to be folders (not
  // links), so that its later files under them need not check them again;
  // a step that removes a folder records no more files after it.
  bool checked(const std::string& dir) const { return checked_.count(dir) != 0; }
  void markChecked(std::string dir) { checked_.insert(std::move(dir)); }

 private:
  std::set<std::string> paths_;
  std::set<std::string> checked_;
};

// Closes (if still open) and removes a temporary file when it goes out of
// scope, unless disarmed (after the rename that consumed it). Clean-up
// errors are ignored: the caller already has the error that matters.
class TempFileCleanup {
 public:
  explicit TempFileCleanup(base::File& file) : file_(file) {}
  ~TempFileCleanup();
  TempFileCleanup(const TempFileCleanup&) = delete;
  TempFileCleanup& operator=(const TempFileCleanup&) = delete;
  void Disarm() { armed_ = false; }

 private:
  base::File& file_;
  bool armed_ = true;
};

// Records dir in *dirs; with no set (dirs is null), calls stageDirectory(dir)
// at once and returns its error.
base::Error stage(StagedDirs* dirs, const std::string& dir);

// The revision text of a document's bytes: "rev_" and the first 16 lowercase
// hexadecimal digits of their SHA-256 ("rev_e3b0c44298fc1c14" for no bytes).
std::string revisionOf(std::string_view bytes);

// Whether syncFile flushes: fixed at the first call for the
// whole run. On in every program build; only a build made with the CMake
// option ZARNU_TOLQ_DURABILITY_MARKER has it off unless TOLQ_FSYNC is "1".
bool durabilityEnabled();

// The rule behind durabilityEnabled: without the marker always on; with it,
// on only when tolq_fsync (the variable's value, null when unset) is
// exactly "1".
bool durabilityDecision(bool marker_build, const char* tolq_fsync);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_ATOMIC_H_
