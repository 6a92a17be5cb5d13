// Enumeration of a package's served story files: the paths a snapshot of
// the package as it stands on disk would list. "text.fountain" and
// "info.json" are always listed, present or not; then every regular file
// under story/, graph/ and assets/ except "story/ledger.json" and clutter
// (clutter.h; a clutter directory is skipped with everything in it). A
// symbolic link, a special file or a path outside the snapshot set under
// those directories, or one of them being anything but a real directory,
// is a SnapshotPathViolation. The directories are listed on the worker pool
// (worker_pool.h); what is reported is what a walk listing one directory at
// a time in name order would report. Stateless and safe from several
// threads.
//
//   base::Result<std::vector<std::string>> paths = tolq::listStorySnapshotPaths(ctx, root);
//   if (const auto* v = base::As<tolq::SnapshotPathViolation>(paths.error())) { ... v->path ... }
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

// The payload of the error that a served path cannot be part of a snapshot.
struct SnapshotPathViolation {
  std::string path;  // package-relative
};

// "tolq: invalid story snapshot path <path>: tolq: document does not
// conform", carrying a SnapshotPathViolation and wrapping ErrNotConform().
base::Error snapshotPathViolation(std::string path);

// The served snapshot paths of root in ascending byte order. Errors are
// wrapped "tolq: enumerate story snapshot: %w" (a violation stays
// recognisable through base::As): the first violation or listing error in
// name order, or the context's error when it ends before every directory
// is listed.
base::Result<std::vector<std::string>> listStorySnapshotPaths(const base::Context& ctx, const std::string& root);

// Work for one served path, run on a worker of the walk as soon as the
// path's directory is listed.
using ServedPathVisit = std::function<void(const std::string& rel)>;

// Lists the served tree as listStorySnapshotPaths does and, on the same
// workers, calls visit for every path it lists (the two root files first),
// each once, in no particular order, as soon as the path's directory is
// listed; visit must be safe from several threads. Returns
// listStorySnapshotPaths' error, or none. The walk does not stop at the
// first violation, and which visits ran before a failure is a matter of
// timing: the visits of a walk that fails must be disregarded. When the
// context ends after every directory was listed, no error is returned and
// the visits not yet made are skipped: the caller's own work reports that.
base::Error walkStorySnapshotPaths(const base::Context& ctx, const std::string& root, const ServedPathVisit& visit);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_
