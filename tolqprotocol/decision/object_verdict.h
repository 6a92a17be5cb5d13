// The verdict on one pending object appearance: bound to a new object, to
// an existing object or group, or to an individual object as a member of a
// group (with its membership, object_membership.h); refused; or left
// unresolved. One decision action (target kind "identity") and one change:
//   "bound"       "accept"      "merge"
//   "refused"     "refuse"      "adjudication"
//   "unresolved"  "unresolved"  "adjudication"
// Proposals by kind:
//   "new"        creates an object of the proposal's identity kind from the record's proposed ID
//   "existing"   an object of either kind;  "group"  an object that must be a group
//   "member"     an individual (new from the proposed ID when objectId is empty) in groupObjectId
//   "undecided"  never binds
// A model verdict carries its evidence; the system may only bind to an
// existing object.
//
// A draft belongs to one caller; these run on its thread.
//
//   base::Result<tolq::LedgerChange> c = tolq::AdjudicateObjectAppearance(ctx, root, adjudication);
#ifndef TOLQPROTOCOL_DECISION_OBJECT_VERDICT_H_
#define TOLQPROTOCOL_DECISION_OBJECT_VERDICT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/model_decision.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Which object a verdict means.
struct ObjectIdentityProposal {
  std::string kind;             // "kind": "new", "existing", "group", "member" or "undecided"
  std::string object_id;        // "objectId"
  std::string identity_kind;    // "identityKind": "individual" or "group", "new" only
  std::string group_object_id;  // "groupObjectId", omitted when empty: "member" only

  static const jsonx::RecordDesc& JsonFields();
};

// A verdict on one object appearance (also the daemon's request body).
struct ObjectAppearanceAdjudication {
  std::string appearance_id;                          // "appearanceId"
  ObjectIdentityProposal proposal;                    // "proposal"
  std::string verdict;                                // "verdict"
  std::string actor;                                  // "actor"
  std::string actor_type;                             // "actorType"
  std::string at;                                     // "at"
  std::string change_id;                              // "changeId"
  std::string note;                                   // "note"
  std::optional<LedgerModelDecision> model_evidence;  // "modelEvidence": exactly for a "model" actor
  std::string assertion_id;                           // "assertionId", omitted when empty: a bound member's

  static const jsonx::RecordDesc& JsonFields();
};

// The input rules, first failure, each wrapping ErrNotConform(): "%w:
// invalid object appearance decision identity or actor"; "%w: object
// appearance decision time is not RFC 3339"; "%w: object appearance verdict
// is not terminal"; the system-decision rule; the model evidence presence
// (family "object", existing exactly for "existing"); the proposal
// (validateObjectIdentityProposal); "%w: an undecided object proposal never
// binds"; "%w: a bound member decision, and only that, names its membership
// assertion".
base::Error validateObjectAppearanceAdjudication(const ObjectAppearanceAdjudication& adjudication);

// The proposal's shape by kind: "%w: new-object proposal needs an explicit
// identity kind", "%w: group proposal needs only a valid object ID", "%w:
// existing-object proposal needs only a valid object ID", "%w: member
// proposal needs a group and at most one other object", "%w: undecided
// object proposal names no object", "%w: only a member proposal names a
// group", "%w: invalid object identity proposal kind".
base::Error validateObjectIdentityProposal(const ObjectIdentityProposal& proposal);

// Validates, opens a draft ("%w: object appearance decision needs a
// committed v3 story state" without a committed base) and commits.
base::Result<LedgerChange> AdjudicateObjectAppearance(const base::Context& ctx, const std::string& root,
                                                      const ObjectAppearanceAdjudication& adjudication);

// The staging step of one object verdict (decision_commit.h): the pending
// record ("%w: object appearance already has a verdict", ErrChanged()), its
// grounding, the digests, the veto rule for "identity", the action's
// proposal, the model evidence, the bind (and a member's membership) or the
// verdict, decisionSeq = seq and the record staged.
base::Error stageObjectAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                         DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                         const ObjectAppearanceAdjudication& adjudication);

// The record validated, the proposal among its candidates ("%w: identity
// proposal is absent from appearance candidates"), then the object
// identity evidence digests.
base::Result<ProposalDigestPair> objectIdentityProposalDigest(const ObjectAppearance& record,
                                                              const ObjectIdentityProposal& proposal,
                                                              std::string_view actor_type);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_OBJECT_VERDICT_H_
