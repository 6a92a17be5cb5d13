// The verdict on one pending entity appearance: bound to a new or an
// existing character, refused (a non-person claim with typed links to the
// object or location appearances covering the same text), or left
// unresolved. One decision action (target kind "entity") and one change:
//   "bound"       "accept"      "merge"         the record bound, the character created or extended
//   "refused"     "refuse"      "adjudication"  the record refused with its links
//   "unresolved"  "unresolved"  "adjudication"  the record unresolved
// A bind creates the profile and index entry of a new character, or adds
// the scene to an existing one's "described" appearances, and registers the
// record's name for the character. Model and system verdicts are held to
// the veto rule; the system may only bind to an existing character.
//
// A draft belongs to one caller; these run on its thread.
//
//   base::Result<tolq::LedgerChange> c = tolq::AdjudicateEntityAppearance(ctx, root, adjudication);
//   if (!c.ok() && base::Is(c.error(), tolq::ErrChanged())) { /* decided meanwhile */ }
#ifndef TOLQPROTOCOL_DECISION_ENTITY_VERDICT_H_
#define TOLQPROTOCOL_DECISION_ENTITY_VERDICT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/story/name_registry.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Which identity a verdict is about.
struct EntityIdentityProposal {
  std::string kind;          // "kind": "new", "existing" or "undecided"
  std::string character_id;  // "characterId": the character to create or bind to; "" for "undecided"

  static const jsonx::RecordDesc& JsonFields();
};

// A verdict on one entity appearance (also the daemon's request body).
struct EntityAppearanceAdjudication {
  std::string appearance_id;                           // "appearanceId": the pending record
  EntityIdentityProposal proposal;                     // "proposal"
  std::string verdict;                                 // "verdict": "bound", "refused" or "unresolved"
  std::vector<std::string> classified_appearance_ids;  // "classifiedAppearanceIds": links of a non-person refusal
  std::string actor;                                   // "actor": not blank
  std::string actor_type;                              // "actorType": "person", "model" or "system"
  std::string at;                                      // "at": RFC 3339
  std::string change_id;                               // "changeId": the change to create
  std::string note;                                    // "note": copied to the action

  static const jsonx::RecordDesc& JsonFields();
};

// The input rules, first failure, each wrapping ErrNotConform(): "%w:
// invalid entity decision identity, actor, or verdict"; "%w: entity
// decision time is not RFC 3339"; "%w: invalid entity identity proposal";
// the system-decision rule; the classified IDs' order and form.
base::Error validateEntityAppearanceAdjudication(const EntityAppearanceAdjudication& adjudication);

// Validates, opens a draft ("%w: entity verdict needs committed story data"
// without a committed base) and commits the decision (decision_commit.h).
// The committed change, or the error; no retry.
base::Result<LedgerChange> AdjudicateEntityAppearance(const base::Context& ctx, const std::string& root,
                                                      const EntityAppearanceAdjudication& adjudication);

// The staging step of one entity verdict (decision_commit.h): the pending
// record ("%w: entity appearance already has a verdict", ErrChanged(),
// otherwise), its grounding, its typed links, the proposal's digests, the
// veto rule for "entity", the action's proposal {"entity", appearance ID,
// digests}, then the bind or the verdict, decisionSeq = seq and the record
// staged. Changes only the draft and action.
base::Error stageEntityAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                         DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                         const EntityAppearanceAdjudication& adjudication);

// The typed links against the record's kind and the verdict: a "non_person"
// record cannot be bound ("%w: non-person entity cannot bind to a
// character"); its refusal needs the "undecided" proposal and at least one
// link ("%w: non-person character refusal needs typed claims"), each
// source-backed ("%w: classified appearance is not a source-backed object
// or place"); any other verdict or record carries none ("%w: classified
// links apply only to non-person refusal").
base::Error validateEntityClassifiedLinks(const EntityAppearance& record,
                                          const EntityAppearanceAdjudication& adjudication, const StoryFileMap& files);

// The proposal's target key: for "existing" NormalizeName of the
// character's profile name, read from the draft (its read error; "%w:
// existing character has no stable name for proposal evidence" when it
// normalises to nothing); "undecided" and "new" stand for themselves.
base::Result<std::string> entityProposalTargetKey(const StoryDataDraft* draft, const EntityIdentityProposal& proposal);

// The source and equivalence digests of the entity evidence of record with
// the proposal kind as "action" and target as "target".
base::Result<ProposalDigestPair> entityIdentityProposalDigest(const EntityAppearance& record, std::string_view action,
                                                              std::string_view target);

// Binds record to the proposal's character: the scene must be indexed
// ("%w: entity appearance scene is not indexed"), the new or existing
// character checked and staged, the record's name registered for it (or
// "%w: character name belongs to another ID", ErrChanged()); the record is
// then "bound" to it (but not staged).
base::Error bindEntityAppearance(const base::Context& ctx, StoryDataDraft* draft, EntityAppearance& record,
                                 const EntityIdentityProposal& proposal);

// The draft's character registry, validated; an empty one when there is
// none (a names map is always present).
base::Result<CharacterRegistry> loadCharacterRegistry(const StoryDataDraft* draft);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_ENTITY_VERDICT_H_
