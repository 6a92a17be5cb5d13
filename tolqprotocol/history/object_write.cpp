/*
 * Gives each object its path under the package root, drops those a pack already holds and
 * publishes the rest as one list. The single-object call passes a list of one, so both calls share
 * the same skip and failure rules.
 */
#include "tolqprotocol/history/object_write.h"

#include <optional>
#include <vector>

#include "base/filepath.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

base::Error writeHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest,
                               std::string_view bytes, StagedDirs* staged) {
  const HistoryObjectWrite one{digest, bytes};
  return writeHistoryObjects(root, kind, std::span<const HistoryObjectWrite>(&one, 1), staged);
}

base::Error writeHistoryObjects(const std::string& root, HistoryObjectKind kind,
                                std::span<const HistoryObjectWrite> objects, StagedDirs* staged) {
  std::vector<ImmutableFileWrite> writes;
  writes.reserve(objects.size());
  for (const HistoryObjectWrite& o : objects) {
    const std::string rel = historyObjectPath(kind, o.digest);
    // Counted before the lookups below, so an object that turns out to be packed counts too.
    countStoryCost(StoryCost::kHistoryObjectWrite, rel);
    // Packs are searched only when the loose file is missing. An existing loose file is queued as
    // well, which leaves the comparison of its bytes to the publish.
    if (packageFileMissing(root, rel)) {
      base::Result<std::optional<PackedHistoryObject>> found = findPackedHistoryObject(root, o.digest);
      if (!found.ok()) {
        // The objects before it are stored, as one call each would.
        if (base::Error err = writeImmutableSnapshotFiles(root, writes, staged)) return err;
        return found.error();
      }
      if (found->has_value()) continue;
    }
    writes.push_back(ImmutableFileWrite{base::filepath::Join({root, rel}), o.bytes});
  }
  return writeImmutableSnapshotFiles(root, writes, staged);
}

}  // namespace tolq
