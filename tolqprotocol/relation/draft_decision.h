// The decision commit of decision_commit.h with the publication step given
// by the caller: relation acceptance is also run with a publisher of its
// caller's (the daemon's served-file refresh, a test's failing one).
#ifndef TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_
#define TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq {

// commitDecision with publish (the standard publication when empty) and
// the standard decision appender; the committed change or the commit's
// error.
base::Result<LedgerChange> commitRelationDecision(const base::Context& ctx, StoryDataDraft* draft, LedgerAction action,
                                                  const LedgerChange& change, const DecisionStage& stage,
                                                  const StoryPublishFunc& publish);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_DRAFT_DECISION_H_
