// The story files that differ from the snapshot a package's ledger names
// (a StoryDataConflict's paths), told apart by what an undo or a restore
// by Git does with them: a file missing, or holding bytes that a snapshot
// kept in history/ committed at its path (history/snapshot_committed.h),
// is one the story held once, put in place or taken away by the rewind
// (what a stopped undo or restore left between two states, or a file
// removed by hand); any other is the user's own: an edit of a file the
// snapshot holds, which the rewind writes over, or a file the snapshot
// lacks, which the rewind keeps, as it keeps every file whose bytes no
// snapshot committed there. Reads only; the caller holds the package's
// story lock and passes its read session. Safe from several threads.
//
//   base::Result<tolq::StoryDifferences> d = tolq::tellStoryDifferencesLocked(ctx, root, &session, conflict->paths);
//   if (d.ok() && !d->added.empty()) { ... moved out, they end the refusal ... }
#ifndef TOLQPROTOCOL_TRANSACTION_STORY_DIFFERENCES_H_
#define TOLQPROTOCOL_TRANSACTION_STORY_DIFFERENCES_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tolq {

class StoryReadSession;

// The differing paths by kind, each list in the order given.
struct StoryDifferences {
  // Missing, or holding a snapshot's bytes committed at that path.
  std::vector<std::string> rewound;
  // Paths of the ledger's snapshot holding what no snapshot committed there
  // (or something that cannot be a story file): the user's own edits.
  std::vector<std::string> edited;
  // Paths of the ledger's snapshot whose file is empty, or holds the first
  // bytes of the snapshot's and fewer: what a stopped undo or restore
  // leaves of a file it was writing (Git removes a file and writes it
  // anew), never in edited.
  std::vector<std::string> cut_short;
  // Paths the ledger's snapshot lacks holding what no snapshot committed
  // there (or something that cannot be a story file): the user's own files.
  std::vector<std::string> added;

  bool operator==(const StoryDifferences&) const = default;
};

// Sorts paths (package-relative served paths) of the package at root, as
// they stand, against the snapshot its ledger's last change names (none:
// every path is taken as one that snapshot lacks). Errors: the ledger's
// read, the snapshot's, the observation's and the walk's. A file whose
// bytes may be the snapshot's cut short is read whole, and the snapshot's
// blob for it, each no longer than the snapshot's file.
base::Result<StoryDifferences> tellStoryDifferencesLocked(const base::Context& ctx, const std::string& root,
                                                          StoryReadSession* session,
                                                          const std::vector<std::string>& paths);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_STORY_DIFFERENCES_H_
