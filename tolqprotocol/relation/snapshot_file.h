// One file of a committed snapshot read back from the package history and
// proven to be what the snapshot's manifest recorded (its size and digest);
// the location split reads the pre-merge copy of an appearance with it.
// Takes no lock; safe from several threads.
#ifndef TOLQPROTOCOL_RELATION_SNAPSHOT_FILE_H_
#define TOLQPROTOCOL_RELATION_SNAPSHOT_FILE_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// The bytes of the manifest's first entry for path, each refusal wrapping
// ErrNotConform(): "historical split appearance absent from manifest" when
// no entry names it; the history store's read error unchanged; "historical
// split appearance blob differs from manifest" when the bytes' length or
// digest is not the entry's.
base::Result<std::string> snapshotFileBytes(const std::string& root, const StorySnapshotManifest& manifest,
                                            std::string_view path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_SNAPSHOT_FILE_H_
