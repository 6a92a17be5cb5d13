/*
 * Holds what a session has learned, so that later reads under the same lock can reuse it. Verified
 * digests are gathered from queued manifests only when asked for, and the rememberManifest
 * overloads pass down to the one that takes a size, which alone changes the manifest cache and its
 * byte count.
 */
#include "tolqprotocol/history/read_session.h"

#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

StoryReadSession::StoryReadSession(StoryLock& lock, Observations observations)
    : lock_(lock), keep_observations_(observations == Observations::kKept) {}
// Defined here, where SnapshotResolver is a complete type, as the unique_ptr needs to delete it.
StoryReadSession::~StoryReadSession() = default;

std::set<std::string>& StoryReadSession::verifiedBlobs() {
  for (const std::shared_ptr<const StorySnapshotManifest>& m : pending_verified_) {
    if (!m->files) continue;
    for (const StorySnapshotFile& f : *m->files) verified_blobs_.insert(f.digest);
  }
  pending_verified_.clear();
  return verified_blobs_;
}

void StoryReadSession::addVerifiedBlobs(std::shared_ptr<const StorySnapshotManifest> manifest) {
  pending_verified_.push_back(std::move(manifest));
}

std::shared_ptr<const StorySnapshotManifest> StoryReadSession::manifest(std::string_view digest) const {
  auto it = manifests_.find(digest);
  return it == manifests_.end() ? nullptr : it->second.manifest;
}

void StoryReadSession::rememberManifest(std::string_view digest, const StorySnapshotManifest& manifest) {
  // Checked before the copy is made, so that remembering a known digest again costs only a
  // look-up.
  if (manifests_.find(digest) != manifests_.end()) return;
  rememberManifest(digest, std::make_shared<const StorySnapshotManifest>(manifest));
}

void StoryReadSession::rememberManifest(std::string_view digest,
                                        std::shared_ptr<const StorySnapshotManifest> manifest) {
  if (manifests_.find(digest) != manifests_.end()) return;
  base::Result<std::string> encoded = encodeStorySnapshotManifest(*manifest);
  // A manifest that fails to encode has no size to count, so it is left uncached and no error is
  // reported.
  if (!encoded.ok()) return;
  rememberManifest(digest, std::move(manifest), static_cast<int64_t>(encoded->size()));
}

void StoryReadSession::rememberManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                                        int64_t size) {
  if (manifests_.find(digest) != manifests_.end()) return;
  // Tested before the cache is emptied, so an oversized manifest does not push out the others.
  if (size > kManifestCacheLimit) return;
  // With 20 MiB held, adding 13 MiB would make 33, so the cache restarts with just the new 13.
  // Callers' shared pointers to dropped manifests stay valid.
  if (manifest_bytes_ + size > kManifestCacheLimit) {
    manifests_.clear();
    manifest_bytes_ = 0;
  }
  manifests_.emplace(std::string(digest), CachedManifest{std::move(manifest), size});
  manifest_bytes_ += size;
  countLogicalCache(manifest_bytes_, static_cast<int64_t>(manifests_.size()));
}

SnapshotResolver& StoryReadSession::snapshots() {
  if (snapshots_ == nullptr) snapshots_ = std::make_unique<SnapshotResolver>();
  return *snapshots_;
}

}  // namespace tolq
