#include "tolqprotocol/history/object_write.h"

#include <optional>

#include "base/filepath.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

base::Error writeHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest,
                               std::string_view bytes, StagedDirs* staged) {
  const std::string rel = historyObjectPath(kind, digest);
  countStoryCost(StoryCost::kHistoryObjectWrite, rel);
  if (packageFileMissing(root, rel)) {
    base::Result<std::optional<PackedHistoryObject>> found = findPackedHistoryObject(root, digest);
    if (!found.ok()) return found.error();
    if (found->has_value()) return base::Error();
  }
  return writeImmutableSnapshotFile(root, base::filepath::Join({root, rel}), bytes, staged);
}

}  // namespace tolq
