// Enumeration of a package's served story files: the paths a snapshot of
// the package as it stands on disk would list. "text.fountain" and
// "info.json" are always listed, present or not; then every regular file
// under story/, graph/ and assets/ except "story/ledger.json" and clutter
// (clutter.h; a clutter directory is skipped with everything in it). A
// symbolic link, a special file or a path outside the snapshot set under
// those directories, or one of them being anything but a real directory,
// is a SnapshotPathViolation. Stateless and safe from several threads.
//
//   base::Result<std::vector<std::string>> paths = tolq::listStorySnapshotPaths(ctx, root);
//   if (const auto* v = base::As<tolq::SnapshotPathViolation>(paths.error())) { ... v->path ... }
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_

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
// recognisable through base::As); the context's error stops the walk.
base::Result<std::vector<std::string>> listStorySnapshotPaths(const base::Context& ctx, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_ENUMERATE_H_
