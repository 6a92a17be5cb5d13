// One walk over every snapshot manifest that a package's history/ keeps:
// full copies (loose or packed) as they are stored, and the target of each
// delta record rebuilt from its base's manifest, bases first, so that the
// walk reads the snapshot stores once and rebuilds each snapshot once
// however long its chain (a resolution of each digest one by one rebuilds
// the chain below it every time its cache has let the levels go). At most
// one manifest per level of the chain being walked is held at a time.
//
// What the walk takes for a snapshot is what a resolution
// (snapshot_resolver.h) would: a full copy that passes its digest, the
// preflight of a manifest read as a base, decoding and Validate; a record
// that passes its checks, at most 31 records above a full copy and 8 MiB of
// them along a chain, a rebuilt manifest of at most 16 MiB whose digest is
// the record's target. A snapshot that fails (a missing or unreadable
// base, a corrupt copy or record, a chain past the limits) is passed over,
// and so is every snapshot stored above it. Stateless; safe from several
// threads.
//
//   base::Error err = tolq::walkStoredSnapshots(ctx, root, [&](std::string_view digest, const auto& m) {
//     ... m.files ...
//     return true;  // false ends the walk
//   });
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_WALK_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_WALK_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// Called once for each readable snapshot, with its digest and manifest;
// false ends the walk.
using StoredSnapshotVisit = std::function<bool(std::string_view digest, const StorySnapshotManifest& manifest)>;

// Walks root's stored snapshots (see above), each visited once, in no
// promised order. Errors: the context's, between snapshots; a failure to
// list a store other than its absence ("tolq: list stored snapshots: %w"),
// or to load the packs.
base::Error walkStoredSnapshots(const base::Context& ctx, const std::string& root, const StoredSnapshotVisit& visit);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_WALK_H_
