// Publication of a target snapshot: making a package's served story files
// equal a snapshot, from a base snapshot that they are known to equal. Only
// paths whose served state differs from the target are rewritten (through
// the transaction file write) or removed; every touched directory is synced
// once after all files are written, and each rewritten path is observed
// again. A served file that matches neither the base entry nor the target
// entry was changed by someone else, and publication refuses to overwrite
// it. Served files are observed by at most eight workers at once. Runs on
// the thread that holds the story-transaction lock exclusively.
#ifndef TOLQPROTOCOL_TRANSACTION_PUBLISH_H_
#define TOLQPROTOCOL_TRANSACTION_PUBLISH_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_committed.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/transaction/staged_ahead.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

class StoryReadSession;

// A manifest's entries by path.
using SnapshotIndex = std::map<std::string, StorySnapshotFile>;

// The entries of m by path.
SnapshotIndex indexSnapshotManifest(const StorySnapshotManifest& m);

// The entries of the snapshot a reference names (read under the lock); an
// empty reference (path and digest empty) names no entries.
base::Result<SnapshotIndex> readSnapshotIndexLocked(const base::Context& ctx, const std::string& root,
                                                    StoryReadSession* session, std::string_view ref_path,
                                                    std::string_view ref_digest);

// Whether an observed served file matches the index at path: never an
// invalid observation; absent where the index lacks the path; else present
// with the entry's digest and size.
bool servedFileMatches(const ObservedStoryFile& observed, const SnapshotIndex& index, const std::string& path);

// The sorted union of the paths of a and b.
std::vector<std::string> unionOfSnapshotPaths(const SnapshotIndex& a, const SnapshotIndex& b);

// Observes every path at most eight at a time; the results by position, or
// the first observation error in path order, or the context's error.
base::Result<std::vector<ObservedStoryFile>> observeStoryPaths(const base::Context& ctx, SnapshotReader& reader,
                                                               const std::vector<std::string>& paths);

// The files that stand at paths as observeStoryPaths saw them (seen, by
// position), in their order, with their digests and sizes: a path with no
// file, or whose observation is invalid, is left out.
std::vector<StandingStoryFile> standingStoryFiles(const std::vector<std::string>& paths,
                                                  const std::vector<ObservedStoryFile>& seen);

// The paths to rewrite: those that do not match the target. A path that
// matches neither base nor target is a StoryDataConflict naming it.
base::Result<std::vector<std::string>> changedStorySnapshotPaths(const base::Context& ctx, SnapshotReader& reader,
                                                                 const std::vector<std::string>& paths,
                                                                 const SnapshotIndex& base,
                                                                 const SnapshotIndex& target);

// Rewrites (or removes) each path to match goal, stopping with the context's
// error before each; syncs every touched directory once ("tolq: sync
// story-data directory: %w"); removes each folder it emptied, and its
// parents left empty, below the path's top folder (never one that still
// holds a file); then observes each path again and fails with a
// StoryDataConflict naming the first that does not match.
base::Error rewriteStoryPathsLocked(const base::Context& ctx, const std::string& root,
                                    const std::vector<std::string>& paths, const SnapshotIndex& goal);
// The same with the blobs of some paths staged ahead for their goal entries
// (stageStoryFileFromSnapshot): those are restored from their staging
// (restoreStagedStoryFile), the rest as above. Unused stagings are removed.
// A path staged_ahead holds with its goal entry is restored from there, its
// batch waited for.
base::Error rewriteStoryPathsLocked(const base::Context& ctx, const std::string& root,
                                    const std::vector<std::string>& paths, const SnapshotIndex& goal,
                                    std::map<std::string, StagedStoryFile> staged,
                                    StagedAheadStoryFiles* staged_ahead = nullptr);

// Makes the served files equal the target snapshot. With an empty base
// reference nothing may be served yet (checkEmptyStoryDataLocked). The
// target's bytes of each path the two snapshots differ in are staged
// (stageStoryFileFromSnapshot) on a second thread while the served files
// are observed; each is renamed into place only once the observation found
// no conflict, in path order as every other rewrite.
base::Error publishStorySnapshotTarget(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                       std::string_view base_path, std::string_view base_digest,
                                       std::string_view target_path, std::string_view target_digest);
// publishStorySnapshotTarget, the first of the staged bytes written into
// ahead's file when it holds one (removed unused otherwise). A path that
// staged_ahead holds with the target's entry is renamed from there, once
// its batch is durable, rather than staged from the target's blob.
base::Error publishStorySnapshotTargetAhead(const base::Context& ctx, const std::string& root,
                                            StoryReadSession* session, std::string_view base_path,
                                            std::string_view base_digest, std::string_view target_path,
                                            std::string_view target_digest, AheadStoryTransactionTemp ahead,
                                            StagedAheadStoryFiles* staged_ahead = nullptr);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_PUBLISH_H_
