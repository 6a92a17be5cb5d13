/*
 * Turns a verdict on a pending reference claim into one ledger commit. The input is checked first
 * without touching the story; commitVerdict then supplies the draft, action and ledger to the
 * staging step. That step checks the claim against the draft and the story files, and stages the
 * updated claim only after every check has passed, so an early return leaves the claim as it was.
 */
#include "tolqprotocol/decision/reference_verdict.h"

#include "base/timefmt.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

base::Error validateReferenceAdjudication(const ReferenceAdjudication& a) {
  const bool bound = a.verdict == "bound";
  // The last test ties the referent to the verdict: "bound" with an empty referent gives true ==
  // true and fails, and "refused" with a referent gives false == false and fails too.
  if (!ValidateEntityID(a.reference_id, "ref_") || !ValidateEntityID(a.change_id, "change_") || !notBlank(a.actor) ||
      !(a.actor_type == "person" || a.actor_type == "model" || a.actor_type == "system") ||
      !(bound || a.verdict == "refused" || a.verdict == "unresolved") || a.referent_id.empty() == bound) {
    return Nonconform("invalid reference decision identity, actor, verdict or referent");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("reference decision time is not RFC 3339");
  return validateSystemDecision(a.actor_type, a.verdict, bound);
}

base::Error checkReferenceReferent(const StoryDataDraft* draft, const StoryFileMap& files, const Reference& claim,
                                   std::string_view referent_id) {
  // The ID must suit the claim's referent kind. An entity claim marked "non_person" accepts no
  // referent at all, so it can only be refused or left unresolved.
  if (!validReferentID(claim.referent_kind, referent_id) ||
      (claim.referent_kind == "entity" && claim.entity_kind == "non_person")) {
    return Nonconform("reference referent is not an identity of its kind");
  }
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  // A well-formed ID is not enough. Failure here wraps ErrChanged and not the nonconforming error,
  // since the input may have been right for an earlier state of the story.
  if (!stageOneBoundEntityCurrent(files, referent_id, *index)) {
    return base::Errorf("%w: reference referent %s is not held by the story", ErrChanged(), referent_id);
  }
  return base::Error();
}

base::Result<ProposalDigestPair> referenceProposalDigest(const Reference& claim, const ReferenceAdjudication& a) {
  return ReferenceProposalDigest(claim, a);
}

base::Error stageReferenceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                  DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                  const ReferenceAdjudication& a) {
  base::Result<Reference> read = ReadStoryDraftDocument<Reference>(draft, a.reference_id);
  if (!read.ok()) return read.error();
  Reference claim = std::move(*read);
  if (claim.status != "pending") return base::Errorf("%w: reference already has a verdict", ErrChanged());
  if (base::Error err = draft->validateGrounded(files, claim.grounding())) return err;
  // Other verdicts carry no referent, which validation has already ensured, so there is nothing to
  // look up for them.
  if (a.verdict == "bound") {
    if (base::Error err = checkReferenceReferent(draft, files, claim, a.referent_id)) return err;
  }
  base::Result<ProposalDigestPair> digests = referenceProposalDigest(claim, a);
  if (!digests.ok()) return digests.error();
  // Records the proposal on the action, or stops the verdict if an earlier decision vetoes it. The
  // claim's source span and both digests identify what is being proposed.
  if (base::Error err =
          proposeUnlessVetoed(ledger, files, action, "reference", claim.id, a.actor_type,
                              oneSpanClaim(claim.source_hash, claim.line_number, claim.start_byte, claim.end_byte),
                              digests->source_digest, digests->equivalence_digest)) {
    return err;
  }
  claim.status = a.verdict;
  // Empty unless the verdict is "bound", so a refused or unresolved claim names no referent.
  claim.referent_id = a.referent_id;
  claim.decision_seq = seq;
  return stageDecisionDocument(ctx, draft, claim.id, claim);
}

base::Result<LedgerChange> AdjudicateReference(const base::Context& ctx, const std::string& root,
                                               const ReferenceAdjudication& a) {
  if (base::Error err = validateReferenceAdjudication(a)) return err;
  return commitVerdict(
      ctx, root, "reference", {a.reference_id, a.verdict, a.actor, a.actor_type, a.at, a.change_id, a.note},
      "reference verdict needs committed story data",
      [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq, const StoryFileMap& files) {
        return stageReferenceVerdict(ctx, d, act, ledger, seq, files, a);
      });
}

}  // namespace tolq
