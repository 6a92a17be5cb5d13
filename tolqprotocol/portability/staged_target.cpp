/*
 * Works out the longest path an import writes while building a package beside its destination, and
 * refuses a destination where that path or the package itself would not fit.
 */
#include "tolqprotocol/portability/staged_target.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/path_fits.h"
#include "base/sha256.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/transaction/import_target.h"

namespace tolq {

std::string FirstImportStagingName(std::string_view name) {
  // The digest keeps this at 35 bytes (19 of prefix, 16 digits) however long name is.
  return std::string(kFirstImportStagingPrefix) + base::Sha256Hex(name).substr(0, 16);
}

std::string LongestStagedPath(const std::string& dest, StagedImport kind, const std::string& listed) {
  const std::string parent = base::filepath::DirAsWritten(dest);
  switch (kind) {
    case StagedImport::kClone:
      // For dest "p/c.tolq" this begins "p/.tolq-clone-999999999999/package/", so the length
      // depends on dest's folder, not its last name.
      return parent + "/" + longestTempDirName(kCloneStagingPrefix) + "/" + std::string(kClonedWorkTreeName) + "/" +
             LongestImportPath(listed);
    case StagedImport::kArchive:
      return parent + "/" + longestTempDirName(kArchiveStagingPrefix) + "/" + LongestImportPath(listed);
    case StagedImport::kFirstImport:
      return parent + "/" + FirstImportStagingName(base::filepath::Base(dest)) + "/" + LongestImportPath(listed);
  }
  // Reached only by a value outside the enumerators, as each case returns.
  return parent;
}

base::Error CheckStagedImportTarget(const std::string& dest, StagedImport kind, const std::string& listed) {
  if (base::Error err = CheckImportTarget(dest, listed)) return err;
  if (base::Error err = base::CheckPathFits(LongestStagedPath(dest, kind, listed))) {
    return base::Errorf("the package's staging folder would not fit beside it: %w", err);
  }
  return base::Error();
}

}  // namespace tolq
