/*
 * Builds the longest name of several kinds of history file from worst-case parts, keeps the
 * longest, and gives way to the caller's listed path when that is longer. The check measures the
 * target alone before the target joined to that path, so a target too long by itself gets its own
 * error, not the one about the package's files. No state is kept between calls.
 */
#include "tolqprotocol/transaction/import_target.h"

#include <cstdint>
#include <limits>

#include "base/format.h"
#include "base/path_fits.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

std::string LongestImportPath() {
  const std::string digest = "sha256:" + std::string(64, 'f');
  // The largest uint32_t, 4294967295, gives the temporary names a full ten digits.
  const std::string temp = std::to_string(std::numeric_limits<uint32_t>::max());
  const std::string change = "change_" + std::string(26, 'Z');
  const std::string candidates[] = {
      snapshotDeltaRecordPath(digest, ""),
      historyObjectPath(HistoryObjectKind::kSnapshot, digest),
      historyObjectPath(HistoryObjectKind::kBlob, digest),
      std::string(kTransactionsDir) + "/" + change + ".json",
      std::string(kTransactionsDir) + "/" + std::string(kStoryTxnTempPrefix) + temp,
      std::string(kTransactionsDir) + "/" + std::string(kSnapshotTempPrefix) + temp,
  };
  std::string longest;
  for (const std::string& path : candidates) {
    if (path.size() > longest.size()) longest = path;
  }
  return longest;
}

std::string LongestImportPath(const std::string& listed) {
  std::string floor = LongestImportPath();
  // An empty or equally long listed path leaves the built-in one in place.
  return listed.size() > floor.size() ? listed : floor;
}

base::Error CheckImportTarget(const std::string& target, const std::string& listed) {
  if (base::Error err = base::CheckPathFits(target)) return err;
  // Joined as text, not cleaned: the kernel measures the path as given.
  if (base::Error err = base::CheckPathFits(target + "/" + LongestImportPath(listed))) {
    return base::Errorf("the package's files would not fit below it: %w", err);
  }
  return base::Error();
}

}  // namespace tolq
