// The verdict on one pending location appearance: bound to an existing
// place, bound to the new place the record proposes, refused, or left
// unresolved. One decision action (target kind "location") and one change:
//   "bound"       "accept"      "merge"
//   "refused"     "refuse"      "adjudication"
//   "unresolved"  "unresolved"  "adjudication"
// A bind to a new place creates its profile, its story-index entry and its
// registry name in the same change; a bind to an existing place adds it to
// the record's candidates. A model verdict carries its evidence, which is
// checked against the record and the ledger; the system may only bind to an
// existing place. Also the checks of new and existing places that the
// location edits share.
//
// A draft belongs to one caller; these run on its thread.
//
//   base::Result<tolq::LedgerChange> c = tolq::AdjudicateLocationAppearance(ctx, root, adjudication);
#ifndef TOLQPROTOCOL_DECISION_LOCATION_VERDICT_H_
#define TOLQPROTOCOL_DECISION_LOCATION_VERDICT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/model_decision.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/story_index.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Which place a verdict means.
struct LocationIdentityProposal {
  std::string kind;         // "kind": "new", "existing" or "undecided"
  std::string location_id;  // "locationId": only for "existing"

  static const jsonx::RecordDesc& JsonFields();
};

// A verdict on one location appearance (also the daemon's request body).
struct LocationAppearanceAdjudication {
  std::string appearance_id;                          // "appearanceId"
  LocationIdentityProposal proposal;                  // "proposal"
  std::string verdict;                                // "verdict"
  std::string actor;                                  // "actor"
  std::string actor_type;                             // "actorType"
  std::string at;                                     // "at"
  std::string change_id;                              // "changeId"
  std::string note;                                   // "note"
  std::optional<LedgerModelDecision> model_evidence;  // "modelEvidence": exactly for a "model" actor

  static const jsonx::RecordDesc& JsonFields();
};

// The input rules, first failure, each wrapping ErrNotConform(): "%w:
// invalid location appearance decision identity or actor"; "%w: location
// appearance decision time is not RFC 3339"; "%w: location appearance
// verdict is not terminal"; the system-decision rule; the model evidence
// presence (family "location", existing exactly for "existing"); the
// proposal's kind and ID.
base::Error validateLocationAppearanceAdjudication(const LocationAppearanceAdjudication& adjudication);

// Validates, opens a draft ("%w: location appearance decision needs a
// committed v3 story state" without a committed base) and commits.
base::Result<LedgerChange> AdjudicateLocationAppearance(const base::Context& ctx, const std::string& root,
                                                        const LocationAppearanceAdjudication& adjudication);

// The staging step of one location verdict (decision_commit.h): the pending
// record ("%w: location appearance already has a verdict", ErrChanged()),
// its grounding, the digests, the veto rule for "location", the action's
// proposal, the model evidence (its proposal digest set to the source
// digest, checked, put on the action), the bind or the verdict,
// decisionSeq = seq and the record staged.
base::Error stageLocationAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                           DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                           const LocationAppearanceAdjudication& adjudication);

// The record validated, the proposal among its candidates ("%w: location
// proposal is absent from appearance candidates": an "existing" place of a
// non-person not among them, a "new" place the record does not propose),
// then the location identity evidence digests.
base::Result<ProposalDigestPair> locationIdentityProposalDigest(const LocationAppearance& record, std::string_view kind,
                                                                std::string_view location_id,
                                                                std::string_view actor_type);

// The draft's location registry, validated; an empty one when there is none.
base::Result<LocationRegistry> loadLocationRegistry(const StoryDataDraft* draft);

// Whether id is free for a new place, each refusal wrapping ErrChanged():
// "%w: %q is not a location ID", "%w: proposed location ID already exists"
// (indexed), "%w: proposed location profile already exists"; another
// profile read error as is.
base::Error checkNewLocationID(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id);

// Whether key may name the new place id, each refusal wrapping
// ErrChanged(): "%w: location display name already resolves to %s",
// "%w: location display name is already used by %s" (an indexed place's
// profile name), "%w: proposed location ID is already claimed".
base::Error checkNewLocationName(const StoryDataDraft* draft, const StoryIndex& index, const LocationRegistry& registry,
                                 std::string_view key, std::string_view id);

// Whether id is an indexed place with a profile: "%w: existing location is
// absent from the story index" (ErrChanged()); "%w: existing location has
// no matching profile and display name" (ErrNotConform()).
base::Error checkExistingLocation(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_LOCATION_VERDICT_H_
