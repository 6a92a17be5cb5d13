// One relation decision committed from a draft: the decision commit on the
// draft's base with the decision's action and change, whose preparation
// step runs the decision's staging on the draft once the base ledger and
// the action's sequence number are known, and hands the staged files to
// the commit. The action is the one the staging completed.
#ifndef TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_
#define TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq {

// Stages a decision into the draft: (draft, the action to complete, the
// base ledger, the action's sequence number).
using RelationStage =
    std::function<base::Error(StoryDataDraft* draft, LedgerAction& action, const Ledger& ledger, int64_t seq)>;

// Commits the draft with action and change through the decision commit
// with publish (the standard publication when empty) and the standard
// decision appender; the committed change or the commit's error.
base::Result<LedgerChange> commitRelationDecision(const base::Context& ctx, StoryDataDraft* draft, LedgerAction action,
                                                  const LedgerChange& change, const RelationStage& stage,
                                                  const StoryPublishFunc& publish);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_
