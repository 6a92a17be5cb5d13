/*
 * Turns a snapshot reference into a decoded, validated manifest and can then check the blobs it
 * lists. Reading resolves the bytes first, then looks for a decoded manifest in the session and
 * next in the process's memo, and decodes only when both miss. Verification starts with that read,
 * hashes the blobs concurrently and gathers the outcomes on the calling thread. With a session,
 * both steps share its resolver, manifest cache and set of verified digests.
 */
#include "tolqprotocol/history/snapshot_read.h"

#include <set>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/manifest_memo.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

base::Result<std::shared_ptr<const StorySnapshotManifest>> readStorySnapshotManifestLocked(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, std::string_view ref_path,
    std::string_view ref_digest) {
  if (base::Error err = ctx.Err()) return err;
  if (!validV3Snapshot(ref_path, ref_digest)) return Nonconform("invalid story snapshot reference");
  SnapshotResolver* resolver = session != nullptr ? &session->snapshots() : nullptr;
  base::Result<SharedResolvedSnapshot> resolved = resolveSharedSnapshot(ctx, root, ref_digest, resolver);
  if (!resolved.ok()) return resolved.error();
  // The resolver hands out only bytes it has compared with the digest
  // (resolveSharedSnapshot), so they are not hashed a second time here.
  if (session != nullptr) {
    // Looked up only after the resolution has succeeded, so a cached manifest never hides an error
    // from the resolver.
    if (std::shared_ptr<const StorySnapshotManifest> hit = session->manifest(ref_digest)) return hit;
  }
  const int64_t encoded = static_cast<int64_t>(resolved->data->size());
  // Decoding and validating verified bytes gives the same manifest each
  // time: one this process has validated already is shared.
  DecodedManifestMemo kept = decodedManifestMemo(ref_digest);
  std::shared_ptr<const StorySnapshotManifest> manifest = kept.manifest;
  if (manifest == nullptr) {
    countStoryCost(StoryCost::kManifestDecode, ref_digest);
    auto decoded = std::make_shared<StorySnapshotManifest>();
    if (base::Error err = jsonx::Unmarshal(*resolved->data, decoded.get())) {
      return Nonconform("decode story snapshot manifest: %v", err);
    }
    manifest = std::move(decoded);
  }
  // A memo hit is not enough to skip this: rebuilding a delta keeps its decoded manifest with
  // validated=false. When Validate fails, neither the memo nor the session is updated.
  if (!kept.validated) {
    if (base::Error err = manifest->Validate()) return err;
    rememberDecodedManifest(ref_digest, manifest, /*validated=*/true);
  }
  // Read-only from here: the session's cache shares it with the caller.
  if (session != nullptr) session->rememberManifest(ref_digest, manifest, encoded);
  return manifest;
}

base::Result<std::shared_ptr<const StorySnapshotManifest>> verifyStorySnapshotLocked(const base::Context& ctx,
                                                                                     const std::string& root,
                                                                                     StoryReadSession* session,
                                                                                     std::string_view ref_path,
                                                                                     std::string_view ref_digest) {
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, root, session, ref_path, ref_digest);
  if (!manifest.ok()) return manifest;
  std::set<std::string>* verified = session != nullptr ? &session->verifiedBlobs() : nullptr;
  // These pointers refer to entries inside the manifest, which the local result keeps alive until
  // the function returns. Entries sharing a digest are all queued, as the verified set grows only
  // after the hashing.
  std::vector<const StorySnapshotFile*> pending;
  for (const StorySnapshotFile& f : *(*manifest)->files) {
    if (verified == nullptr || verified->count(f.digest) == 0) pending.push_back(&f);
  }
  // One slot per pending entry: each task writes only its own, so the slots need no lock and keep
  // manifest order whichever task ends first.
  std::vector<base::Error> slots(pending.size());
  SnapshotReader reader(root);
  base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(pending.size()), [&](int64_t i) {
    const StorySnapshotFile& f = *pending[i];
    base::Result<HistoryObjectHash> h = hashHistoryObject(reader, HistoryObjectKind::kBlob, f.digest);
    if (!h.ok()) {
      slots[i] = h.error();
    } else if (h->digest != f.digest || h->size != f.size) {
      slots[i] = Nonconform("story snapshot blob for %s is corrupt", f.path);
    }
  });
  // An empty slot reads as success, so a pool error has to return before the loop below records
  // any digest.
  if (pool) return pool;
  // With three pending blobs and the second corrupt, the first is recorded, the second's error is
  // returned, and the third stays unrecorded even if its hash matched.
  for (size_t i = 0; i < pending.size(); ++i) {
    if (slots[i]) return slots[i];
    if (verified != nullptr) verified->insert(pending[i]->digest);
  }
  return manifest;
}

}  // namespace tolq
