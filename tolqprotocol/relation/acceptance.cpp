/*
 * Turns a decision to accept a pending relation candidate into one ledger change. The entry point
 * checks the request by itself, opens a draft of the story data and hands a commit routine a
 * preparation callback. That callback reads the candidate from the draft, tests the request
 * against it and against the committed ledger, then stages the accepted candidate together with a
 * new graph assertion. The checks run before the staging, and an error from one of them ends the
 * preparation. The candidate's spans, source hash and proposal digests tie the steps together:
 * evidence, veto and recorded proposal all refer to the same ones.
 */
#include "tolqprotocol/relation/acceptance.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/timefmt.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/decision/model_evidence.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/draft_decision.h"
#include "tolqprotocol/relation/endpoints.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq {

namespace {

// An absent list counts as an empty one, so a candidate that proposed nothing for an endpoint
// refuses every identity for it.
bool listed(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  return ids.has_value() && std::find(ids->begin(), ids->end(), id) != ids->end();
}

// The assertion an acceptance writes.
base::Result<GraphAssertion> acceptedAssertion(const RelationCandidate& c, const RelationCandidateAcceptance& a) {
  // The label goes through the encoder rather than string joining, so quotes or backslashes in it
  // still give valid JSON. A label of knows becomes an object whose single key "label" holds
  // "knows".
  base::Result<std::string> body = jsonx::Marshal(std::map<std::string, std::string>{{"label", c.label}});
  if (!body.ok()) return Nonconform("relation assertion body: %v", body.error());
  GraphAssertion g;
  g.schema_version = "2.0.0";
  g.id = a.assertion_id;
  g.type = "ner_relation";
  g.origin = "llm";
  // The ends come from the acceptance, because the candidate's own from_id and to_id may still be
  // empty when no identity was resolved.
  g.from = a.from_id;
  g.to = a.to_id;
  g.evidence = std::vector<std::string>{c.scene_id};
  g.body.text = std::move(*body);
  g.candidate_id = c.id;
  // Provenance is copied from the candidate, since the acceptance may leave it out; when given, it
  // has already been compared with this value.
  g.provenance = c.provenance;
  return g;
}

}  // namespace

const jsonx::RecordDesc& RelationCandidateAcceptance::JsonFields() {
  using A = RelationCandidateAcceptance;
  // Built on the first call and deliberately not freed, so the returned reference stays valid
  // until the process ends, even during static destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("candidateId", &A::candidate_id),
      jsonx::Field("assertionId", &A::assertion_id),
      jsonx::Field("fromId", &A::from_id),
      jsonx::Field("toId", &A::to_id),
      jsonx::Field("support", &A::support),
      jsonx::Field("provenance", &A::provenance, jsonx::kOmitEmpty),
      jsonx::Field("actor", &A::actor),
      jsonx::Field("actorType", &A::actor_type),
      jsonx::Field("at", &A::at),
      jsonx::Field("changeId", &A::change_id),
      jsonx::Field("note", &A::note),
      jsonx::Field("modelEvidence", &A::model_evidence),
  });
  return *d;
}

bool validRelationActorType(const std::string& s) { return s == "person" || s == "model" || s == "system"; }

// An absent index means span 0. There is no bounds check: the candidate needs at least one span
// and the index must lie in 0 to size minus 1. The result refers into the candidate, which must
// outlive it.
const SourceSpan& relationSpanAt(const RelationCandidate& candidate, const std::optional<int64_t>& index) {
  return candidate.source_spans[static_cast<size_t>(index.value_or(0))];
}

claimRecord relationClaim(const RelationCandidate& candidate) {
  claimRecord claim;
  claim.source_hash = candidate.source_hash;
  // The "from" span is pushed first and the "to" span second, whatever their order in
  // source_spans. With from index 2 and no to index, the claim holds span 2 and then span 0.
  for (const std::optional<int64_t>& index : {candidate.from_span_index, candidate.to_span_index}) {
    const SourceSpan& s = relationSpanAt(candidate, index);
    claim.spans.push_back({s.line_number, s.start_byte, s.end_byte});
  }
  return claim;
}

base::Result<RelationCandidate> readPendingRelationCandidate(StoryDataDraft* draft, const std::string& id) {
  base::Result<RelationCandidate> c = ReadStoryDraftDocument<RelationCandidate>(draft, id);
  if (!c.ok()) return c.error();
  if (base::Error err = c->Validate()) return err;
  // A successful acceptance stores the status "accepted", so a repeated request for the same
  // candidate stops here with an error callers can tell apart from malformed input.
  if (c->status != "pending") return base::Errorf("%w: relation candidate already has a verdict", ErrChanged());
  return c;
}

// Looks at the request alone, without the package, so a malformed request fails before a draft is
// opened.
base::Error validateRelationAcceptance(const RelationCandidateAcceptance& a) {
  if (!ValidateEntityID(a.candidate_id, "relation_") || !ValidateEntityID(a.assertion_id, "edge_") ||
      !ValidateEntityID(a.change_id, "change_") || !isDurableEntityID(a.from_id) || !isDurableEntityID(a.to_id) ||
      !notBlank(a.actor) || !validRelationActorType(a.actor_type)) {
    return Nonconform("invalid relation acceptance identity or actor");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("relation acceptance time is not RFC 3339");
  return validateModelDecisionEvidencePresence("relation", a.actor_type, a.model_evidence, true);
}

base::Error validateAcceptedRelationProvenance(const RelationCandidate& candidate,
                                               const RelationCandidateAcceptance& acceptance) {
  // Blank provenance passes without a comparison. Otherwise both sides are encoded the same way
  // first, so the raw text the client sent is not what gets compared.
  if (!notBlank(acceptance.provenance.text)) return base::Error();
  base::Result<std::string> given = jsonx::MarshalDeterministic(acceptance.provenance);
  if (!given.ok()) return Nonconform("relation acceptance provenance: %v", given.error());
  base::Result<std::string> recorded = jsonx::MarshalDeterministic(candidate.provenance);
  if (!recorded.ok()) return Nonconform("relation acceptance provenance: %v", recorded.error());
  if (*given != *recorded)
    return Nonconform("relation acceptance provenance differs from the candidate's recorded provenance");
  return base::Error();
}

base::Error validateAcceptedRelationEndpoints(const StoryFileMap& files, const RelationCandidate& c,
                                              const RelationCandidateAcceptance& a) {
  if (!listed(c.candidate_from_ids, a.from_id) || !listed(c.candidate_to_ids, a.to_id)) {
    return Nonconform("accepted relation endpoints were not proposed");
  }
  // An endpoint already resolved on the candidate narrows the choice further. If A and B were
  // proposed and from_id is A, choosing B passes the list check above but fails here; with from_id
  // empty, either would pass.
  if ((!c.from_id.empty() && c.from_id != a.from_id) || (!c.to_id.empty() && c.to_id != a.to_id)) {
    return Nonconform("accepted relation endpoints differ from resolved identities");
  }
  // A person or system may settle an endpoint that is still unlinked by picking a proposed
  // identity; a model may not.
  if (a.actor_type == "model" &&
      (c.from_id.empty() || c.to_id.empty() || !c.from_source.has_value() || !c.to_source.has_value())) {
    return Nonconform("model relation acceptance needs linked source-bound endpoints");
  }
  if (base::Error err = validateRelationEndpointFilesWithRedirects(
          files, nullptr, c.from_source, c.scene_id, c.source_hash, relationSpanAt(c, c.from_span_index), a.from_id)) {
    return err;
  }
  return validateRelationEndpointFilesWithRedirects(files, nullptr, c.to_source, c.scene_id, c.source_hash,
                                                    relationSpanAt(c, c.to_span_index), a.to_id);
}

base::Result<LedgerModelDecision> relationModelEvidence(const RelationCandidate& candidate,
                                                        const std::string& source_digest, const Ledger& ledger,
                                                        int64_t seq, const StoryFileMap& files,
                                                        const LedgerModelDecision& evidence) {
  LedgerModelDecision checked = evidence;
  // Overwrites whatever digest the caller supplied, so the evidence is checked and recorded
  // against the proposal as computed from the candidate.
  checked.proposal_digest = source_digest;
  std::vector<SourceSpan> expected;
  for (size_t i = 0; i < candidate.source_spans.size(); ++i) {
    // The "from" span is the subject of the adjudication, so it is left out of the surrounding
    // evidence. With three spans and from index 1, the evidence must be spans 0 and 2, in that
    // order; with no index, no span is skipped.
    if (candidate.from_span_index.has_value() && static_cast<int64_t>(i) == *candidate.from_span_index) continue;
    expected.push_back(candidate.source_spans[i]);
  }
  if (checked.candidate_evidence != expected) {
    return Nonconform("relation model evidence is not the candidate's source spans");
  }
  if (base::Error err =
          validateModelAdjudication(checked, "relation", candidate.source_hash, candidate.id, "bound",
                                    relationSpanAt(candidate, candidate.from_span_index), ledger, seq, files)) {
    return err;
  }
  return checked;
}

base::Error prepareRelationAcceptance(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                      DecisionLedger& ledger, int64_t seq, const RelationCandidateAcceptance& a) {
  base::Result<RelationCandidate> read = readPendingRelationCandidate(draft, a.candidate_id);
  if (!read.ok()) return read.error();
  RelationCandidate c = std::move(*read);
  if (base::Error err = validateSceneSourceEvidenceFiles(draft->files, c.scene_id, c.source_hash, c.source_spans)) {
    return err;
  }
  if (base::Error err = validateAcceptedRelationEndpoints(draft->files, c, a)) return err;
  if (base::Error err = validateAcceptedRelationProvenance(c, a)) return err;
  // Digests are taken while the candidate is still as proposed, before the status and endpoints
  // change below. The same pair serves the veto check, the model evidence and the recorded
  // proposal, so keep this ahead of the mutations.
  base::Result<ProposalDigestPair> digests = relationProposalDigest(c);
  if (!digests.ok()) return digests.error();
  if (base::Error err = ledger.refuseProposal(draft->files, "relation", a.actor_type, digests->source_digest,
                                              relationClaim(c), digests->equivalence_digest)) {
    return err;
  }
  if (a.model_evidence.has_value()) {
    base::Result<LedgerModelDecision> checked =
        relationModelEvidence(c, digests->source_digest, ledger.committed(), seq, draft->files, *a.model_evidence);
    if (!checked.ok()) return checked.error();
    action.model_decision = std::move(*checked);
  }
  base::Result<GraphAssertion> assertion = acceptedAssertion(c, a);
  if (!assertion.ok()) return assertion.error();
  base::Result<std::string> assertion_path = storyDocumentName<GraphAssertion>(draft, a.assertion_id);
  if (!assertion_path.ok()) return assertion_path.error();
  // Refuses an assertion ID whose document already exists, so that accepting a candidate cannot
  // overwrite another assertion.
  if (draft->files.count(*assertion_path) != 0) {
    return base::Errorf("%w: relation assertion ID already exists", ErrAlreadyExists());
  }
  c.status = "accepted";
  c.decision_seq = seq;
  c.from_id = a.from_id;
  c.to_id = a.to_id;
  c.assertion_id = a.assertion_id;
  c.support = a.support;
  // The candidate was valid when read, but the new status, endpoints and support must also form a
  // valid accepted record before it is staged.
  if (base::Error err = c.Validate()) return err;
  if (base::Error err = stageDecisionDocument(ctx, draft, c.id, c)) return err;
  // If this second staging fails, the draft may already hold the accepted candidate, so the error
  // has to stop the commit.
  if (base::Error err = stageDecisionDocument(ctx, draft, a.assertion_id, *assertion)) return err;
  action.proposal = LedgerProposal{"relation", c.id, digests->source_digest, digests->equivalence_digest};
  return base::Error();
}

base::Result<LedgerChange> acceptRelationCandidateWithPublisher(const base::Context& ctx, const std::string& root,
                                                                const StoryPublishFunc& publish,
                                                                const RelationCandidateAcceptance& acceptance) {
  if (base::Error err = validateRelationAcceptance(acceptance)) return err;
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  // A base sequence of 0 means there is no committed state for the decision to build on.
  if ((*draft)->base_seq == 0) return Nonconform("relation acceptance needs a committed v3 story state");
  const LedgerAction action = decisionAction(acceptance.at, acceptance.actor, acceptance.actor_type, acceptance.note,
                                             "accept", "relation", acceptance.candidate_id);
  const LedgerChange change = decisionChange(acceptance.change_id, acceptance.at, "relationDeposit", acceptance.actor);
  return commitRelationDecision(
      ctx, draft->get(), action, change,
      [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq, const StoryFileMap&) {
        return prepareRelationAcceptance(ctx, d, act, ledger, seq, acceptance);
      },
      publish);
}

base::Result<LedgerChange> AcceptRelationCandidate(const base::Context& ctx, const std::string& root,
                                                   const RelationCandidateAcceptance& acceptance) {
  return acceptRelationCandidateWithPublisher(ctx, root, publishStorySnapshotTarget, acceptance);
}

}  // namespace tolq
