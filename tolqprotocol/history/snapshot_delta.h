// A snapshot delta: the record that rebuilds one snapshot manifest from an
// earlier one (its base) by the entries the target adds or changes and the
// paths it drops, with the limits a manifest must meet to take part in
// deltas. Where records are stored and how chains of them are resolved is
// snapshot_resolver.h; this file holds the record, its validation and the
// two pure transformations. Plain values and stateless functions; safe to
// copy, share and call from several threads.
//
//   tolq::StorySnapshotDelta d = tolq::computeSnapshotDelta(target_digest, base_digest, base, target);
//   if (base::Error err = d.Validate()) { ... store a full copy instead ... }
//   base::Result<tolq::StorySnapshotManifest> again = tolq::applySnapshotDelta(base, d);
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_DELTA_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_DELTA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The schema version of every delta record.
inline constexpr std::string_view kStorySnapshotDeltaSchema = "tolq.story-snapshot-delta.v1";

// Upserts and removals one record may hold together.
inline constexpr int64_t kMaxDeltaOperations = 4096;
// Files a manifest may hold to take part in deltas (as base, target or
// result).
inline constexpr int64_t kMaxDeltaManifestFiles = 65536;
// Bytes a delta path may have.
inline constexpr int64_t kMaxDeltaPathBytes = 4096;

// One delta record. Stored as its compact jsonx encoding (members in the
// order below; each upsert path, digest, size), without white space or a
// final newline.
struct StorySnapshotDelta {
  std::string schema_version;  // "schemaVersion": kStorySnapshotDeltaSchema
  std::string target;          // "target": digest of the manifest the record rebuilds
  std::string base;            // "base": digest of the manifest it applies to; never target
  // "upserts": entries the target adds or changes, strictly ascending by
  // path. Absent (missing or null) fails Validate; written as [] then.
  std::optional<std::vector<StorySnapshotFile>> upserts;
  // "removes": paths the target drops, strictly ascending. Absent fails
  // Validate; written as [] then.
  std::optional<std::vector<std::string>> removes;

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, each wrapping ErrNotConform(): wrong schema,
  // target or base not a well-formed digest, target equal to base, a list
  // absent, or more than 4,096 operations ("%w: invalid snapshot delta");
  // an upsert whose path is not a delta path, whose digest is malformed,
  // whose size is negative or whose path is not above the previous one
  // ("%w: invalid delta upsert"); a removal that is not a delta path or not
  // above the previous one ("%w: invalid delta removal"); a removal that is
  // also an upsert's path ("%w: overlapping delta operations").
  base::Error Validate() const;

  bool operator==(const StorySnapshotDelta&) const = default;
};

// Whether path is a snapshot path (snapshotpath.h) that is valid UTF-8 and
// at most 4,096 bytes long.
bool deltaPath(std::string_view path);

// No error when m may take part in deltas. "%w: delta entry limit" for more
// than 65,536 files, "%w: delta path limit" for a path that is not a delta
// path, else m.Validate()'s result.
base::Error eligibleDeltaManifest(const StorySnapshotManifest& m);

// eligibleDeltaManifest for a manifest that has passed Validate already:
// only the entry and path limits are checked.
base::Error eligibleValidDeltaManifest(const StorySnapshotManifest& m);

// The record that turns base into target: the target's files that the base
// lacks or holds with another digest or size, in the target's order, and
// the base's paths the target lacks, sorted. Both lists are present, empty
// when there is nothing. Nothing is validated: the caller validates the
// result (the record between two equal manifests fails, for one).
StorySnapshotDelta computeSnapshotDelta(std::string_view target_digest, std::string_view base_digest,
                                        const StorySnapshotManifest& base, const StorySnapshotManifest& target);

// The manifest that delta makes of base. The record and the base's
// eligibility are checked first (their errors returned); then every removal
// must name a file of the base ("%w: delta removes absent path"), an upsert
// equal to the base's entry fails ("%w: no-op delta upsert") and an upsert
// of a new path when 65,536 files are already held fails ("%w: delta entry
// limit"). Removals apply before upserts. The result, sorted by path, must
// pass StorySnapshotManifest::Validate, whose error is returned. Digests are
// not checked here: the caller knows the base is the one delta.base names
// and compares the result with delta.target.
base::Result<StorySnapshotManifest> applySnapshotDelta(const StorySnapshotManifest& base,
                                                       const StorySnapshotDelta& delta);

// applySnapshotDelta for a base that eligibleDeltaManifest has passed
// already: the same result and errors, without checking the base again.
base::Result<StorySnapshotManifest> applySnapshotDeltaToEligible(const StorySnapshotManifest& base,
                                                                 const StorySnapshotDelta& delta);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_DELTA_H_
