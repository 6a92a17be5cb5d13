#include "tolqprotocol/relation/adjudication.h"

#include <algorithm>
#include <vector>

#include "base/timefmt.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/endpoints.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

// The request rules both decisions share.
bool validRequestIdentity(const std::string& candidate, const std::string& change, const std::string& actor,
                          const std::string& actor_type) {
  return ValidateEntityID(candidate, "relation_") && ValidateEntityID(change, "change_") && notBlank(actor) &&
         validRelationActorType(actor_type);
}

// The candidate read pending from the draft, its source evidence checked.
base::Result<RelationCandidate> readGroundedCandidate(StoryDataDraft* draft, const std::string& id) {
  base::Result<RelationCandidate> c = readPendingRelationCandidate(draft, id);
  if (!c.ok()) return c.error();
  if (base::Error err = validateSceneSourceEvidenceFiles(draft->files, c->scene_id, c->source_hash, c->source_spans)) {
    return err;
  }
  return c;
}

}  // namespace

const jsonx::RecordDesc& RelationCandidateAdjudication::JsonFields() {
  using A = RelationCandidateAdjudication;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("candidateId", &A::candidate_id),
      jsonx::Field("verdict", &A::verdict),
      jsonx::Field("actor", &A::actor),
      jsonx::Field("actorType", &A::actor_type),
      jsonx::Field("at", &A::at),
      jsonx::Field("changeId", &A::change_id),
      jsonx::Field("note", &A::note),
  });
  return *d;
}

const jsonx::RecordDesc& RelationEndpointLink::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &RelationEndpointLink::id),
      jsonx::Field("appearance", &RelationEndpointLink::appearance),
  });
  return *d;
}

const jsonx::RecordDesc& RelationCandidateEndpointLinks::JsonFields() {
  using L = RelationCandidateEndpointLinks;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("candidateId", &L::candidate_id),
      jsonx::Field("from", &L::from),
      jsonx::Field("to", &L::to),
      jsonx::Field("actor", &L::actor),
      jsonx::Field("actorType", &L::actor_type),
      jsonx::Field("at", &L::at),
      jsonx::Field("changeId", &L::change_id),
  });
  return *d;
}

base::Error validateRelationCandidateAdjudication(const RelationCandidateAdjudication& a) {
  if (!validRequestIdentity(a.candidate_id, a.change_id, a.actor, a.actor_type) ||
      (a.verdict != "refused" && a.verdict != "unresolved")) {
    return Nonconform("invalid relation candidate decision");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("relation candidate decision time is not RFC 3339");
  return base::Error();
}

base::Error stageRelationCandidateVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                          DecisionLedger& ledger, int64_t seq, const RelationCandidateAdjudication& a) {
  base::Result<RelationCandidate> read = readGroundedCandidate(draft, a.candidate_id);
  if (!read.ok()) return read.error();
  RelationCandidate c = std::move(*read);
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  if (base::Error err = index->Validate()) return err;
  if (std::find(index->scenes.begin(), index->scenes.end(), c.scene_id) == index->scenes.end()) {
    return Nonconform("relation candidate scene is absent from the story index");
  }
  base::Result<ProposalDigestPair> digests = relationProposalDigest(c);
  if (!digests.ok()) return digests.error();
  if (base::Error err = ledger.refuseProposal(draft->files, "relation", a.actor_type, digests->source_digest,
                                              relationClaim(c), digests->equivalence_digest)) {
    return err;
  }
  action.proposal = LedgerProposal{"relation", c.id, digests->source_digest, digests->equivalence_digest};
  c.status = a.verdict;
  c.decision_seq = seq;
  return stageDecisionDocument(ctx, draft, c.id, c);
}

base::Result<LedgerChange> AdjudicateRelationCandidate(const base::Context& ctx, const std::string& root,
                                                       const RelationCandidateAdjudication& a) {
  if (base::Error err = validateRelationCandidateAdjudication(a)) return err;
  const VerdictHeader header{a.candidate_id, a.verdict, a.actor, a.actor_type, a.at, a.change_id, a.note};
  return commitVerdict(ctx, root, "relation", header, "relation candidate decision needs a committed v3 story state",
                       [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq,
                           const StoryFileMap&) { return stageRelationCandidateVerdict(ctx, d, act, ledger, seq, a); });
}

base::Error linkRelationEndpoint(const StoryFileMap& files, RelationCandidate& c,
                                 const std::optional<RelationEndpointLink>& link, bool is_from) {
  if (!link.has_value()) return base::Error();
  std::optional<RelationEndpointSource>& source = is_from ? c.from_source : c.to_source;
  std::optional<std::vector<std::string>>& ids = is_from ? c.candidate_from_ids : c.candidate_to_ids;
  std::string& chosen = is_from ? c.from_id : c.to_id;
  const std::optional<int64_t>& index = is_from ? c.from_span_index : c.to_span_index;
  if (source.has_value() || (!chosen.empty() && chosen != link->id)) {
    return base::Errorf("%w: relation endpoint already linked", ErrChanged());
  }
  if (base::Error err = validateRelationEndpointFilesWithRedirects(files, nullptr, link->appearance, c.scene_id,
                                                                   c.source_hash, relationSpanAt(c, index), link->id)) {
    return err;
  }
  source = link->appearance;
  if (!ids.has_value()) ids = std::vector<std::string>{};
  if (std::find(ids->begin(), ids->end(), link->id) == ids->end()) {
    ids->push_back(link->id);
    std::sort(ids->begin(), ids->end());
  }
  chosen = link->id;
  return base::Error();
}

base::Error stageRelationEndpointLinks(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                       const RelationCandidateEndpointLinks& links) {
  base::Result<RelationCandidate> read = readGroundedCandidate(draft, links.candidate_id);
  if (!read.ok()) return read.error();
  RelationCandidate c = std::move(*read);
  base::Result<ProposalDigestPair> before = relationProposalDigest(c);
  if (!before.ok()) return before.error();
  if (base::Error err = linkRelationEndpoint(draft->files, c, links.from, true)) return err;
  if (base::Error err = linkRelationEndpoint(draft->files, c, links.to, false)) return err;
  base::Result<ProposalDigestPair> after = relationProposalDigest(c);
  if (!after.ok()) return after.error();
  action.proposal = LedgerProposal{"relation", c.id, before->source_digest, before->equivalence_digest};
  action.refined_proposal_digest = after->source_digest;
  return stageDecisionDocument(ctx, draft, c.id, c);
}

base::Result<LedgerChange> LinkRelationCandidateEndpoints(const base::Context& ctx, const std::string& root,
                                                          const RelationCandidateEndpointLinks& links) {
  if (!validRequestIdentity(links.candidate_id, links.change_id, links.actor, links.actor_type) ||
      (!links.from.has_value() && !links.to.has_value())) {
    return Nonconform("invalid relation endpoint link");
  }
  if (!base::ParseRFC3339(links.at).ok()) return Nonconform("relation endpoint link time is not RFC 3339");
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  if ((*draft)->base_seq == 0) return Nonconform("endpoint linking needs a committed v3 story state");
  const LedgerAction action =
      decisionAction(links.at, links.actor, links.actor_type, "", "link", "relation", links.candidate_id);
  const LedgerChange change = decisionChange(links.change_id, links.at, "endpointLink", links.actor);
  return commitDecision(ctx, draft->get(), action, change,
                        [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger&, int64_t, const StoryFileMap&) {
                          return stageRelationEndpointLinks(ctx, d, act, links);
                        });
}

}  // namespace tolq
