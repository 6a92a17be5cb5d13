// How long the paths inside a package grow, so that an import refuses a
// target folder whose package the file system could not hold before it
// makes anything there: the longest path, relative to the package's root,
// that an import writes (a first import, a re-import, and the package a
// clone or an archive puts in place), and the check of a target against
// it. A package that comes whole (a clone's commit, an archive) also
// brings files of its own, whose longest path its source lists before
// anything is written: the check measures that one too when it is longer.
// A clone and an archive's import also build the package beside the
// target first, along longer paths: they ask
// tolq::CheckStagedImportTarget (portability/staged_target.h), which asks
// this one first. Stateless and safe from several threads.
//
//   if (base::Error err = tolq::CheckImportTarget(target)) return err;  // nothing made yet
#ifndef TOLQPROTOCOL_TRANSACTION_IMPORT_TARGET_H_
#define TOLQPROTOCOL_TRANSACTION_IMPORT_TARGET_H_

#include <string>

#include "base/error.h"

namespace tolq {

// The longest path, relative to a package's root, that an import writes:
// the longest of the package layout's names for the files of its history
// (objects, snapshot delta records, story-transaction intents and the
// temporary files beside them), each with the longest name the library
// generates (a digest's 64 hexadecimal digits, a temporary name's largest
// number). That is the record of a snapshot a re-import stores as a delta,
// history/snapshot-deltas/sha256/<hex>/<hex>.json; the story documents, an
// identifier at most three folders deep, are shorter.
std::string LongestImportPath();

// The longest path, relative to a package's root, that an import of a
// package bringing its own files writes: listed, the longest path among
// those files (what an archive's manifest or a commit's tree lists), when
// it is longer than LongestImportPath(), which is never measured less;
// else LongestImportPath().
std::string LongestImportPath(const std::string& listed);

// Nothing when the file system can hold target and every path an import
// writes below it (base::CheckPathFits of target, then of target, "/" and
// LongestImportPath(listed); listed is "" for an import that brings no
// files of its own). Otherwise the first refusal, which wraps
// base::ErrNameTooLong(): target's own as CheckPathFits words it, or "the
// package's files would not fit below it: %w" of the longer path's.
base::Error CheckImportTarget(const std::string& target, const std::string& listed = "");

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_IMPORT_TARGET_H_
