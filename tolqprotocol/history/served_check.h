// Comparing a package's served story files with a snapshot manifest, and
// checking that a package without a ledger serves no story data. Every
// difference (an extra file, a missing one, other bytes, a link or special
// file in the served tree) is reported in one StoryDataConflict
// (story_data_conflict.h); a read failure that is not a conformance error
// (permission, I/O) is returned as it is, never turned into a conflict. Each
// matching file is read once: the files the caller keeps are read whole and
// handed back, the others hashed by streaming, at most eight at a time.
// The caller holds the story-transaction lock and passes its read session
// (read_session.h; observations go into it), or null. Nothing is written or
// repaired.
//
//   auto files = tolq::readStoryDataAgainstManifestLocked(ctx, root, &session, *manifest, tolq::keepDraftPath);
//   if (!files.ok()) return files.error();   // a conflict, a read failure or the context's error
#ifndef TOLQPROTOCOL_HISTORY_SERVED_CHECK_H_
#define TOLQPROTOCOL_HISTORY_SERVED_CHECK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

class ServedObservations;
class StoryReadSession;

// Which matching files' bytes a comparison hands back; an empty test keeps
// none.
using ServedKeepTest = std::function<bool(const std::string& path)>;

// The draft's keep test: every path except asset files (paths under
// "assets/" not ending ".json").
bool keepDraftPath(const std::string& path);

// Compares the served files with manifest and gives the bytes of every
// matching file that keep accepts, by path. A difference gives the
// conflict (a path violation in the served tree: a conflict naming only
// that path); a read failure that is not a conformance error is the first
// such failure in path order; the context's end gives its error and no
// partial map. The served tree is listed first; then the files the
// manifest names are read or hashed on the worker pool, many in one batch
// (SnapshotReader::readPendingEach), and keep is called on those workers,
// once for each matching path: it must be safe from several threads.
// Nothing is read, recorded or counted when the listing fails.
base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestLocked(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, const StorySnapshotManifest& manifest,
    const ServedKeepTest& keep);

// readStoryDataAgainstManifestLocked recording what it sees into
// observations (null: nowhere) instead of a session's: for a caller whose
// session is never asked afterwards what was seen.
base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestRecordingInto(
    const base::Context& ctx, const std::string& root, ServedObservations* observations,
    const StorySnapshotManifest& manifest, const ServedKeepTest& keep);

// Reads the manifest by reference (snapshot_read.h) and compares without
// keeping bytes. Manifest failures are returned unchanged.
base::Error checkStoryDataAgainstSnapshotLocked(const base::Context& ctx, const std::string& root,
                                                StoryReadSession* session, std::string_view ref_path,
                                                std::string_view ref_digest);

// No error when the package serves no story data: every served path
// (text.fountain and info.json included) is absent. A path where a file or
// anything invalid stands differs; the conflict names exactly those paths,
// with no copies.
base::Error checkEmptyStoryDataLocked(const base::Context& ctx, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SERVED_CHECK_H_
