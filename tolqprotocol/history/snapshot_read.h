// Reading a story snapshot by its reference, and verifying it: the manifest
// is always rebuilt by the snapshot resolver, which compares it with the
// reference digest; the read session's manifest cache (read_session.h) and
// the process's memo of decoded manifests (manifest_memo.h) save only the
// decoding and validation. Verification also hashes every blob the
// manifest names, at most eight at a time, except those already verified
// in the same session. The caller holds the story-transaction lock (shared
// for reads, exclusive for commits) and passes its read session, or null to
// cache nothing; a returned manifest may be shared with other readers of the
// session and is read-only. Runs on the thread that holds the lock.
//
//   auto m = tolq::verifyStorySnapshotLocked(ctx, root, &session, change.snapshot.path, change.snapshot.digest);
//   if (!m.ok()) return m.error();
//   for (const tolq::StorySnapshotFile& f : *(*m)->files) { ... }
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_READ_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_READ_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

class StoryReadSession;

// The manifest the reference names. Errors: the context's; "%w: invalid
// story snapshot reference"; the resolver's; "%w: story snapshot manifest
// digest mismatch"; "%w: decode story snapshot manifest: %v"; Validate's.
base::Result<std::shared_ptr<const StorySnapshotManifest>> readStorySnapshotManifestLocked(const base::Context& ctx,
                                                                                           const std::string& root,
                                                                                           StoryReadSession* session,
                                                                                           std::string_view ref_path,
                                                                                           std::string_view ref_digest);

// As readStorySnapshotManifestLocked, and every blob not yet verified in
// the session hashed as stored (loose or packed) and compared with its entry:
// "%w: story snapshot blob for %s is corrupt" with the first differing
// entry's path in manifest order, or the store's error unchanged. With a
// session, the digests verified before the first failure are remembered.
base::Result<std::shared_ptr<const StorySnapshotManifest>> verifyStorySnapshotLocked(const base::Context& ctx,
                                                                                     const std::string& root,
                                                                                     StoryReadSession* session,
                                                                                     std::string_view ref_path,
                                                                                     std::string_view ref_digest);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_READ_H_
