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
#include "tolqprotocol/history/history_layout.h"
#include "tolqprotocol/portability/package_archive.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/store/atomic.h"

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

// A claim file held.
struct HeldClaimFile {
  base::File file;
  off_t size = 0;
};

// The claim file at path, opened (made when missing) and locked
// exclusively, with its size once held. While another holds it, on_wait
// is called (once, *told remembering it) and the call waits, polling
// without blocking, until the hold is free or ctx ends. Nothing when the
// round must start again: the file went away, or its name leads to
// another file, when the hold was got (its holder released it, or took
// its folder away). Errors: ctx's, and "claim %s for the import: %w" (dir)
// around a failed open, lock or status.
base::Result<std::optional<HeldClaimFile>> holdClaimFile(const base::Context& ctx, const std::string& path,
                                                         const std::string& dir, const std::function<void()>& on_wait,
                                                         bool* told) {
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> opened = fs.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (!opened.ok()) {
    if (base::Is(opened.error(), base::ErrNotExist())) return std::optional<HeldClaimFile>();
    return base::Errorf("claim %s for the import: %w", dir, opened.error());
  }
  base::File file = *opened;
  std::chrono::microseconds pause(200);
  base::Error locked;
  while ((locked = fs.Flock(file, LOCK_EX | LOCK_NB))) {
    if (base::SysErrorCode(locked) != EWOULDBLOCK) break;
    if (!*told && on_wait) on_wait();
    *told = true;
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
  base::Result<struct stat> held = fs.Fstat(file);
  base::Result<struct stat> named = fs.Lstat(path);
  if (!held.ok()) {
    (void)fs.Close(file);
    return base::Errorf("claim %s for the import: %w", dir, held.error());
  }
  if (!named.ok() || named->st_dev != held->st_dev || named->st_ino != held->st_ino) {
    (void)fs.Close(file);
    return std::optional<HeldClaimFile>();
  }
  return std::optional<HeldClaimFile>(HeldClaimFile{file, held->st_size});
}

// Whether every entry below dir (named rel from the staging folder's
// root) is a folder or a plain file at a path of the package format.
bool onlyPackageFiles(const std::string& dir, const std::string& rel) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return false;
  for (const base::DirEntry& e : *entries) {
    const std::string path = base::filepath::Join({dir, e.name});
    const std::string at = rel.empty() ? e.name : rel + "/" + e.name;
    base::Result<struct stat> st = base::Fs().Lstat(path);
    if (!st.ok()) return false;
    if (S_ISDIR(st->st_mode)) {
      if (!onlyPackageFiles(path, at)) return false;
    } else if (!S_ISREG(st->st_mode) || !tolq::isPackageFormatPath(at)) {
      return false;
    }
  }
  return true;
}

// Whether a staging folder that a killed first import left holds only what
// such an import writes there: its claim file, a history/ of the library's
// entries alone, and otherwise plain files at paths of the package format.
bool onlyAnImportsOwn(const std::string& folder) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(folder);
  if (!entries.ok()) return false;
  for (const base::DirEntry& e : *entries) {
    if (e.name == kImportClaimName) continue;
    if (e.name == "history") {
      if (!tolq::CheckHistoryFolder(folder).only_library) return false;
      continue;
    }
    const std::string path = base::filepath::Join({folder, e.name});
    base::Result<struct stat> st = base::Fs().Lstat(path);
    if (!st.ok()) return false;
    if (S_ISDIR(st->st_mode) ? !onlyPackageFiles(path, e.name)
                             : !S_ISREG(st->st_mode) || !tolq::isPackageFormatPath(e.name)) {
      return false;
    }
  }
  return true;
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
    base::Result<std::optional<HeldClaimFile>> round = holdClaimFile(ctx, path, dir, on_wait, &told);
    if (!round.ok()) return round.error();
    if (!*round) continue;
    base::File file = (*round)->file;
    // What the folder holds beside the claim file, and what the file holds:
    // a file with content that this claim did not write was left behind
    // too, whatever the name showed before the open. A record left there
    // stays; a file without one gets this claim's.
    const bool left_behind = found || (*round)->size > 0;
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

base::Result<ImportTarget> JudgeImportTarget(const std::string& dir) {
  bool missing = false;
  base::Result<std::string> place = folderNamed(dir, &missing);
  if (!place.ok()) return base::Errorf("create package directory: %w", place.error());
  ImportTarget target{*place, missing};
  if (missing) return target;
  base::Result<struct stat> st = base::Fs().Lstat(*place);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) {
      target.vacant = true;
      return target;
    }
    return base::Errorf("create package directory: %w", st.error());
  }
  if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", dir);
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(*place);
  if (!entries.ok()) return base::Errorf("create package directory: %w", entries.error());
  target.vacant = entries->empty();
  return target;
}

StagingClaim::StagingClaim(std::string target, std::string folder, base::File file)
    : target_(std::move(target)), folder_(std::move(folder)), file_(std::move(file)) {}

StagingClaim::~StagingClaim() { Release(); }

const base::Error& StagingClaim::ErrTargetTaken() {
  static const base::Error* err = new base::Error(base::Error::New("the target holds something now"));
  return *err;
}

void StagingClaim::Release() {
  if (!file_.is_open()) return;
  // Removed while still held, as an ImportClaim's file is: a waiter that
  // gets the hold afterwards finds its name gone and starts again.
  if (placed_) {
    (void)base::Fs().Remove(base::filepath::Join({target_, kImportClaimName}));
  } else {
    (void)tolq::removeTree(folder_);
  }
  (void)base::Fs().Close(file_);
}

base::Error StagingClaim::Place() {
  if (base::Error err = tolq::syncTree(folder_)) return base::Errorf("place %s: %w", target_, err);
  if (base::Error err = base::Fs().Rename(folder_, target_)) {
    const int code = base::SysErrorCode(err);
    if (code == ENOTEMPTY || code == EEXIST || code == ENOTDIR || code == EISDIR) return ErrTargetTaken();
    return base::Errorf("place %s: %w", target_, err);
  }
  placed_ = true;
  base::Fs().Step("firstImport.placed");
  return tolq::syncDir(base::filepath::Dir(target_));
}

base::Result<std::unique_ptr<StagingClaim>> StagingClaim::Acquire(const base::Context& ctx, const std::string& target,
                                                                  const std::function<void()>& on_wait) {
  base::FileSystem& fs = base::Fs();
  const std::string parent = base::filepath::Dir(target);
  const std::string folder = base::filepath::Join({parent, tolq::FirstImportStagingName(base::filepath::Base(target))});
  const std::string path = base::filepath::Join({folder, kImportClaimName});
  bool told = false;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    bool made = false;
    if (base::Error err = fs.Mkdir(folder, 0755)) {
      if (!base::Is(err, base::ErrExist())) return base::Errorf("claim %s for the import: %w", target, err);
    } else {
      made = true;
    }
    base::Result<struct stat> st = fs.Lstat(folder);
    if (!st.ok()) {
      if (base::Is(st.error(), base::ErrNotExist())) continue;  // taken away meanwhile
      return base::Errorf("claim %s for the import: %w", target, st.error());
    }
    if (!S_ISDIR(st->st_mode)) return base::Errorf("claim %s for the import: %s is not a directory", target, folder);
    base::Result<std::optional<HeldClaimFile>> round = holdClaimFile(ctx, path, target, on_wait, &told);
    if (!round.ok()) return round.error();
    if (!*round) continue;
    base::File file = (*round)->file;
    if (made) return std::unique_ptr<StagingClaim>(new StagingClaim(target, folder, file));
    // Held, in a folder this round did not make: its import is gone
    // without placing it. The folder is renamed out of the way, so that no
    // import that comes meanwhile works in it, and its tree goes when it
    // holds only what the import wrote; else (a user's file put in since)
    // it stays under the name it was renamed to.
    const bool own = onlyAnImportsOwn(folder);
    base::Result<std::string> gone = tolq::makeTempDir(parent, tolq::kFirstImportStagingPrefix);
    base::Error err = gone.ok() ? fs.Rename(folder, *gone) : gone.error();
    if (!err && own) err = tolq::removeTree(*gone);
    (void)fs.Close(file);
    if (err) return base::Errorf("claim %s for the import: clear what a killed import left: %w", target, err);
  }
}

}  // namespace tools::parser
