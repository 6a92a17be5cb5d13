// The other decisions on a pending relation candidate: a refusal or an
// "unresolved" verdict (an action "refuse" or "unresolved" on target kind
// "relation" in a change of kind "adjudication", after the veto rule), and
// endpoint links, which tie an endpoint to a bound claim at the same text
// occurrence and so fix its identity (an action "link" whose
// "refinedProposalDigest" is the candidate's source digest after linking,
// in a change of kind "endpointLink"; the candidate stays pending). Both
// commit one story change through the decision commit, or nothing.
//
// Safe from several threads and processes, as every story commit is.
//
//   base::Result<tolq::LedgerChange> c = tolq::AdjudicateRelationCandidate(ctx, root, verdict);
#ifndef TOLQPROTOCOL_RELATION_ADJUDICATION_H_
#define TOLQPROTOCOL_RELATION_ADJUDICATION_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/ledger.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A verdict that ends a candidate (also a request body).
struct RelationCandidateAdjudication {
  std::string candidate_id;  // "candidateId": "relation_" and a ULID
  std::string verdict;       // "verdict": "refused" or "unresolved"
  std::string actor;         // "actor": not blank
  std::string actor_type;    // "actorType": "person", "model" or "system"
  std::string at;            // "at": RFC 3339
  std::string change_id;     // "changeId": "change_" and a ULID
  std::string note;          // "note": copied into the action

  static const jsonx::RecordDesc& JsonFields();
};

// The identity an endpoint denotes and the bound claim that shows it.
struct RelationEndpointLink {
  std::string id;                     // "id": a "character_", "location_" or "object_" identifier
  RelationEndpointSource appearance;  // "appearance": the claim's kind and identifier

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const RelationEndpointLink& o) const {
    return id == o.id && appearance.kind == o.appearance.kind && appearance.id == o.appearance.id;
  }
};

// Links of one or both endpoints (also a request body).
struct RelationCandidateEndpointLinks {
  std::string candidate_id;                  // "candidateId"
  std::optional<RelationEndpointLink> from;  // "from": null when not linked now
  std::optional<RelationEndpointLink> to;    // "to": null when not linked now
  std::string actor;                         // "actor"
  std::string actor_type;                    // "actorType"
  std::string at;                            // "at"
  std::string change_id;                     // "changeId"

  static const jsonx::RecordDesc& JsonFields();
};

// Refuses the candidate or leaves it unresolved. Errors, wrapping
// ErrNotConform() unless named: "invalid relation candidate decision",
// "relation candidate decision time is not RFC 3339", the draft's, "relation
// candidate decision needs a committed v3 story state", the candidate's read
// and validation, "relation candidate already has a verdict" (ErrChanged()),
// the source evidence's, "relation candidate scene is absent from the story
// index", the veto rule's (ErrChanged()), and the commit's.
base::Result<LedgerChange> AdjudicateRelationCandidate(const base::Context& ctx, const std::string& root,
                                                       const RelationCandidateAdjudication& adjudication);

// Links the given endpoints, "from" first. Errors: "invalid relation
// endpoint link", "relation endpoint link time is not RFC 3339", the
// draft's, "endpoint linking needs a committed v3 story state", the
// candidate's, "relation candidate already has a verdict", the source
// evidence's, linkRelationEndpoint's, and the commit's. A request whose
// second side fails commits nothing.
base::Result<LedgerChange> LinkRelationCandidateEndpoints(const base::Context& ctx, const std::string& root,
                                                          const RelationCandidateEndpointLinks& links);

// The request rules of an adjudication, in order.
base::Error validateRelationCandidateAdjudication(const RelationCandidateAdjudication& adjudication);

// The preparation of an adjudication on the draft: the pending candidate,
// its evidence and scene, the digests, the veto rule, the action's
// proposal, the candidate decided at seq and staged.
base::Error stageRelationCandidateVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                          DecisionLedger& ledger, int64_t seq,
                                          const RelationCandidateAdjudication& adjudication);

// The preparation of a link: the pending candidate and its evidence, the
// digests before, both sides linked, the refined digest after, the
// candidate staged.
base::Error stageRelationEndpointLinks(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                       const RelationCandidateEndpointLinks& links);

// Links one side of candidate (is_from picks "from"); no link changes
// nothing. A side with a source, or with a chosen identity other than the
// link's, is "%w: relation endpoint already linked" (ErrChanged()); then
// the endpoint check without redirects; then the side takes the source,
// the identity (added to its candidate list, kept sorted) and the choice.
base::Error linkRelationEndpoint(const StoryFileMap& files, RelationCandidate& candidate,
                                 const std::optional<RelationEndpointLink>& link, bool is_from);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_ADJUDICATION_H_
