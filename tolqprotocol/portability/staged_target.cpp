#include "tolqprotocol/portability/staged_target.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/path_fits.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/transaction/import_target.h"

namespace tolq {

std::string LongestStagedPath(const std::string& dest, StagedImport kind) {
  const std::string parent = base::filepath::Dir(dest);
  switch (kind) {
    case StagedImport::kClone:
      return parent + "/" + longestTempDirName(kCloneStagingPrefix) + "/" + std::string(kClonedWorkTreeName) + "/" +
             LongestImportPath();
    case StagedImport::kArchive:
      return parent + "/" + longestTempDirName(kArchiveStagingPrefix) + "/" + LongestImportPath();
  }
  return parent;
}

base::Error CheckStagedImportTarget(const std::string& dest, StagedImport kind) {
  if (base::Error err = CheckImportTarget(dest)) return err;
  if (base::Error err = base::CheckPathFits(LongestStagedPath(dest, kind))) {
    return base::Errorf("the package's staging folder would not fit beside it: %w", err);
  }
  return base::Error();
}

}  // namespace tolq
