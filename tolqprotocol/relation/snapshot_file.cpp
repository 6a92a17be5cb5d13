/*
 * Finds a path in a snapshot manifest, reads the object stored under the entry's digest, and
 * returns the bytes only if their size and digest both match that entry.
 */
#include "tolqprotocol/relation/snapshot_file.h"

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"

namespace tolq {

base::Result<std::string> snapshotFileBytes(const std::string& root, const StorySnapshotManifest& manifest,
                                            std::string_view path) {
  const StorySnapshotFile* entry = nullptr;
  if (manifest.files.has_value()) {
    for (const StorySnapshotFile& f : *manifest.files) {
      if (f.path == path) {
        entry = &f;
        break;
      }
    }
  }
  if (entry == nullptr) return Nonconform("historical split appearance absent from manifest");
  base::Result<std::string> bytes = readHistoryObject(root, HistoryObjectKind::kBlob, entry->digest);
  if (!bytes.ok()) return bytes.error();
  // The size is compared first, so bytes of the wrong length are refused without being hashed.
  if (static_cast<int64_t>(bytes->size()) != entry->size || base::DigestText(*bytes) != entry->digest) {
    return Nonconform("historical split appearance blob differs from manifest");
  }
  return bytes;
}

}  // namespace tolq
