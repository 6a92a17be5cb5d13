// The checks an adjudication path runs on a model's verdict before it
// stages it: that evidence comes exactly with a model actor and a pairwise
// proposal, and that the evidence answers a question the target asks, is
// complete and consistent, names the pending record's source and the
// proposal's candidate, cites spans that lie in the screenplay, supports the
// verdict and names an earlier inference run of the ledger. Nothing here
// writes; every check returns its first failure, wrapping ErrNotConform().
// Pure functions; safe from several threads.
//
//   if (base::Error err = tolq::validateModelDecisionEvidencePresence("location", adj.actor_type,
//                                                                     adj.model_evidence, existing))
//     return err;
//   if (base::Error err = tolq::validateModelAdjudication(evidence, "location", rec.source_hash, id, adj.verdict,
//                                                         rec.Spans().front(), ledger.committed(), seq, files))
//     return err;
#ifndef TOLQPROTOCOL_DECISION_MODEL_EVIDENCE_H_
#define TOLQPROTOCOL_DECISION_MODEL_EVIDENCE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/model_decision.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// Evidence without a "model" actor type, or a "model" actor type without
// evidence: "%w: %s model evidence must match a model actor"; a model
// verdict whose proposal names no existing candidate: "%w: pairwise %s
// model verdict needs an existing candidate". noun names the family
// ("location", "object").
base::Error validateModelDecisionEvidencePresence(std::string_view noun, std::string_view actor_type,
                                                  const std::optional<LedgerModelDecision>& evidence, bool existing);

// The whole check of a model verdict, in order: a question for the
// decision and target kind ("%w: model decision does not answer a question
// this target asks"); the evidence itself (LedgerModelDecision::Validate);
// its source hash and subject span, all five fields, equal to the pending
// record's ("%w: %s model evidence does not name the pending appearance's
// source"); its candidate equal to the proposal's ("%w: %s model candidate
// differs from the proposal"); the subject, context and candidate spans
// against files' "text.fountain" (ValidateSourceEvidence's error); the
// verdict ("bound" as "accept", "refused" as "refuse") supported by the
// answer; and the first run of ledger with its run ID checked against seq,
// the Seq of the new action ("%w: %s model decision names no committed
// inference run" when there is none).
base::Error validateModelAdjudication(const LedgerModelDecision& decision, std::string_view target_kind,
                                      std::string_view source_hash, std::string_view candidate,
                                      std::string_view verdict, const SourceSpan& subject, const Ledger& ledger,
                                      int64_t seq, const StoryFileMap& files);

// The model decision of a verdict: nothing without evidence; otherwise a
// copy of it with source_digest as its proposal digest, checked with
// validateModelAdjudication (its error returned), becomes the action's.
base::Error attachModelEvidence(LedgerAction& action, const std::optional<LedgerModelDecision>& evidence,
                                std::string_view target_kind, std::string_view source_digest,
                                std::string_view source_hash, std::string_view candidate, std::string_view verdict,
                                const SourceSpan& subject, const Ledger& ledger, int64_t seq,
                                const StoryFileMap& files);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_MODEL_EVIDENCE_H_
