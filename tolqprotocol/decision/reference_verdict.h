// The verdict on one pending reference claim (claims/reference.h): bound to
// a character, object or location of its referent kind that the story
// holds, refused, or left unresolved. One decision action (target kind
// "reference") and one change:
//   "bound"       "accept"      "merge"
//   "refused"     "refuse"      "adjudication"
//   "unresolved"  "unresolved"  "adjudication"
// Model and system verdicts are held to the veto rule; the system may only
// bind.
//
// A draft belongs to one caller; these run on its thread.
//
//   base::Result<tolq::LedgerChange> c = tolq::AdjudicateReference(ctx, root, adjudication);
#ifndef TOLQPROTOCOL_DECISION_REFERENCE_VERDICT_H_
#define TOLQPROTOCOL_DECISION_REFERENCE_VERDICT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {

// The input rules, first failure, each wrapping ErrNotConform(): "%w:
// invalid reference decision identity, actor, verdict or referent" (a
// referent exactly for "bound"); "%w: reference decision time is not RFC
// 3339"; the system-decision rule (binding exactly for "bound").
base::Error validateReferenceAdjudication(const ReferenceAdjudication& adjudication);

// Validates, opens a draft ("%w: reference verdict needs committed story
// data" without a committed base) and commits.
base::Result<LedgerChange> AdjudicateReference(const base::Context& ctx, const std::string& root,
                                               const ReferenceAdjudication& adjudication);

// The staging step of one reference verdict (decision_commit.h): the
// pending claim ("%w: reference already has a verdict", ErrChanged()), its
// grounding, the referent of a "bound" verdict, the digests, the veto rule
// for "reference", the action's proposal, then status, referent and
// decisionSeq = seq set and the claim staged.
base::Error stageReferenceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                  DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                  const ReferenceAdjudication& adjudication);

// The referent of a bind: an identity of the claim's referent kind, not for
// a "non_person" entity ("%w: reference referent is not an identity of its
// kind"), that the story holds (indexed, its profile valid, a location
// followed through the redirects first; else "%w: reference referent %s is
// not held by the story", ErrChanged()).
base::Error checkReferenceReferent(const StoryDataDraft* draft, const StoryFileMap& files, const Reference& claim,
                                   std::string_view referent_id);

// The digests of the claim's evidence with the verdict's referent
// (ReferenceProposalDigest of claims/reference.h).
base::Result<ProposalDigestPair> referenceProposalDigest(const Reference& claim,
                                                         const ReferenceAdjudication& adjudication);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_REFERENCE_VERDICT_H_
