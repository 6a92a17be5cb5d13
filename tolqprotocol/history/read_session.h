// StoryReadSession: what one holding of the story-transaction lock
// (lock/storylock.h) remembers while it reads and commits story data: the
// blobs verified under it, the served files observed under it, the decoded
// manifests, the snapshot resolver and the set of directories whose sync is
// deferred to the transaction's end. The holder makes a session beside its
// lock, passes it to the routines that may cache, and drops it no later
// than it releases the lock; the lock itself only locks. Nothing here is
// written to disk. Code that runs without a session caches nothing.
//
// The observed map may be written by the workers of one reader at once and
// has its own mutex; every other member is used only by the thread that
// holds the lock, or by a thread it hands that member to while it leaves it
// alone (a commit's capture, written beside its checks, uses the resolver).
//
//   auto lock = tolq::AcquireStoryLock(ctx, root, tolq::StoryLockMode::kShared);
//   if (!lock.ok()) return lock.error();
//   tolq::StoryReadSession session(**lock);
//   auto m = tolq::verifyStorySnapshotLocked(ctx, root, &session, ref.path, ref.digest);
#ifndef TOLQPROTOCOL_HISTORY_READ_SESSION_H_
#define TOLQPROTOCOL_HISTORY_READ_SESSION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/history/served_observations.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

class SnapshotResolver;
class StoryLock;

// The bound on the decoded manifests, in bytes of their stored encoding.
inline constexpr int64_t kManifestCacheLimit = 33554432;

class StoryReadSession {
 public:
  // Whether a session keeps what its readers see of the served files. A
  // holder that never asks for those observations (a commit, whose checks
  // read every served file again) makes its session without them, so that
  // no record of a served file is made or freed.
  enum class Observations { kKept, kNotKept };

  // A session of the holding lock; lock must outlive it.
  explicit StoryReadSession(StoryLock& lock, Observations observations = Observations::kKept);
  ~StoryReadSession();
  StoryReadSession(const StoryReadSession&) = delete;
  StoryReadSession& operator=(const StoryReadSession&) = delete;

  // The lock whose holding this session belongs to.
  StoryLock& lock() const { return lock_; }

  // Blob digests known to be stored with the recorded bytes.
  std::set<std::string>& verifiedBlobs();
  // Adds the digest of every file the manifest names to verifiedBlobs,
  // when that set is next asked for rather than at once.
  void addVerifiedBlobs(std::shared_ptr<const StorySnapshotManifest> manifest);

  // What the readers of this session saw of the served files.
  ServedObservations& observations() { return observations_; }
  // Where the readers of this session record what they see: observations(),
  // or null when the session keeps none.
  ServedObservations* observationsToRecord() { return keep_observations_ ? &observations_ : nullptr; }

  // The manifest cached under digest, or null. Shared with other readers of
  // the same session: read-only.
  std::shared_ptr<const StorySnapshotManifest> manifest(std::string_view digest) const;
  // Caches a manifest unless one is cached under digest already or its
  // encoding is over 32 MiB; when the cache would pass 32 MiB it is emptied
  // first. Reports the cache's size to the cost counters.
  void rememberManifest(std::string_view digest, const StorySnapshotManifest& manifest);
  // The same, keeping the caller's manifest itself rather than a copy.
  void rememberManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest);
  // The same for a manifest whose encoding is known to be encoded bytes long.
  void rememberManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                        int64_t encoded);
  // What the manifest cache holds: encoded bytes and entries.
  int64_t manifestBytes() const { return manifest_bytes_; }
  size_t manifestEntries() const { return manifests_.size(); }

  // The snapshot resolver of this session, made at first use.
  SnapshotResolver& snapshots();

  // The directories whose sync is deferred to the transaction's end.
  StagedDirs& staged() { return staged_; }

 private:
  struct CachedManifest {
    std::shared_ptr<const StorySnapshotManifest> manifest;
    int64_t encoded = 0;
  };

  StoryLock& lock_;
  std::set<std::string> verified_blobs_;
  std::vector<std::shared_ptr<const StorySnapshotManifest>> pending_verified_;
  const bool keep_observations_;
  ServedObservations observations_;
  std::map<std::string, CachedManifest, std::less<>> manifests_;
  int64_t manifest_bytes_ = 0;
  std::unique_ptr<SnapshotResolver> snapshots_;
  StagedDirs staged_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_READ_SESSION_H_
