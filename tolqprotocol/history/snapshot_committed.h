// Whether the bytes a served story file holds are ones that a snapshot kept
// in the package's history/ committed at that same path: the question by
// which an undo or a restore tells a file the story held once (a state
// that a stopped rewind left behind, which the history keeps) from a file
// of the user's own (an edit, a file of their own under story/), whose
// bytes no snapshot holds. A snapshot named first is looked at before any
// other; of the rest, only files whose bytes the history keeps as a blob
// can be a snapshot's, and those are looked for in one walk of the stored
// snapshots (snapshot_walk.h), each snapshot rebuilt once, so that a file
// of the user's own costs no walk. Reads only; the caller holds the
// package's story lock. Safe from several threads.
//
//   std::vector<tolq::StandingStoryFile> files = {{"text.fountain", digest, size}};
//   base::Result<std::vector<std::string>> held = tolq::snapshotCommittedLocked(ctx, root, &session, files, {});
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_COMMITTED_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_COMMITTED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

class StoryReadSession;

// A served file as it stands: its package path and what its bytes are.
struct StandingStoryFile {
  std::string path;
  std::string digest;  // "sha256:<hex>"
  int64_t size = 0;
};

// The paths of files whose bytes a snapshot of root's history committed at
// that path, in the order of files; first (empty: none) is the snapshot
// looked at before the walk. A snapshot that cannot be read vouches for
// nothing. Errors: the walk's (the context's, a store that cannot be
// listed).
base::Result<std::vector<std::string>> snapshotCommittedLocked(const base::Context& ctx, const std::string& root,
                                                               StoryReadSession* session,
                                                               std::vector<StandingStoryFile> files,
                                                               const LedgerSnapshotReference& first);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_COMMITTED_H_
