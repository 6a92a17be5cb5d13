// Acceptance of a relation candidate: one story change of kind
// "relationDeposit" marks the pending candidate "accepted" with its chosen
// endpoints, its text support and the decision's sequence number, writes a
// "ner_relation" graph assertion carrying the candidate's label between the
// two identities, and records an "accept" action on target kind "relation".
// Before anything is staged the chosen identities must have been proposed,
// be indexed with valid profiles and, for a grounded endpoint, be bound by
// its claim at the endpoint's occurrence; a model's decision carries model
// evidence about the candidate's own spans; no earlier decision may veto the
// unchanged proposal. Either the candidate, the assertion and the action
// land together or nothing changes.
//
// Safe from several threads and processes: commits of one package are
// serialised by its story-transaction lock.
//
//   base::Result<tolq::LedgerChange> c = tolq::AcceptRelationCandidate(ctx, root, acceptance);
#ifndef TOLQPROTOCOL_RELATION_ACCEPTANCE_H_
#define TOLQPROTOCOL_RELATION_ACCEPTANCE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/vetoes.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A decision to accept one candidate (also the JSON body a client sends).
struct RelationCandidateAcceptance {
  std::string candidate_id;                           // "candidateId": "relation_" and a ULID
  std::string assertion_id;                           // "assertionId": the assertion to create, "edge_" and a ULID
  std::string from_id;                                // "fromId": the chosen "from" identity
  std::string to_id;                                  // "toId": the chosen "to" identity
  RelationTextSupport support;                        // "support": the text support to record
  jsonx::RawValue provenance;                         // "provenance", omitted when empty: the candidate's own
  std::string actor;                                  // "actor": not blank
  std::string actor_type;                             // "actorType": "person", "model" or "system"
  std::string at;                                     // "at": RFC 3339
  std::string change_id;                              // "changeId": "change_" and a ULID
  std::string note;                                   // "note": copied into the action
  std::optional<LedgerModelDecision> model_evidence;  // "modelEvidence": exactly for a model actor

  static const jsonx::RecordDesc& JsonFields();
};

// AcceptRelationCandidate with the standard publication.
base::Result<LedgerChange> AcceptRelationCandidate(const base::Context& ctx, const std::string& root,
                                                   const RelationCandidateAcceptance& acceptance);

// Accepts the candidate, with publish making the served files equal the
// committed snapshot. Input errors come before the package is read; a
// package without a committed v3 ledger gives "%w: relation acceptance
// needs a committed v3 story state" (ErrNotConform()); preparation errors
// (prepareRelationAcceptance) and the commit's errors are returned and
// leave the package as it was. Returns the committed change.
base::Result<LedgerChange> acceptRelationCandidateWithPublisher(const base::Context& ctx, const std::string& root,
                                                                const StoryPublishFunc& publish,
                                                                const RelationCandidateAcceptance& acceptance);

// The input rules in order, each wrapping ErrNotConform(): the identifiers,
// actor and actor type ("invalid relation acceptance identity or actor");
// the time ("relation acceptance time is not RFC 3339"); model evidence
// exactly for a model actor ("relation model evidence must match a model
// actor").
base::Error validateRelationAcceptance(const RelationCandidateAcceptance& acceptance);

// The preparation step of the commit: reads and checks the pending
// candidate, its source evidence, its endpoints and provenance, the veto
// rule and the model evidence, then stages the accepted candidate and the
// new assertion and sets the action's proposal (and model decision).
base::Error prepareRelationAcceptance(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                      DecisionLedger& ledger, int64_t seq,
                                      const RelationCandidateAcceptance& acceptance);

// The checked copy of a model's evidence: "proposalDigest" set to
// source_digest; "candidateEvidence" the candidate's spans less the one at
// "fromSpanIndex", in order ("%w: relation model evidence is not the
// candidate's source spans"); then the model adjudication check with the
// "from" span as subject and the verdict "bound".
base::Result<LedgerModelDecision> relationModelEvidence(const RelationCandidate& candidate,
                                                        const std::string& source_digest, const Ledger& ledger,
                                                        int64_t seq, const StoryFileMap& files,
                                                        const LedgerModelDecision& evidence);

// A non-empty "provenance" must encode, deterministically, to the bytes of
// the candidate's "_provenance": "%w: relation acceptance provenance: %v" on
// an encoding failure, "%w: relation acceptance provenance differs from the
// candidate's recorded provenance" otherwise.
base::Error validateAcceptedRelationProvenance(const RelationCandidate& candidate,
                                               const RelationCandidateAcceptance& acceptance);

// The endpoints were proposed ("%w: accepted relation endpoints were not
// proposed"), agree with chosen ones ("%w: accepted relation endpoints
// differ from resolved identities"), are both linked for a model ("%w:
// model relation acceptance needs linked source-bound endpoints"), and pass
// the endpoint check without redirects.
base::Error validateAcceptedRelationEndpoints(const StoryFileMap& files, const RelationCandidate& candidate,
                                              const RelationCandidateAcceptance& acceptance);

// The span of the candidate at index (the candidate is valid).
const SourceSpan& relationSpanAt(const RelationCandidate& candidate, const std::optional<int64_t>& index);

// The claim of the candidate the veto rule compares: its source hash and
// its "from" and "to" spans, not terminal, decision sequence 0.
claimRecord relationClaim(const RelationCandidate& candidate);

// Reads the candidate from the draft, validates it and requires it pending
// ("%w: relation candidate already has a verdict", ErrChanged()).
base::Result<RelationCandidate> readPendingRelationCandidate(StoryDataDraft* draft, const std::string& id);

// Whether s is "person", "model" or "system".
bool validRelationActorType(const std::string& s);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_ACCEPTANCE_H_
