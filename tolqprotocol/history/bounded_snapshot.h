// Bounded reads and encodings of snapshot documents, the guards the snapshot
// resolver puts in front of files that other machines may have written: a
// read that refuses a file above a byte limit or one that changes size while
// it is read, and encoders that build a manifest or a delta record only when
// its compact encoding stays within budget, measuring entry by entry so an
// oversized document is refused before its encoding is built. Every refusal
// wraps ErrNotConform(). Stateless and safe from several threads.
//
//   base::Result<std::string> b = tolq::boundedSnapshotRead(root, rel, tolq::kMaxDeltaRecordBytes);
//   base::Result<std::string> m = tolq::boundedManifestBytes(manifest);
#ifndef TOLQPROTOCOL_HISTORY_BOUNDED_SNAPSHOT_H_
#define TOLQPROTOCOL_HISTORY_BOUNDED_SNAPSHOT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// Bytes of a manifest's compact encoding that boundedManifestBytes allows.
inline constexpr int64_t kManifestEncodingBudget = 16777216;
// Bytes of a delta record's compact encoding that boundedDeltaBytes allows.
inline constexpr int64_t kDeltaEncodingBudget = 1048576;

// The bytes of the package file rel, a regular file reached through real
// directories (the snapshot reader's errors, unchanged). A file larger than
// limit gives "%w: delta byte limit" (one of exactly limit bytes is read);
// one whose length read differs from the size first seen gives "%w: delta
// file changed size during read". At most size + 1 bytes are read. Open and
// read failures are the system's errors.
base::Result<std::string> boundedSnapshotRead(const std::string& root, std::string_view rel, int64_t limit);

// The compact encoding of m when m is eligible for deltas (that check's
// error otherwise) and the encoding is at most 16 MiB ("%w: delta manifest
// byte limit" otherwise).
base::Result<std::string> boundedManifestBytes(const StorySnapshotManifest& m);

// As boundedManifestBytes for a manifest already known to be eligible (the
// result of applySnapshotDelta, say): only the budget is checked.
base::Result<std::string> boundedEligibleManifestBytes(const StorySnapshotManifest& m);

// The compact encoding of d when d passes Validate (its error otherwise)
// and the encoding is at most 1 MiB ("%w: delta record byte limit"
// otherwise).
base::Result<std::string> boundedDeltaBytes(const StorySnapshotDelta& d);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_BOUNDED_SNAPSHOT_H_
