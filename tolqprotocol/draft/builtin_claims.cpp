// The slot bodies of the claim kinds of the claims folder: entity
// appearances, location appearances and references.
#include <mutex>

#include "base/format.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/claim_slot_helpers.h"
#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

namespace {

// A file is accepted only at the path its own ID gives: ID "a1" must sit at
// story/entity/appearance/a1.json.
ClaimSlotBody entityAppearances() {
  ClaimSlotBody b;
  b.kind = "story/entity-appearance";
  b.folder = "story/entity/appearance/";
  b.word = "entity appearance";
  b.type = &DocTypeOf<EntityAppearance>();
  b.decode = [](const std::string&, const std::string& path, std::string_view bytes) -> base::Result<DecodedClaim> {
    base::Result<EntityAppearance> rec = decodeClaimRecord<EntityAppearance>(bytes);
    // The order matters: rec is dereferenced only once ok() holds. A decoding error, a failed
    // validation and a misplaced file all give this one message, without the cause.
    if (!rec.ok() || rec->Validate() || path != "story/entity/appearance/" + rec->id + ".json") {
      return base::Errorf("%w: invalid entity appearance %s", ErrNotConform(), path);
    }
    // Grounding does not run here; the result carries it as a callback, so the commit can leave it
    // out for a stale claim.
    return groundedClaim(*rec);
  };
  b.evidence = claimEvidenceOf<EntityAppearance>;
  b.status = claimStatusOf<EntityAppearance>;
  b.check_staged = [](StoryDataDraft& draft, const void* doc, std::string_view key) -> base::Error {
    // The cast holds because finishStaging calls this only when the staged type is the one in
    // b.type.
    const auto& rec = *static_cast<const EntityAppearance*>(doc);
    if (rec.id != key || rec.status != "pending") {
      return base::Errorf("%w: terminal entity appearance requires a linked decision", ErrNotConform());
    }
    // The draft does not hold this document yet: finishStaging writes its bytes after the check,
    // so the files the claim is grounded in must already be in the draft.
    return validateGroundedFiles(draft.files, rec.grounding());
  };
  return b;
}

ClaimSlotBody locationAppearances() {
  ClaimSlotBody b;
  b.kind = "story/location-appearance";
  b.folder = "story/location/appearance/";
  b.word = "location appearance";
  b.type = &DocTypeOf<LocationAppearance>();
  b.decode = [](const std::string& root, const std::string& path,
                std::string_view bytes) -> base::Result<DecodedClaim> {
    base::Result<LocationAppearance> rec = decodeClaimRecord<LocationAppearance>(bytes);
    if (!rec.ok()) {
      return base::Errorf("%w: decode location appearance %s: %v", ErrNotConform(), path, rec.error());
    }
    // Unlike the other two kinds, this one reports decoding, validation and path failures apart;
    // the error of Validate passes through unchanged.
    if (base::Error err = rec->Validate()) return err;
    // The expected path is built under root and then made relative, because the snapshot path it
    // is compared with is relative.
    if (relativeToRoot(root, LocationAppearancePath(root, rec->id)) != path) {
      return base::Errorf("%w: location appearance ID differs from snapshot path %s", ErrNotConform(), path);
    }
    return groundedClaim(*rec);
  };
  b.evidence = claimEvidenceOf<LocationAppearance>;
  b.status = claimStatusOf<LocationAppearance>;
  b.check_staged = [](StoryDataDraft& draft, const void* doc, std::string_view key) -> base::Error {
    const auto& rec = *static_cast<const LocationAppearance*>(doc);
    if (rec.id != key) return base::Errorf("%w: location appearance ID differs from its path key", ErrNotConform());
    if (rec.status != "pending") {
      return base::Errorf("%w: terminal location appearance requires a linked ledger decision and outcome",
                          ErrNotConform());
    }
    return validateGroundedFiles(draft.files, rec.grounding());
  };
  return b;
}

ClaimSlotBody references() {
  ClaimSlotBody b;
  b.kind = "story/reference";
  b.folder = "story/reference/";
  b.word = "reference";
  b.type = &DocTypeOf<Reference>();
  b.decode = [](const std::string&, const std::string& path, std::string_view bytes) -> base::Result<DecodedClaim> {
    base::Result<Reference> rec = decodeClaimRecord<Reference>(bytes);
    if (!rec.ok() || rec->Validate() || path != "story/reference/" + rec->id + ".json") {
      return base::Errorf("%w: invalid reference %s", ErrNotConform(), path);
    }
    return groundedClaim(*rec);
  };
  b.evidence = claimEvidenceOf<Reference>;
  b.status = claimStatusOf<Reference>;
  b.check_staged = [](StoryDataDraft& draft, const void* doc, std::string_view key) -> base::Error {
    const auto& rec = *static_cast<const Reference*>(doc);
    // Staging takes only a pending record whose ID is its key, even when no copy is stored at that
    // path yet.
    if (rec.id != key || rec.status != "pending") {
      return base::Errorf("%w: terminal reference requires a linked decision", ErrNotConform());
    }
    return validateGroundedFiles(draft.files, rec.grounding());
  };
  // RemoveErased then skips reading the stored status, so even a reference file that does not
  // decode can be removed.
  b.removal_needs_pending = false;  // removing a bound reference is allowed
  return b;
}

}  // namespace

void ensureBuiltinClaimSlots() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish, so none goes on with only
  // some of the three slots filled.
  std::call_once(once, [] {
    // RegisterClaimSlot would not do here: it calls ensureBuiltinClaimSlots, and entering
    // call_once again on the same flag from inside it deadlocks.
    internal::fillClaimSlot(CommitSlot::kEntityAppearances, entityAppearances());
    internal::fillClaimSlot(CommitSlot::kLocationAppearances, locationAppearances());
    internal::fillClaimSlot(CommitSlot::kReferences, references());
  });
}

}  // namespace tolq
