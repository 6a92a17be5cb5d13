// The snapshot resolver: rebuilds a snapshot manifest's stored bytes from
// its full copy (loose or packed) or from a chain of delta records above a
// full copy, verifying every step, and writes new manifests as a delta
// against a base where that is allowed. A SnapshotResolver caches what it
// rebuilt; a read session keeps one per holding of the story-transaction
// lock (read_session.h), and code without a session resolves without one.
// A chain is read and checked down to its full copy on every resolution;
// levels below one whose bytes the process kept for that same chain
// (manifest_memo.h) are not rebuilt, and so not cached either.
//
// Delta records lie at history/snapshot-deltas/sha256/<T>/<R>.json, T the
// hex of the target manifest's digest and R the hex of the SHA-256 of the
// record's own bytes: at most one record per target directory, names
// beginning with "." (temporary files) ignored, every component a real
// directory. A record is exactly its compact jsonx encoding.
//
// Limits of one resolution:
//   delta records above a full copy              31
//   one delta record                             1,048,576 bytes
//   delta record bytes read along one chain      8,388,608 bytes
//   a full copy read as a base                   16,777,216 bytes
//   a rebuilt manifest's encoding                16,777,216 bytes
//   one cached manifest, and the whole cache     33,554,432 bytes
// Every refusal of this file wraps ErrNotConform() ("tolq: document does not
// conform: ..."); context, file-system and history-store errors pass through.
//
// A SnapshotResolver has no lock of its own: it is used by one thread at a
// time, the holder of its story-transaction lock. The free functions are
// safe from several threads.
//
//   tolq::SnapshotResolver& r = caches.snapshots();
//   base::Result<tolq::ResolvedSnapshot> s = r.resolve(ctx, root, digest);
//   if (!s.ok()) return s.error();
//   ... s->data is the manifest's stored bytes, s->meta.depth its delta depth ...
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_RESOLVER_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_RESOLVER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

class StagedDirs;

// "history/snapshot-deltas/sha256".
inline constexpr std::string_view kSnapshotDeltasDir = "history/snapshot-deltas/sha256";

// Delta records a manifest may lie above its full copy.
inline constexpr int64_t kMaxDeltaDepth = 31;
// Bytes of one delta record.
inline constexpr int64_t kMaxDeltaRecordBytes = 1048576;
// Bytes of the delta records read along one chain.
inline constexpr int64_t kMaxDeltaChainBytes = 8388608;
// Bytes of a full copy read as a base, and of a rebuilt manifest.
inline constexpr int64_t kMaxDeltaManifestBytes = 16777216;
// Bytes of one cached manifest and of the whole cache.
inline constexpr int64_t kMaxResolverCacheBytes = 33554432;

// How a manifest was rebuilt: the delta records applied above its full copy
// (0 for a full copy) and their total length in bytes.
struct SnapshotResolution {
  int64_t depth = 0;
  int64_t encoded = 0;

  bool operator==(const SnapshotResolution&) const = default;
};

// A rebuilt manifest: its stored bytes and how they were rebuilt.
struct ResolvedSnapshot {
  std::string data;
  SnapshotResolution meta;
};

class SnapshotResolver {
 public:
  SnapshotResolver();
  ~SnapshotResolver();
  SnapshotResolver(const SnapshotResolver&) = delete;
  SnapshotResolver& operator=(const SnapshotResolver&) = delete;

  // resolveSnapshot with this resolver's cache.
  base::Result<ResolvedSnapshot> resolve(const base::Context& ctx, const std::string& root, std::string_view digest);

  // The cached digests, oldest first.
  const std::deque<std::string>& order() const { return order_; }
  // The total length of the cached manifests.
  int64_t bytes() const { return bytes_; }

 private:
  friend class SnapshotChain;

  // A cached manifest: its bytes, shared with those it was handed to, and
  // the key of the chain they were rebuilt along.
  struct Cached {
    std::shared_ptr<const std::string> data;
    SnapshotResolution meta;
    std::string chain;
  };

  // The cache entry for digest, or null.
  const Cached* cached(std::string_view digest) const;
  // Caches a rebuilt manifest: nothing for one over 32 MiB or one already
  // cached; otherwise the oldest entries go until it fits in 32 MiB.
  void remember(std::string_view digest, std::shared_ptr<const std::string> data, SnapshotResolution meta,
                std::string_view chain);

  std::map<std::string, Cached, std::less<>> cache_;
  std::deque<std::string> order_;  // insertion order; hits do not refresh
  int64_t bytes_ = 0;
};

// The manifest with this digest, rebuilt and verified; resolver may be null
// (nothing cached). Counts one snapshot resolution. Errors: "%w: invalid
// snapshot digest" for a digest not "sha256:" and 64 lowercase hex digits;
// "%w: snapshot delta cycle or depth limit" for a chain that meets a digest
// again or reaches depth 32; "%w: snapshot delta depth limit" for a record
// found 31 levels deep; "%w: delta byte limit" when the records pass 1 MiB
// each or 8 MiB together; "%w: cached delta chain budget" when a cached
// manifest would carry the chain past those limits; "%w: missing snapshot
// %s" when neither a record nor a full copy exists; "%w: decode delta base",
// "%w: delta logical digest mismatch" and the record, full-copy and
// preflight errors below.
base::Result<ResolvedSnapshot> resolveSnapshot(const base::Context& ctx, const std::string& root,
                                               std::string_view digest, SnapshotResolver* resolver);

// A rebuilt manifest whose bytes are shared with the resolver's cache
// rather than copied; read-only.
struct SharedResolvedSnapshot {
  std::shared_ptr<const std::string> data;
  SnapshotResolution meta;
};

// resolveSnapshot without copying the bytes: the same checks, errors and
// counts. The bytes always hash to digest: each full copy is compared with
// its digest as it is read and each rebuilt manifest as it is rebuilt.
base::Result<SharedResolvedSnapshot> resolveSharedSnapshot(const base::Context& ctx, const std::string& root,
                                                           std::string_view digest, SnapshotResolver* resolver);

// The package-relative directory of a target's record:
// kSnapshotDeltasDir + "/" + the digest's hex.
std::string snapshotDeltaDir(std::string_view target_digest);

// The package-relative path of the record with these bytes for target:
// snapshotDeltaDir(target) + "/" + hex of SHA-256 of bytes + ".json".
std::string snapshotDeltaRecordPath(std::string_view target_digest, std::string_view bytes);

// Whether name is the last part of snapshotDeltaDir for a well-formed
// target digest: the folder of one target's record.
bool isSnapshotDeltaDirName(std::string_view name);

// Whether name is a record's file name in its target's folder, as
// snapshotDeltaRecordPath names it: 64 characters of 0-9 a-f and ".json".
bool isSnapshotDeltaRecordName(std::string_view name);

// The package-relative path of the target's record, or "" when there is
// none (a missing directory, or only names beginning with "."). Errors: the
// context's; "%w: invalid delta directory" for a component that is a file
// or a symbolic link; "%w: ambiguous or invalid delta record" for a
// malformed name or a second record; status and listing failures unchanged.
base::Result<std::string> locateSnapshotDelta(const base::Context& ctx, const std::string& root,
                                              std::string_view target_digest);

// A delta record read and checked, and its length in bytes.
struct SnapshotDeltaRecord {
  StorySnapshotDelta delta;
  int64_t length = 0;
  std::string digest;  // the hex SHA-256 of the record's bytes, as its name carries it
};

// The target's record, read with at most min(budget, 1 MiB) bytes, or none
// when it has none. Errors: locateSnapshotDelta's; the bounded read's ("%w:
// delta byte limit", ...); "%w: delta physical digest mismatch" when the
// name is not the digest of the bytes; the delta-mode preflight's; "%w:
// decode snapshot delta: %v"; the record's Validate; "%w: delta target
// directory mismatch" for a record of another target.
base::Result<std::optional<SnapshotDeltaRecord>> snapshotDeltaRecordContext(const base::Context& ctx,
                                                                            const std::string& root,
                                                                            std::string_view target_digest,
                                                                            int64_t budget);

// The full copy of a manifest: the loose history/snapshots/sha256/<hex>.json
// and any packed copies, which must agree; none when there is no copy.
// bounded reads the loose copy with a 16 MiB limit. Errors: the read's;
// "%w: story snapshot manifest digest mismatch" for a loose copy of other
// bytes; "%w: full snapshot copies disagree"; "%w: packed snapshot copy is
// corrupt"; the pack store's.
base::Result<std::optional<std::string>> readSnapshotFullCopies(const std::string& root, std::string_view digest,
                                                                bool bounded);

// A record chosen to store a manifest, and its stored bytes.
struct EncodedSnapshotDelta {
  StorySnapshotDelta delta;
  std::string bytes;
};

// The record that would store the manifest (target, whose stored bytes are
// target_bytes) against base, or none when a full copy must be stored
// instead: no base reference; a manifest over 16 MiB or not eligible; equal
// digests; a base more than 30 levels deep, over 16 MiB, failing the
// manifest-mode preflight or not eligible; a record that fails Validate,
// does not rebuild target_bytes exactly, encodes to 1 MiB or more, is not
// shorter than target_bytes, or would carry the chain past 8 MiB. Errors:
// "%w: unauthenticated delta base reference" for a base reference not of
// the form history/snapshots/sha256/<hex>.json and "sha256:<hex>"; the base's
// resolution and decoding errors; other encoding errors.
base::Result<std::optional<EncodedSnapshotDelta>> encodeSnapshotDelta(const base::Context& ctx, const std::string& root,
                                                                      const LedgerSnapshotReference& base_ref,
                                                                      const StorySnapshotManifest& target,
                                                                      std::string_view target_bytes,
                                                                      SnapshotResolver* resolver);

// Publishes a record: raises the package format to generation 2 first
// (package_format.h), refuses another record for the target ("%w: ambiguous
// delta publication"), writes the immutable record file and syncs (or
// stages into *staged) every directory from the record's up to the root.
base::Error publishSnapshotDelta(const base::Context& ctx, const std::string& root, const EncodedSnapshotDelta& record,
                                 StagedDirs* staged);

// Stores the manifest {schema_version, files} relative to a base reference
// (both members empty for none) and gives its snapshot reference, always
// history/snapshots/sha256/<hex>.json with its digest. An existing record
// for the digest must rebuild the same bytes ("%w: existing delta differs");
// a manifest already packed is not written again; a missing one is stored
// as a delta where encodeSnapshotDelta chooses one, else as a full copy
// (writeHistoryObject), which is also what an existing loose copy gets (it
// only checks the bytes). Directory syncs go into *staged, or happen at
// once when it is null.
base::Result<LedgerSnapshotReference> writeBasedSnapshotManifest(const base::Context& ctx, const std::string& root,
                                                                 std::string_view schema_version,
                                                                 const std::vector<StorySnapshotFile>& files,
                                                                 const LedgerSnapshotReference& base_ref,
                                                                 StagedDirs* staged, SnapshotResolver* resolver);

// writeBasedSnapshotManifest for a manifest already built (its files list
// present; validated when it has passed Validate, which is then not done
// again), setting *encoded (when not null) to the length of its stored
// bytes once they are encoded.
base::Result<LedgerSnapshotReference> writeBasedSnapshotManifestOf(
    const base::Context& ctx, const std::string& root, const StorySnapshotManifest& manifest, bool validated,
    const LedgerSnapshotReference& base_ref, StagedDirs* staged, SnapshotResolver* resolver, int64_t* encoded);

// The work of storing a manifest as a delta that needs nothing but the
// manifest and a base manifest in memory, done ahead of
// writeEncodedSnapshotManifest (on another thread, say): whether the
// manifest passed the delta eligibility check (eligibleValidDeltaManifest
// where it has passed Validate, else eligibleDeltaManifest), and the
// record computeSnapshotDelta builds against base when it passed and base
// is given. The record is used only where the base the resolver finds is
// that very object.
struct PreparedSnapshotDelta {
  bool eligible = false;
  const StorySnapshotManifest* base = nullptr;
  std::optional<StorySnapshotDelta> delta;
};

// Prepares the delta of manifest, whose stored bytes have this digest,
// against base (null for none), the manifest of base_digest. With an empty
// digest (not known yet) the record's target is left empty for the caller
// to set.
PreparedSnapshotDelta prepareSnapshotDelta(const StorySnapshotManifest& manifest, bool validated,
                                           std::string_view digest, const StorySnapshotManifest* base,
                                           std::string_view base_digest);

// writeBasedSnapshotManifestOf for a manifest already encoded: bytes are
// encodeStorySnapshotManifest(manifest) and digest their digest text, and
// prepared (null for none) is prepareSnapshotDelta's for it. The same
// checks, writes and errors from the encoding on.
base::Result<LedgerSnapshotReference> writeEncodedSnapshotManifest(
    const base::Context& ctx, const std::string& root, const StorySnapshotManifest& manifest, bool validated,
    const std::shared_ptr<const std::string>& bytes, std::string_view digest, const PreparedSnapshotDelta* prepared,
    const LedgerSnapshotReference& base_ref, StagedDirs* staged, SnapshotResolver* resolver);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_RESOLVER_H_
