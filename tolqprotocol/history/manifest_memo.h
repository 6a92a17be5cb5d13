// What one process has computed from snapshot manifests it has read and
// verified, kept across read sessions so that a commit does not repeat the
// work of the commit before it. Every entry is a pure function of inputs
// named by their SHA-256, so it can never be stale: the bytes of a manifest
// are fixed by its digest, and the bytes of a delta record by the digest its
// file name carries. Nothing here stands in for reading: callers still read
// and verify every file they would read without it (a record is still read
// and hashed, an anchor still read and compared with its digest), and only
// skip the decoding, rebuilding and encoding whose result those checks fix.
//
//   kept                                 key                                   bound
//   a rebuilt manifest's bytes           target, base and record digests       64 MiB of bytes
//   a decoded manifest                   manifest digest                       32 MiB of bytes
//   a check passed (preflight, ...)      check and manifest digest             4,096 passes
//
// Each table forgets its oldest entries first when full. Safe from several
// threads.
//
//   if (auto hit = tolq::rebuiltSnapshotMemo(target, record.delta.base, record.digest)) ... *hit is the bytes ...
#ifndef TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_
#define TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_

#include <memory>
#include <string>
#include <string_view>

#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// The bytes rebuilt for target from the base with digest base and the
// record whose bytes hash to record (hex), or null when not kept.
std::shared_ptr<const std::string> rebuiltSnapshotMemo(std::string_view target, std::string_view base,
                                                       std::string_view record);

// Keeps bytes, which applying that record to that base gave and which hash
// to target.
void rememberRebuiltSnapshot(std::string_view target, std::string_view base, std::string_view record,
                             std::shared_ptr<const std::string> bytes);

// A decoded manifest and whether it passed Validate.
struct DecodedManifestMemo {
  std::shared_ptr<const StorySnapshotManifest> manifest;
  bool validated = false;
};

// The decoding of the manifest bytes with this digest, or a null manifest.
DecodedManifestMemo decodedManifestMemo(std::string_view digest);

// Keeps manifest as the decoding of the bytes with this digest, whose
// encoding is encoded bytes long; validated records that it passed
// Validate. A manifest kept already only gains the validated mark.
void rememberDecodedManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                             int64_t encoded, bool validated);

// A check whose pass depends only on a manifest's bytes.
enum class ManifestCheck {
  kPreflight,      // the manifest-mode preflight (json_preflight.h)
  kDeltaEligible,  // eligibleDeltaManifest of the decoded manifest (snapshot_delta.h)
};

// Whether the manifest bytes with this digest passed check.
bool manifestCheckMemo(ManifestCheck check, std::string_view digest);

// Records that the manifest bytes with this digest passed check.
void rememberManifestCheck(ManifestCheck check, std::string_view digest);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_
