/*
 * Replaces files by way of a temporary file and a rename, and flushes files and directories either
 * at once or gathered in a StagedDirs that is drained later. Every flush depends on one
 * process-wide switch, but directories are opened even when it is off, so a missing one is still
 * an error.
 */
#include "tolqprotocol/store/atomic.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/filepath.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

#ifdef ZARNU_TOLQ_DURABILITY_MARKER
// Only this constant differs between the two builds; durabilityDecision takes it as an argument
// and so can be called for either case.
constexpr bool kMarkerBuild = true;
#else
constexpr bool kMarkerBuild = false;
#endif

constexpr std::string_view kTempPrefix = kAtomicTempPrefix;

// O_DIRECTORY makes the open fail when dir names something other than a directory.
base::Result<base::File> OpenDir(const std::string& dir) { return base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0); }

}  // namespace

// Works through a reference to the caller's File, so it sees whether that was closed in the
// meantime. The File must outlive this object.
TempFileCleanup::~TempFileCleanup() {
  if (!armed_) return;
  if (file_.is_open()) (void)base::Fs().Close(file_);
  (void)base::Fs().Remove(file_.path);
}

base::Error atomicWrite(const std::string& target, std::string_view bytes) {
  const std::string dir = base::filepath::Dir(target);
  base::Result<base::File> created = base::Fs().CreateTemp(dir, kTempPrefix);
  if (!created.ok()) {
    return base::Errorf("tolq: cannot create a temporary file beside %s: %w", target, created.error());
  }
  base::File tmp = std::move(*created);
  // Declared after tmp and so destroyed before it. From here until Disarm, each early return
  // removes the temporary file.
  TempFileCleanup cleanup(tmp);
  base::Fs().Step("atomicWrite.created");

  if (base::Error err = base::Fs().WriteAll(tmp, bytes)) {
    return base::Errorf("tolq: cannot write %s: %w", tmp.path, err);
  }
  base::Fs().Step("atomicWrite.written");
  // The mode goes before the sync, which makes it durable with the bytes.
  if (base::Error err = base::Fs().Chmod(tmp, 0644)) {
    return base::Errorf("tolq: cannot set the mode of %s: %w", tmp.path, err);
  }
  if (base::Error err = syncFile(tmp)) {
    return base::Errorf("tolq: cannot sync %s: %w", tmp.path, err);
  }
  // A file system may report a failed write only at close, so this error must stop the rename.
  if (base::Error err = base::Fs().Close(tmp)) {
    return base::Errorf("tolq: cannot close %s: %w", tmp.path, err);
  }
  base::Fs().Step("atomicWrite.beforeRename");
  if (base::Error err = base::Fs().Rename(tmp.path, target)) {
    return base::Errorf("tolq: cannot rename %s over %s: %w", tmp.path, target, err);
  }
  // The temporary name is gone after the rename, so the destructor must not try to remove it.
  cleanup.Disarm();
  base::Fs().Step("atomicWrite.afterRename");
  return syncDir(dir);
}

base::Error syncFile(const base::File& file) {
  if (!durabilityEnabled()) return base::Error();
  return base::Fs().Sync(file);
}

base::Error syncDir(const std::string& dir) {
  base::Result<base::File> opened = OpenDir(dir);
  if (!opened.ok()) {
    return base::Errorf("tolq: cannot open %s to sync it: %w", dir, opened.error());
  }
  base::File f = std::move(*opened);
  base::Error err = syncFile(f);
  (void)base::Fs().Close(f);
  // A file system that cannot sync directories says so with EINVAL or
  // ENOTSUP, and does not fail the write; any other failure (EIO) means the
  // rename may not survive a power loss.
  const int code = base::SysErrorCode(err);
  if (!err || code == EINVAL || code == ENOTSUP) return base::Error();
  return base::Errorf("tolq: cannot sync %s: %w", dir, err);
}

base::Error stageDirectory(const std::string& dir) {
  base::Result<base::File> opened = OpenDir(dir);
  if (!opened.ok()) return opened.error();
  base::File f = std::move(*opened);
  base::Error err = syncFile(f);
  (void)base::Fs().Close(f);
  return err;
}

// With the switch off, the result still holds one empty error per file, so callers can index it by
// position.
std::vector<base::Error> syncFiles(std::span<const base::File> files) {
  if (!durabilityEnabled()) return std::vector<base::Error>(files.size());
  return base::Fs().SyncAll(files);
}

std::vector<base::Error> stageDirectories(std::span<const std::string> dirs) {
  if (!durabilityEnabled()) {
    // The opens still run, as stageDirectory's do: a missing directory is
    // an error whether or not anything is flushed.
    std::vector<base::Error> errs(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) errs[i] = stageDirectory(dirs[i]);
    return errs;
  }
  return base::SyncDirectories(base::Fs(), dirs);
}

void StagedDirs::stage(std::string dir) { paths_.insert(std::move(dir)); }

base::Error StagedDirs::sync() {
  // 600 directories go in rounds of 256, 256 and 88. The batch holds copies because paths_ is
  // erased from while the results are read. If the second of a, b and c fails, a is erased and b's
  // error returned; b and c stay, and c is flushed again on a retry even if its sync succeeded. A
  // round either erases its whole batch or returns, so the loop ends.
  while (!paths_.empty()) {
    std::vector<std::string> batch;
    for (auto it = paths_.begin(); it != paths_.end() && batch.size() < kSyncBatch; ++it) batch.push_back(*it);
    std::vector<base::Error> errs = stageDirectories(batch);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (errs[i]) return errs[i];
      paths_.erase(batch[i]);
    }
  }
  return base::Error();
}

// With a set, nothing is opened yet: a missing directory shows up only in StagedDirs::sync.
base::Error stage(StagedDirs* dirs, const std::string& dir) {
  if (dirs == nullptr) return stageDirectory(dir);
  dirs->stage(dir);
  return base::Error();
}

// Keeps 64 bits of the digest, which makes the text always 20 characters long.
std::string revisionOf(std::string_view bytes) { return "rev_" + base::Sha256Hex(bytes).substr(0, 16); }

// In a marker build, values such as "true" or "01" leave flushing off.
bool durabilityDecision(bool marker_build, const char* tolq_fsync) {
  if (!marker_build) return true;
  return tolq_fsync != nullptr && std::strcmp(tolq_fsync, "1") == 0;
}

bool durabilityEnabled() {
  // A function-local static is initialized once, even with several threads calling, so later
  // changes to the environment have no effect.
  static const bool enabled = durabilityDecision(kMarkerBuild, std::getenv("TOLQ_FSYNC"));
  return enabled;
}

namespace {
// Fixes the switch while the program starts, before any code can change the
// environment.
[[maybe_unused]] const bool kDurabilityAtStart = durabilityEnabled();
}  // namespace

}  // namespace tolq
