// StoryDataConflict: the error that a package's served story files differ
// from its committed snapshot (or that story data is served where none may
// be), naming every differing path and the file-sync conflict copies among
// them. It travels as a base::Error carrying the conflict as its payload
// (base::As<StoryDataConflict>) and wrapping ErrStoryDataDiffers(), and
// also ErrSyncConflictCopy() when there are copies. Plain values; safe to
// copy and share.
//
//   base::Error err = tolq::newStoryDataConflict(root, paths).ToError();
//   if (const auto* c = base::As<tolq::StoryDataConflict>(err)) { ... c->paths ... }
//   base::Is(err, tolq::ErrStoryDataDiffers());   // always true
#ifndef TOLQPROTOCOL_HISTORY_STORY_DATA_CONFLICT_H_
#define TOLQPROTOCOL_HISTORY_STORY_DATA_CONFLICT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "tolq: story data differs from committed snapshot"
const base::Error& ErrStoryDataDiffers();
// "tolq: a sync conflict copy sits beside a story file"
const base::Error& ErrSyncConflictCopy();

// A file-sync tool's conflict copy and the story file it shadows.
struct SyncConflictCopy {
  std::string copy;      // "copy": the copy's package path
  std::string original;  // "original": the story file's package path

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const SyncConflictCopy&) const = default;
};

struct StoryDataConflict {
  std::vector<std::string> paths;        // "paths": every differing path, ascending
  std::vector<SyncConflictCopy> copies;  // "copies", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // With copies: "tolq: a sync conflict copy sits beside a story file: " and
  // "<copy> is another device's copy of <original>" per copy joined by "; ".
  // Without: "tolq: story data differs from committed snapshot at " and the
  // paths joined by ", ".
  std::string Text() const;
  // ErrSyncConflictCopy() (only with copies), then ErrStoryDataDiffers().
  std::vector<base::Error> Unwrap() const;
  // The error with Text(), Unwrap() as its causes and this as its payload.
  base::Error ToError() const;

  bool operator==(const StoryDataConflict&) const = default;
};

// The original story file that the package path rel is a file-sync
// conflict copy of, or none. rel must lie under story/, graph/ or assets/
// and not be the path of a catalogue document kind; its stem (base name
// without the last "." and what follows) must end, after its first
// character, in " (<note with "conflicted copy">)", " (Case Conflict)",
// " (Selective Sync Conflict)" or, failing that, " <digits>"; the original,
// the same name without that ending, must exist as a regular file (a final
// symbolic link not followed). Never fails.
std::optional<std::string> syncConflictOriginal(const std::string& root, std::string_view rel);

// The conflict naming paths (kept as given, sorted by the caller) with a
// copy entry, in path order, for each path syncConflictOriginal recognises.
StoryDataConflict newStoryDataConflict(const std::string& root, const std::vector<std::string>& paths);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_STORY_DATA_CONFLICT_H_
