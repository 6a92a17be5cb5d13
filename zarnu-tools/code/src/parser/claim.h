// ImportClaim is an import's hold on its target folder for the whole run:
// taken before the import decides whether the folder holds a package
// already, released once the import has committed or cleaned up after a
// failure. Two imports into one folder, in one process or several, never
// overlap: the second waits until the first is done and then finds the
// first one's package (a re-import) or nothing (the first failed and took
// away what it made).
//
// The hold is an exclusive flock(2) on the file ".tolq-import.lock" at the
// folder's root (opened O_NOFOLLOW | O_CLOEXEC; a package ignores root files
// it does not name). The folder is where dir leads, walked as open walks
// it (base::WalkPath: links in order, ".." from the folder reached), so a
// symbolic link that leads to nothing is the folder it names; Acquire
// makes the folder when it is missing and its parent exists, and makes
// nothing anywhere else. Release removes the lock file while still
// holding it, so nothing of the claim stays in the package; a waiter that
// then gets the hold on the removed file notices that the name no longer
// leads to it and starts again. A holder that dies, even by SIGKILL,
// frees the hold at once (the file stays behind until the next import's
// claim removes it; that claim says it found one, so the import can take
// over what the killed one left).
//
// Once held, the file keeps the claim's record (import_claim_record.h):
// whether the claim made the folder and which root entries were there. A
// claim that finds a file left behind reads the record in it, which speaks
// of the folder as it was before the first of the imports that were
// killed, and keeps it; only where the file holds no record (a claim file
// written before claims kept one, or a kill before it was written) does it
// write its own.
//
// Safe from any thread; an ImportClaim belongs to one import.
//
//   base::Result<std::unique_ptr<ImportClaim>> claim = ImportClaim::Acquire(ctx, dir, on_wait);
//   if (!claim.ok()) return claim.error();
//   ... decide, import, and on failure remove what this import made ...
//   (*claim)->Release();  // or let it go out of scope
#ifndef TOOLS_PARSER_CLAIM_H_
#define TOOLS_PARSER_CLAIM_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/fsys.h"
#include "base/result.h"
#include "tolqprotocol/transaction/import_claim_record.h"

namespace tools::parser {

// The claim file's name at the target folder's root.
using tolq::kImportClaimName;

class ImportClaim {
 public:
  // Claims the folder dir leads to, making it (mode 0755) when it is
  // missing. When another import holds the claim, on_wait (when set) is
  // called once and the call waits, polling without blocking, until the
  // claim is free or ctx ends (its error is returned). A round starts
  // again only when another process took away what it found (the folder,
  // the claim file). Errors: "create package directory: %w" (a walk that
  // fails, a loop of links say, a place whose parent is missing, a folder
  // that cannot be made), "%s is not a directory", "claim %s for the
  // import: %w" (a claim file that is a link or cannot be opened or
  // locked, a folder that cannot be listed, a record that cannot be
  // written).
  static base::Result<std::unique_ptr<ImportClaim>> Acquire(const base::Context& ctx, const std::string& dir,
                                                            const std::function<void()>& on_wait);

  ~ImportClaim();
  ImportClaim(const ImportClaim&) = delete;
  ImportClaim& operator=(const ImportClaim&) = delete;

  // The folder claimed: where dir leads, absolute and without a link on
  // its path (what a failed import takes away, leaving any link to it).
  const std::string& folder() const { return folder_; }

  // Whether this claim made the folder and, once held, found nothing in it
  // but the claim file: then the folder is this import's own, to remove
  // whole should the import fail.
  bool made_folder() const { return made_folder_; }

  // Whether the claim file was there already, left by an import that was
  // killed before it let go of it.
  bool found_left_behind() const { return found_left_behind_; }

  // The record that a claim file left behind held, when it held one;
  // nothing for a claim that made its file.
  const std::optional<tolq::ImportClaimRecord>& left_record() const { return left_record_; }

  // Removes the claim file and gives up the hold; repeating it does nothing.
  void Release();

 private:
  ImportClaim(std::string path, base::File file, std::string folder, bool made_folder, bool found_left_behind,
              std::optional<tolq::ImportClaimRecord> left_record);

  std::string path_;  // the claim file
  base::File file_;   // the locked descriptor
  std::string folder_;
  bool made_folder_;
  bool found_left_behind_;
  std::optional<tolq::ImportClaimRecord> left_record_;
};

// Where an import into dir puts its package: the place open reaches by
// dir (a link to nothing: the place it names), absolute and without a
// link on its path, and whether it is vacant: nothing is there, or an
// empty folder. Errors: "create package directory: %w" (a walk that fails,
// a place whose parent is missing, a status that cannot be read) and "%s
// is not a directory" (dir).
struct ImportTarget {
  std::string place;
  bool vacant = false;
};
base::Result<ImportTarget> JudgeImportTarget(const std::string& dir);

// StagingClaim is a first import's hold, for its whole run, on the folder
// where it builds its package beside a vacant target: the one folder
// tolq::FirstImportStagingName gives the target's name in its parent, made
// mode 0755 (it becomes the package folder), with the claim file
// (kImportClaimName) at its root. Imports into one target take turns
// there as they do at an ImportClaim: the second waits until the first
// has placed its package or taken its folder away. Place shows the
// package at the target with one rename, so the target holds nothing of
// the import until the package is whole; the claim file goes along and
// Release removes it there. A holder that dies, even by SIGKILL, leaves
// the folder with its claim file, unheld: the next claim takes that folder
// away (a package never placed is no one's) and makes its own. A folder
// left so that holds anything but the claim file, a history/ of the
// library's entries alone and plain files at paths of the package format
// (a user's file put in since) is only renamed out of the way, to a
// makeTempDir name with the same prefix beside it, and stays.
//
// Safe from any thread; a StagingClaim belongs to one import.
//
//   base::Result<std::unique_ptr<StagingClaim>> claim = StagingClaim::Acquire(ctx, place, on_wait);
//   ... import into (*claim)->folder() ...
//   if (base::Error err = (*claim)->Place()) return err;
//   (*claim)->Release();  // or let it go out of scope
class StagingClaim {
 public:
  // Claims the staging folder of target (a place as JudgeImportTarget
  // gives it). Waiting is as ImportClaim::Acquire's. Errors: ctx's, and
  // "claim %s for the import: %w" (target) around a staging folder that
  // cannot be made or is not a folder, a claim file that cannot be opened
  // or locked, and the removal of what a killed import left.
  static base::Result<std::unique_ptr<StagingClaim>> Acquire(const base::Context& ctx, const std::string& target,
                                                             const std::function<void()>& on_wait);

  ~StagingClaim();
  StagingClaim(const StagingClaim&) = delete;
  StagingClaim& operator=(const StagingClaim&) = delete;

  // The staging folder, where the import builds the package.
  const std::string& folder() const { return folder_; }

  // Flushes the staging folder's tree, renames it to the target and
  // flushes their parent folder. ErrTargetTaken() when the target holds
  // something by then (the package stays staged); "place %s: %w" (target)
  // around another failure of the flush or the rename; after the rename,
  // the parent's failed flush, though the package is placed.
  base::Error Place();

  // Without a Place that renamed, removes the staging folder while still
  // holding it; after one, the claim file at the target. Then gives up the
  // hold; repeating it does nothing.
  void Release();

  // "the target holds something now": the sentinel of Place.
  static const base::Error& ErrTargetTaken();

 private:
  StagingClaim(std::string target, std::string folder, base::File file);

  std::string target_;
  std::string folder_;
  base::File file_;  // the locked claim file
  bool placed_ = false;
};

}  // namespace tools::parser

#endif  // TOOLS_PARSER_CLAIM_H_
