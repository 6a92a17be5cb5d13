// The road of this folder's decisions into the story transaction: a draft
// opened on the committed state, a decision action and its change, and a
// preparation that stages the decision's documents into the draft once the
// action's sequence number is known. The commit then takes the draft's
// files as the next state, under the package's exclusive story-transaction
// lock, and numbers the action, change and outcome as every decision.
//
//   std::optional<tolq::LedgerAction> action = ...;
//   base::Result<tolq::LedgerChange> c = tolq::commitDraftDecision(ctx, draft.get(), action, change,
//       [&](const tolq::Ledger& ledger, int64_t seq, tolq::StoryDataDraft* d) { ... });
#ifndef TOLQPROTOCOL_EDITS_DECISION_DRAFT_H_
#define TOLQPROTOCOL_EDITS_DECISION_DRAFT_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// Stages the decision into draft: (committed ledger, the action's sequence
// number, draft). It may complete the action the caller passed.
using DraftDecisionStep = std::function<base::Error(const Ledger& committed, int64_t seq, StoryDataDraft* draft)>;

// Commits the draft at its base with action (read after step ran) and
// change; the committed change or the commit's error unchanged.
base::Result<LedgerChange> commitDraftDecision(const base::Context& ctx, StoryDataDraft* draft,
                                               const std::optional<LedgerAction>& action, const LedgerChange& change,
                                               const DraftDecisionStep& step);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_DECISION_DRAFT_H_
