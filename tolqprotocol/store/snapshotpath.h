// The set of package paths that belong to the story snapshot: the screenplay
// text, the package info and every file below story/, graph/ and assets/
// except the ledger. Writes to these paths change committed story data, so
// the ordinary write guard (writeguard.h) treats them apart. Stateless and
// safe from several threads.
//
//   tolq::validStorySnapshotPath("story/scene/scene_01.../scene.json");  // true
//   tolq::validStorySnapshotPath("story/ledger.json");                   // false
//   tolq::validStorySnapshotPath("media.json");                          // false
#ifndef TOLQPROTOCOL_STORE_SNAPSHOTPATH_H_
#define TOLQPROTOCOL_STORE_SNAPSHOTPATH_H_

#include <string_view>

namespace tolq {

// Whether the package-relative path ("/" separators) belongs to the story
// snapshot. False for the empty path, one beginning with "/", one that
// differs from its lexical cleaning, and one holding a backslash or a NUL
// byte; true for "text.fountain" and "info.json"; false for
// "story/ledger.json"; true for a longer path below "story/", "graph/" or
// "assets/"; false for anything else.
bool validStorySnapshotPath(std::string_view path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_SNAPSHOTPATH_H_
