/*
 * Keeps what was learned during one holding of the story lock, so that later reads can reuse it.
 * Observations are copied in and out under a mutex, while manifests and the resolver rely on a
 * single thread using them.
 */
#include "tolqprotocol/story_lock_caches.h"

#include "tolqprotocol/readcost.h"
#include "tolqprotocol/snapshot_resolver.h"

namespace tolq {

// Defined here, where SnapshotResolver is a complete type, because the unique_ptr member must be
// able to delete it.
StoryLockCaches::StoryLockCaches() = default;
StoryLockCaches::~StoryLockCaches() = default;

std::optional<ServedObservation> StoryLockCaches::observed(std::string_view rel) const {
  std::lock_guard lock(observed_mu_);
  auto it = observed_.find(rel);
  if (it == observed_.end()) return std::nullopt;
  return it->second;
}

void StoryLockCaches::recordObserved(std::string_view rel, ServedObservation observation) {
  std::lock_guard lock(observed_mu_);
  auto it = observed_.find(rel);
  if (it == observed_.end()) {
    observed_.emplace(std::string(rel), std::move(observation));
  } else {
    it->second = std::move(observation);
  }
}

std::map<std::string, ServedObservation> StoryLockCaches::observedSnapshot() const {
  std::lock_guard lock(observed_mu_);
  return std::map<std::string, ServedObservation>(observed_.begin(), observed_.end());
}

// The caller shares ownership, so a manifest it holds outlives a later emptying of the cache.
std::shared_ptr<const StorySnapshotManifest> StoryLockCaches::manifest(std::string_view digest) const {
  auto it = manifests_.find(digest);
  return it == manifests_.end() ? nullptr : it->second.manifest;
}

void StoryLockCaches::rememberManifest(std::string_view digest, const StorySnapshotManifest& manifest) {
  if (manifests_.find(digest) != manifests_.end()) return;
  base::Result<std::string> encoded = encodeStorySnapshotManifest(manifest);
  // A manifest that cannot be encoded is left uncached without an error.
  if (!encoded.ok()) return;
  const int64_t size = static_cast<int64_t>(encoded->size());
  if (size > kManifestCacheLimit) return;
  // With 30 MiB held, a 5 MiB manifest empties the cache and leaves 5 MiB.
  if (manifest_bytes_ + size > kManifestCacheLimit) {
    manifests_.clear();
    manifest_bytes_ = 0;
  }
  manifests_.emplace(std::string(digest),
                     CachedManifest{std::make_shared<const StorySnapshotManifest>(manifest), size});
  manifest_bytes_ += size;
  countLogicalCache(manifest_bytes_, static_cast<int64_t>(manifests_.size()));
}

SnapshotResolver& StoryLockCaches::snapshots() {
  if (snapshots_ == nullptr) snapshots_ = std::make_unique<SnapshotResolver>();
  return *snapshots_;
}

}  // namespace tolq
