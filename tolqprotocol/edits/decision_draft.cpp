/*
 * Runs a decision's step on its draft while the commit prepares, once the action's sequence number
 * exists, and hands the resulting files to that commit.
 */
#include "tolqprotocol/edits/decision_draft.h"

#include "tolqprotocol/transaction/commit.h"

namespace tolq {

base::Result<LedgerChange> commitDraftDecision(const base::Context& ctx, StoryDataDraft* draft,
                                               const std::optional<LedgerAction>& action, const LedgerChange& change,
                                               const DraftDecisionStep& step) {
  if (base::Error err = writable(draft)) return err;
  auto prepare = [&](const Ledger& committed, int64_t seq, std::map<std::string, std::string>& files) -> base::Error {
    if (base::Error err = step(committed, seq, draft)) return err;
    // Replaces the files passed to the commit below, which were copied before step ran; without
    // this, what step staged would not be committed.
    files = plainStoryFiles(draft->files);
    return base::Error();
  };
  return commitExistingStoryDataWithPreparedActionAtBase(ctx, draft->root, plainStoryFiles(draft->files),
                                                         draft->carried, action, draft->base_seq, draft->observed,
                                                         change, prepare);
}

}  // namespace tolq
