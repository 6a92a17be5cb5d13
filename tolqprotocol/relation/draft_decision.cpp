/*
 * Runs a relation decision as one commit over an existing draft, with the caller's stage callback
 * executed inside it. The stage edits the draft's files and completes the action in place, and the
 * commit shares both through references held by the prepare step.
 */
#include "tolqprotocol/relation/draft_decision.h"

#include <map>
#include <optional>
#include <string>

#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq {

base::Result<LedgerChange> commitRelationDecision(const base::Context& ctx, StoryDataDraft* draft, LedgerAction action,
                                                  const LedgerChange& change, const DecisionStage& stage,
                                                  const StoryPublishFunc& publish) {
  if (base::Error err = writable(draft)) return err;
  // The step captures this local by reference and the same object is handed to the commit, so what
  // stage writes into the action is what gets read afterwards.
  std::optional<LedgerAction> decision = std::move(action);
  StoryCommitIO io;
  io.change = change;
  io.publish = publish ? publish : StoryPublishFunc(publishStorySnapshotTarget);
  io.append_action = appendStoryDecisionActionLocked;
  // The commit reads the action after this step has run, so the step
  // completes it in place.
  io.prepare_step = [&](const Ledger& committed, int64_t seq, std::map<std::string, std::string>& files) {
    DecisionLedger ledger(committed);
    if (base::Error err = stage(draft, *decision, ledger, seq, draft->files)) return err;
    // The file set passed to the commit below was built before stage ran; without this refresh the
    // stage's edits to draft->files would not reach the commit.
    files = plainStoryFiles(draft->files);
    return base::Error();
  };
  return commitExistingStoryDataWithPreparedActionAndIO(ctx, draft->root, plainStoryFiles(draft->files), draft->carried,
                                                        decision, draft->base_seq, draft->observed, io);
}

}  // namespace tolq
