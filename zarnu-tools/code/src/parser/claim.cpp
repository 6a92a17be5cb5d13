#include "zarnu-tools/code/src/parser/claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/filepath.h"
#include "base/format.h"
#include "base/path_walk.h"
#include "base/syserror.h"

namespace tools::parser {

ImportClaim::ImportClaim(std::string path, base::File file, std::string folder, bool made_folder,
                         bool found_left_behind, std::optional<tolq::ImportClaimRecord> left_record)
    : path_(std::move(path)),
      file_(std::move(file)),
      folder_(std::move(folder)),
      made_folder_(made_folder),
      found_left_behind_(found_left_behind),
      left_record_(std::move(left_record)) {}

ImportClaim::~ImportClaim() { Release(); }

void ImportClaim::Release() {
  if (!file_.is_open()) return;
  // Removed while still held: a waiter that gets the hold afterwards finds
  // the name gone (or leading to a newer file) and starts again. The
  // folder may be gone already, taken away by a failed import.
  (void)base::Fs().Remove(path_);
  (void)base::Fs().Close(file_);
}

namespace {

// The folder dir names, walked as open walks it (so a link to nothing is
// the folder it names), with no link on its path: one that exists, or one
// whose parent exists, which one mkdir makes.
base::Result<std::string> folderNamed(const std::string& dir, bool* missing) {
  base::Result<base::PathWalk> walk = base::WalkPath(dir);
  if (!walk.ok()) return walk.error();
  *missing = walk->missing_passed > 0;
  if (!*missing) return walk->reached;
  if (walk->missing_passed > 1 || walk->missing.size() != 1) return base::SysError("mkdir", dir, ENOENT);
  return walk->place();
}

}  // namespace

base::Result<std::unique_ptr<ImportClaim>> ImportClaim::Acquire(const base::Context& ctx, const std::string& dir,
                                                                const std::function<void()>& on_wait) {
  base::FileSystem& fs = base::Fs();
  std::string made;  // the folder one of the rounds below made
  bool told = false;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    // Each round walks dir again: a holder before may have taken the
    // folder away, which this round then makes anew.
    bool missing = false;
    base::Result<std::string> folder = folderNamed(dir, &missing);
    if (!folder.ok()) return base::Errorf("create package directory: %w", folder.error());
    if (missing) {
      if (base::Error err = fs.Mkdir(*folder, 0755)) {
        if (!base::Is(err, base::ErrExist())) return base::Errorf("create package directory: %w", err);
      } else {
        made = *folder;
      }
    }
    base::Result<struct stat> st = fs.Lstat(*folder);
    if (!st.ok()) {
      // Taken away meanwhile: the next round makes it again.
      if (base::Is(st.error(), base::ErrNotExist())) continue;
      return base::Errorf("create package directory: %w", st.error());
    }
    if (S_ISLNK(st->st_mode)) continue;  // a link put there meanwhile, which the next round walks
    if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", dir);
    const std::string path = base::filepath::Join({*folder, kImportClaimName});
    // A claim file there before this round's open was left by a killed
    // holder, unless a live one removes it at its release (this round
    // then starts again).
    const bool found = fs.Lstat(path).ok();
    base::Result<base::File> opened = fs.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (!opened.ok()) {
      if (base::Is(opened.error(), base::ErrNotExist())) continue;
      return base::Errorf("claim %s for the import: %w", dir, opened.error());
    }
    base::File file = *opened;
    std::chrono::microseconds pause(200);
    base::Error locked;
    while ((locked = fs.Flock(file, LOCK_EX | LOCK_NB))) {
      if (base::SysErrorCode(locked) != EWOULDBLOCK) break;
      if (!told && on_wait) on_wait();
      told = true;
      if (ctx.WaitFor(pause)) {
        (void)fs.Close(file);
        return ctx.Err();
      }
      pause = std::min(pause * 2, std::chrono::microseconds(50000));
    }
    if (locked) {
      (void)fs.Close(file);
      return base::Errorf("claim %s for the import: %w", dir, locked);
    }
    // The holder before may have removed the file (its release) or the
    // whole folder (a failed first import) while this call waited on it.
    base::Result<struct stat> held = fs.Fstat(file);
    base::Result<struct stat> named = fs.Lstat(path);
    if (!held.ok()) {
      (void)fs.Close(file);
      return base::Errorf("claim %s for the import: %w", dir, held.error());
    }
    if (!named.ok() || named->st_dev != held->st_dev || named->st_ino != held->st_ino) {
      (void)fs.Close(file);
      continue;
    }
    // What the folder holds beside the claim file, and what the file holds:
    // a file with content that this claim did not write was left behind
    // too, whatever the name showed before the open. A record left there
    // stays; a file without one gets this claim's.
    const bool left_behind = found || held->st_size > 0;
    base::Result<std::vector<base::DirEntry>> listed = fs.ReadDir(*folder);
    if (!listed.ok()) {
      if (!left_behind) (void)fs.Remove(path);
      (void)fs.Close(file);
      return base::Errorf("claim %s for the import: %w", dir, listed.error());
    }
    tolq::ImportClaimRecord record;
    for (const base::DirEntry& e : *listed) {
      if (e.name != kImportClaimName) record.entries.push_back(e.name);
    }
    record.made_folder = made == *folder && record.entries.empty();
    std::optional<tolq::ImportClaimRecord> left = tolq::ReadImportClaimRecord(file);
    if (!left) {
      if (base::Error err = tolq::AppendImportClaimRecord(file, record)) {
        if (!left_behind) (void)fs.Remove(path);
        (void)fs.Close(file);
        return base::Errorf("claim %s for the import: %w", dir, err);
      }
    }
    return std::unique_ptr<ImportClaim>(
        new ImportClaim(path, file, *folder, record.made_folder, left_behind, std::move(left)));
  }
}

}  // namespace tools::parser
