#include "tolqprotocol/history/snapshot_walk.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/store/dirlist.h"

namespace tolq {

namespace {

// The stored names of a store's folder; none when it is absent.
base::Result<std::vector<DirEntry>> storeEntries(const std::string& root, std::string_view rel) {
  base::Result<std::vector<DirEntry>> entries = readDirSorted(base::filepath::Join({root, std::string(rel)}));
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<DirEntry>();
    return base::Errorf("tolq: list stored snapshots: %w", entries.error());
  }
  return entries;
}

// The walk's state: the records by the base they apply to, and the
// snapshots visited.
struct walk {
  const base::Context& ctx;
  const std::string& root;
  const StoredSnapshotVisit& visit;
  std::map<std::string, std::vector<SnapshotDeltaRecord>, std::less<>> above;  // by base digest
  std::set<std::string, std::less<>> seen;
  bool stopped = false;

  // Visits the snapshot digest, stored as manifest at depth records above
  // its full copy with chain bytes of them, then every snapshot stored
  // above it, depth first.
  base::Error from(std::string_view digest, const StorySnapshotManifest& manifest, int64_t depth, int64_t chain) {
    if (base::Error err = ctx.Err()) return err;
    if (!visit(digest, manifest)) {
      stopped = true;
      return base::Error();
    }
    auto it = above.find(digest);
    if (it == above.end()) return base::Error();
    for (const SnapshotDeltaRecord& record : it->second) {
      if (stopped) break;
      const std::string& target = record.delta.target;
      if (seen.count(target) != 0 || depth + 1 > kMaxDeltaDepth || chain + record.length > kMaxDeltaChainBytes) {
        continue;
      }
      base::Result<StorySnapshotManifest> rebuilt = applySnapshotDelta(manifest, record.delta);
      if (!rebuilt.ok()) continue;
      base::Result<std::string> bytes = encodeStorySnapshotManifest(*rebuilt);
      if (!bytes.ok() || static_cast<int64_t>(bytes->size()) > kMaxDeltaManifestBytes ||
          snapshotDigest(*bytes) != target) {
        continue;
      }
      seen.insert(target);
      if (base::Error err = from(target, *rebuilt, depth + 1, chain + record.length)) return err;
    }
    return base::Error();
  }

  // The full copy of digest decoded and validated, or none.
  std::optional<StorySnapshotManifest> fullCopy(std::string_view digest) {
    base::Result<std::optional<std::string>> copy = readSnapshotFullCopies(root, digest, /*bounded=*/true);
    if (!copy.ok() || !copy->has_value() || preflightSnapshotJSON(**copy, /*delta=*/false)) return std::nullopt;
    base::Result<StorySnapshotManifest> manifest = decodeStorySnapshotManifest(**copy);
    if (!manifest.ok() || manifest->Validate()) return std::nullopt;
    return std::move(*manifest);
  }
};

}  // namespace

base::Error walkStoredSnapshots(const base::Context& ctx, const std::string& root, const StoredSnapshotVisit& visit) {
  walk w{ctx, root, visit, {}, {}, false};
  // Every record, read once and filed under its base.
  base::Result<std::vector<DirEntry>> targets = storeEntries(root, kSnapshotDeltasDir);
  if (!targets.ok()) return targets.error();
  for (const DirEntry& e : *targets) {
    if (base::Error err = ctx.Err()) return err;
    if (!isSnapshotDeltaDirName(e.name)) continue;
    base::Result<std::optional<SnapshotDeltaRecord>> record =
        snapshotDeltaRecordContext(ctx, root, std::string(kDigestPrefix) + e.name, kMaxDeltaRecordBytes);
    if (!record.ok() || !record->has_value()) continue;
    std::string base_digest = (*record)->delta.base;
    w.above[base_digest].push_back(std::move(**record));
  }
  // The full copies: loose, then packed.
  std::vector<std::string> anchors;
  base::Result<std::vector<DirEntry>> loose = storeEntries(root, historyObjectDir(HistoryObjectKind::kSnapshot));
  if (!loose.ok()) return loose.error();
  for (const DirEntry& e : *loose) {
    if (std::string digest = looseHistoryObjectDigest(HistoryObjectKind::kSnapshot, e.name); !digest.empty()) {
      anchors.push_back(std::move(digest));
    }
  }
  base::Result<std::shared_ptr<const HistoryPackList>> packs = loadHistoryPacks(root);
  if (!packs.ok()) return packs.error();
  for (const std::shared_ptr<const HistoryPack>& pack : **packs) {
    for (const HistoryPackObject& object : pack->index.objects) anchors.push_back(object.digest);
  }
  for (const std::string& digest : anchors) {
    if (w.stopped) break;
    if (base::Error err = ctx.Err()) return err;
    if (w.seen.count(digest) != 0) continue;
    // A packed object may be a blob: it fails to decode as a manifest.
    std::optional<StorySnapshotManifest> manifest = w.fullCopy(digest);
    if (!manifest) continue;
    w.seen.insert(digest);
    if (base::Error err = w.from(digest, *manifest, 0, 0)) return err;
  }
  return base::Error();
}

}  // namespace tolq
