// One file of a committed story snapshot, read from the package history and
// proven against the manifest's entry (size and digest). History objects
// are written once and never changed, so the read takes no lock. Safe from
// several threads.
//
//   base::Result<std::string> bytes = tolq::snapshotFileBytes(root, manifest, "story/story.json");
#ifndef TOLQPROTOCOL_EDITS_SNAPSHOT_FILE_H_
#define TOLQPROTOCOL_EDITS_SNAPSHOT_FILE_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// The bytes of the first manifest entry whose path is path. Wrapping
// ErrNotConform(): no such entry ("%w: historical split appearance absent
// from manifest"), bytes of another size or digest ("%w: historical split
// appearance blob differs from manifest"); history read errors unchanged.
base::Result<std::string> snapshotFileBytes(const std::string& root, const StorySnapshotManifest& manifest,
                                            std::string_view path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_SNAPSHOT_FILE_H_
