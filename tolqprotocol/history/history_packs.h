// History packs: many small history objects in one data file with a JSON
// index, both in history/packs/sha256. A pack named "sha256:<hex>" is the
// index <hex>.json and the data file <hex>.pack, which holds the objects'
// bytes concatenated in the index's order (ascending digest) with nothing
// between them. This build only reads packs.
//
// The list of a package's packs is kept per package root for the whole
// process, in a map any thread may read and replace; a kept list is reused
// only when unchangedServedFile (servedcache.h) says the packs directory is
// unchanged, which it never does, so every lookup lists the packs afresh.
// Safe from several threads; the returned packs are immutable.
//
//   auto found = tolq::findPackedHistoryObject(root, digest);
//   if (!found.ok()) return found.error();
//   if (found->has_value()) { ... (*found)->entry.size ... }
#ifndef TOLQPROTOCOL_HISTORY_HISTORY_PACKS_H_
#define TOLQPROTOCOL_HISTORY_HISTORY_PACKS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The schema version of every pack index.
inline constexpr std::string_view kHistoryPackIndexSchema = "tolq.history-pack-index.v1";

// "history/packs/sha256".
inline constexpr std::string_view kHistoryPacksDir = "history/packs/sha256";

// Whether name is the index or the data file name of a pack (the last part
// of HistoryPack::indexPath or dataPath) whose name is a well-formed digest.
bool isHistoryPackFileName(std::string_view name);

// One object of a pack.
struct HistoryPackObject {
  std::string digest;  // "digest": above the previous entry's, byte-wise
  int64_t offset = 0;  // "offset": the sum of the earlier entries' sizes
  int64_t size = 0;    // "size": 0 to 65,536

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const HistoryPackObject&) const = default;
};

// A pack's index file.
struct HistoryPackIndex {
  std::string schema_version;              // "schemaVersion": kHistoryPackIndexSchema
  std::string pack;                        // "pack": "sha256:" + the index file's name without ".json"
  std::vector<HistoryPackObject> objects;  // "objects": at least one

  static const jsonx::RecordDesc& JsonFields();
  // "%w: invalid history pack index" (schema, pack digest, no objects) or
  // "%w: invalid or unordered history pack object %q" for the first entry
  // with a bad digest, offset or size, or out of order.
  base::Error Validate() const;
};

// One pack: its name's hex and its decoded index.
struct HistoryPack {
  std::string hex;
  HistoryPackIndex index;

  // The entry for digest, by bisection, or none.
  std::optional<HistoryPackObject> find(std::string_view digest) const;
  // The data file's package-relative path.
  std::string dataPath() const;
  // The index file's package-relative path.
  std::string indexPath() const;
};

// A package's packs in file-name order.
using HistoryPackList = std::vector<std::shared_ptr<const HistoryPack>>;

// The packs of root: none when history/packs/sha256 does not exist. Fails
// with "tolq: inspect history packs: %w", "%w: history pack directory is not
// a directory", "tolq: list history packs: %w" or the first index's error;
// then nothing is kept.
base::Result<std::shared_ptr<const HistoryPackList>> loadHistoryPacks(const std::string& root);

// Drops the list kept for root, so that the next lookup lists afresh (used
// when a pack data file named by a list has vanished).
void forgetHistoryPacks(const std::string& root);

// Reads and checks the index <hex>.json: readSnapshotRegularFile's errors;
// notFetched for a Git LFS pointer; "%w: decode history pack index %s: %v";
// Validate's error; "%w: history pack index %s names another pack".
base::Result<HistoryPack> readHistoryPackIndex(const std::string& root, std::string_view hex);

// A pack entry found by digest.
struct PackedHistoryObject {
  std::shared_ptr<const HistoryPack> pack;
  HistoryPackObject entry;
};

// The first pack (in list order) holding digest; none without an error when
// no pack holds it.
base::Result<std::optional<PackedHistoryObject>> findPackedHistoryObject(const std::string& root,
                                                                         std::string_view digest);

// The packed object's bytes, verified against digest ("%w: packed history
// object %s is corrupt"); none when no pack holds it. A data file that went
// missing is looked up once more with a fresh list.
base::Result<std::optional<std::string>> readPackedHistoryObject(const std::string& root, std::string_view digest);

// size bytes of the pack's data file from offset, with one positioned read.
// The data file must be a regular file reached through real directories
// (the reader's errors) whose size equals the index total ("%w: history pack
// %s has the wrong size", or notFetched when it is a Git LFS pointer).
// Failures: "tolq: open history pack %s: %w", "tolq: read history pack %s: %w".
base::Result<std::string> readPackRange(const std::string& root, const HistoryPack& pack, std::string_view digest,
                                        int64_t offset, int64_t size);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_HISTORY_PACKS_H_
