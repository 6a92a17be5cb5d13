// The caches that live as long as one holding of the story-transaction lock
// (storylock.h): the blobs verified under it, the served files observed
// under it, the decoded manifests, the snapshot resolver and the set of
// directories whose sync is deferred to the transaction's end. A
// StoryLock makes its caches at first use and drops them with itself;
// nothing here is written to disk. Code that runs without a lock caches
// nothing.
//
// The observed map may be written by the workers of one reader at once and
// has its own mutex; every other member is used only by the thread that
// holds the lock.
#ifndef TOLQPROTOCOL_STORY_LOCK_CACHES_H_
#define TOLQPROTOCOL_STORY_LOCK_CACHES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tolqprotocol/atomic.h"
#include "tolqprotocol/servedcache.h"
#include "tolqprotocol/snapshot_manifest.h"

namespace tolq {

class SnapshotResolver;

// What a reader saw of one served file.
struct ServedObservation {
  FileInfo info;
  std::string digest;

  bool operator==(const ServedObservation&) const = default;
};

// The bound on the decoded manifests, in bytes of their stored encoding.
inline constexpr int64_t kManifestCacheLimit = 33554432;

class StoryLockCaches {
 public:
  StoryLockCaches();
  ~StoryLockCaches();
  StoryLockCaches(const StoryLockCaches&) = delete;
  StoryLockCaches& operator=(const StoryLockCaches&) = delete;

  // Blob digests known to be stored with the recorded bytes.
  std::set<std::string>& verifiedBlobs() { return verified_blobs_; }

  // The observation recorded for a package path, if any.
  std::optional<ServedObservation> observed(std::string_view rel) const;
  // Records (replaces) the observation of a package path.
  void recordObserved(std::string_view rel, ServedObservation observation);
  // A copy of every observation, by package path.
  std::map<std::string, ServedObservation> observedSnapshot() const;

  // The manifest cached under digest, or null. Shared with other readers of
  // the same lock: read-only.
  std::shared_ptr<const StorySnapshotManifest> manifest(std::string_view digest) const;
  // Caches a manifest unless one is cached under digest already or its
  // encoding is over 32 MiB; when the cache would pass 32 MiB it is emptied
  // first. Reports the cache's size to the cost counters.
  void rememberManifest(std::string_view digest, const StorySnapshotManifest& manifest);
  // What the manifest cache holds: encoded bytes and entries.
  int64_t manifestBytes() const { return manifest_bytes_; }
  size_t manifestEntries() const { return manifests_.size(); }

  // The snapshot resolver of this holding, made at first use.
  SnapshotResolver& snapshots();

  // The directories whose sync is deferred to the transaction's end.
  StagedDirs& staged() { return staged_; }

 private:
  struct CachedManifest {
    std::shared_ptr<const StorySnapshotManifest> manifest;
    int64_t encoded = 0;
  };

  std::set<std::string> verified_blobs_;
  mutable std::mutex observed_mu_;  // guards observed_
  std::map<std::string, ServedObservation, std::less<>> observed_;
  std::map<std::string, CachedManifest, std::less<>> manifests_;
  int64_t manifest_bytes_ = 0;
  std::unique_ptr<SnapshotResolver> snapshots_;
  StagedDirs staged_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_LOCK_CACHES_H_
