// A person's decisions on the claims that stage-one extraction leaves
// pending in a package: the dashboard section "pending-extraction" lists
// them, the write row "extraction/decide" takes one decision at a time and
// "extraction/decide-group" one decision for every occurrence of a claim.
// Each decision is read into the library's own adjudication record, stamped
// as the person's (whatever the client sent as actor, type, time or change
// id) and handed to the library, which commits it as one story change (a
// group as one story transaction). Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_EXTRACTION_DECISIONS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_EXTRACTION_DECISIONS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/relation/acceptance.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The refusal of a kind or decision the decide route cannot read.
const base::Error& ErrDecisionKind();
// The refusal of a group the decide-group route cannot read.
const base::Error& ErrGroupKind();

// GET "pending-extraction": the package's pending claims and offers.
void dashboardPendingExtraction(server::ResponseWriter& w, server::Request& r);
// POST "extraction/decide": {"change": the committed change}.
void dashboardDecideExtraction(server::ResponseWriter& w, server::Request& r);
// POST "extraction/decide-group": {"changes": one per occurrence, in order}.
void dashboardDecideExtractionGroup(server::ResponseWriter& w, server::Request& r);

// The person's stamp of one request: actor, time and change id.
struct PersonStamp {
  std::string actor;
  std::string at;
  std::string change_id;
};

// Reads, stamps and decides one decision of kind; ErrDecisionKind() for an
// unknown kind or a decision that is no record of it.
base::Result<tolq::LedgerChange> decideExtraction(const base::Context& ctx, const std::string& root,
                                                  const std::string& kind, const std::string& decision,
                                                  const PersonStamp& stamp);

// Fills the acceptance's ends from the pending candidate: "%w: no pending
// relation candidate %q" (tolq::ErrNotFound()), "%w: link the relation
// candidate's unresolved endpoint before accepting it"
// (tolq::ErrNotConform()).
base::Error acceptLinkedEndpoints(const base::Context& ctx, const std::string& root,
                                  tolq::RelationCandidateAcceptance* acceptance);

// The decisions of a group, one list filled: one stamp (actor and time)
// for all, a change id each, the occurrence ids in place of the record's
// own, and one new character, object or place created by the first
// occurrence and bound by the others.
struct GroupDecisions {
  std::vector<tolq::EntityAppearanceAdjudication> entities;
  std::vector<tolq::ObjectAppearanceAdjudication> objects;
  std::vector<tolq::LocationAppearanceAdjudication> locations;
  std::vector<tolq::ReferenceAdjudication> references;
};
base::Result<GroupDecisions> groupDecisions(const base::Context& ctx, const std::string& root, const std::string& kind,
                                            const std::string& decision, const std::vector<std::string>& occurrences);

// The proposed id of the first occurrence's pending object or location
// appearance, for a group that creates one ("" otherwise): "%w: no pending
// appearance %q" (tolq::ErrNotFound()).
base::Result<std::string> proposedIdentity(const base::Context& ctx, const std::string& root, bool creates_new,
                                           const std::string& kind, const std::vector<std::string>& occurrences);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_EXTRACTION_DECISIONS_H_
