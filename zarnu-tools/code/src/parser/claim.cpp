#include "zarnu-tools/code/src/parser/claim.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/filepath.h"
#include "base/format.h"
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

// When path is a symbolic link that leads, through at most 40 links, to
// nothing, makes the folder at its end (its parent must exist) and says
// whether it did; false when path is no such link.
base::Result<bool> makeLinkedFolder(const std::string& path) {
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT || links == 0) return false;
      base::Error err = base::Fs().Mkdir(at, 0755);
      if (err && !base::Is(err, base::ErrExist())) return err;
      return !err;
    }
    if (!S_ISLNK(st.st_mode)) return false;
    if (links == 40) return base::SysError("readlink", path, ELOOP);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    const std::string named(target, static_cast<size_t>(n));
    at = base::filepath::IsAbs(named) ? named : base::filepath::Join({base::filepath::Dir(at), named});
  }
}

// The folder dir names: where dir is a link, the folder at its end, so that
// what takes the folder away leaves the link; else dir.
std::string claimedFolder(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return dir;
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return dir;
  return resolved;
}

}  // namespace

base::Result<std::unique_ptr<ImportClaim>> ImportClaim::Acquire(const base::Context& ctx, const std::string& dir,
                                                                const std::function<void()>& on_wait) {
  base::FileSystem& fs = base::Fs();
  const std::string path = base::filepath::Join({dir, kImportClaimName});
  bool made = false;  // whether one of the rounds below made the folder
  bool told = false;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    if (base::Error err = fs.Mkdir(dir, 0755)) {
      if (!base::Is(err, base::ErrExist())) return base::Errorf("create package directory: %w", err);
    } else {
      made = true;
    }
    // The folder itself may be reached through a link: a package given by
    // a linked path is the folder the link names.
    base::Result<struct stat> st = fs.Stat(dir);
    if (!st.ok()) {
      if (!base::Is(st.error(), base::ErrNotExist())) return base::Errorf("create package directory: %w", st.error());
      // Taken away by a failed import meanwhile, or a link to a folder not
      // made yet: that folder is made, as an open that creates follows a
      // dangling link to the path it names.
      base::Result<bool> linked = makeLinkedFolder(dir);
      if (!linked.ok()) return base::Errorf("create package directory: %w", linked.error());
      made = made || *linked;
      continue;
    }
    if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", dir);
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
    base::Result<std::vector<base::DirEntry>> listed = fs.ReadDir(dir);
    if (!listed.ok()) {
      if (!left_behind) (void)fs.Remove(path);
      (void)fs.Close(file);
      return base::Errorf("claim %s for the import: %w", dir, listed.error());
    }
    tolq::ImportClaimRecord record;
    for (const base::DirEntry& e : *listed) {
      if (e.name != kImportClaimName) record.entries.push_back(e.name);
    }
    record.made_folder = made && record.entries.empty();
    std::optional<tolq::ImportClaimRecord> left = tolq::ReadImportClaimRecord(file);
    if (!left) {
      if (base::Error err = tolq::AppendImportClaimRecord(file, record)) {
        if (!left_behind) (void)fs.Remove(path);
        (void)fs.Close(file);
        return base::Errorf("claim %s for the import: %w", dir, err);
      }
    }
    return std::unique_ptr<ImportClaim>(
        new ImportClaim(path, file, claimedFolder(dir), record.made_folder, left_behind, std::move(left)));
  }
}

}  // namespace tools::parser
