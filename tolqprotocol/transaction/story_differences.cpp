/*
 * Each path goes through tests in a fixed order: missing or committed there before, then named by
 * the ledger's snapshot, then a shortened copy of that snapshot's file. One observation of the
 * files feeds all three, and the first test that holds decides the list. A failure while gathering
 * the evidence ends the call without a partial answer.
 */
#include "tolqprotocol/transaction/story_differences.h"

#include <set>

#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_committed.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// Whether the file o observed is empty, or holds fewer bytes than the
// snapshot's file want and they are the first of its bytes.
base::Result<bool> cutShort(const std::string& root, SnapshotReader& reader, const ObservedStoryFile& o,
                            const StorySnapshotFile& want) {
  // Once past this, want.size is at least 1, so the want.size - 1 below cannot go negative. A file
  // of equal length counts as an edit.
  if (!o.present || o.size >= want.size) return false;
  if (o.size == 0) return true;
  // The limit is the longest a cut file can be: 39 bytes for a snapshot file of 40.
  base::Result<std::string> standing = reader.readAtMost(want.path, want.size - 1);
  if (!standing.ok()) return false;  // changed meanwhile: the user's
  base::Result<std::string> whole = readHistoryObject(root, HistoryObjectKind::kBlob, want.digest);
  if (!whole.ok()) return false;  // not on hand: nothing tells
  return whole->starts_with(*standing);
}

}  // namespace

base::Result<StoryDifferences> tellStoryDifferencesLocked(const base::Context& ctx, const std::string& root,
                                                          StoryReadSession* session,
                                                          const std::vector<std::string>& paths) {
  base::Result<LedgerSnapshotReference> head = recoveryLedgerHead(root);
  if (!head.ok()) return head.error();
  base::Result<SnapshotIndex> index = readSnapshotIndexLocked(ctx, root, session, head->path, head->digest);
  if (!index.ok()) return index.error();
  SnapshotReader reader(root);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, paths);
  if (!seen.ok()) return seen.error();
  base::Result<std::vector<std::string>> committed =
      snapshotCommittedLocked(ctx, root, session, standingStoryFiles(paths, *seen), LedgerSnapshotReference{});
  if (!committed.ok()) return committed.error();
  const std::set<std::string> held(committed->begin(), committed->end());
  StoryDifferences d;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Relies on seen holding one observation per path, in the order of paths.
    const ObservedStoryFile& o = (*seen)[i];
    // Tested before the index, so a file that only another snapshot committed lands here and not
    // in added. Something invalid is not taken as missing: it falls through, and cutShort's
    // present check makes it an edit where the snapshot names the path.
    if ((!o.present && !o.invalid) || held.count(paths[i]) != 0) {
      d.rewound.push_back(paths[i]);
    } else if (auto in = index->find(paths[i]); in != index->end()) {
      base::Result<bool> cut = cutShort(root, reader, o, in->second);
      if (!cut.ok()) return cut.error();
      (*cut ? d.cut_short : d.edited).push_back(paths[i]);
    } else {
      d.added.push_back(paths[i]);
    }
  }
  return d;
}

}  // namespace tolq
