/*
 * Describes two kinds of claim file to the draft commit and runs the checks over them. Each
 * builder fills a ClaimSlotBody with a folder, a record type and callbacks: decode turns a file's
 * bytes into a claim with a deferred evidence check, while check_staged judges one document
 * already held as a typed record. RegisterEntityClaimSlots puts the bodies into their slots, and
 * the two validators fetch them back and pass them to validateClaimSlotFiles with the caller's
 * evidence.
 */
#include "tolqprotocol/entity/claim_slots.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/claim_slot_helpers.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

namespace {

ClaimSlotBody objectAppearances() {
  ClaimSlotBody b;
  b.kind = "story/object-appearance";
  b.folder = "story/object/appearance/";
  b.word = "object appearance";
  b.type = &DocTypeOf<ObjectAppearance>();
  b.decode = [](const std::string& root, const std::string& path,
                std::string_view bytes) -> base::Result<DecodedClaim> {
    base::Result<ObjectAppearance> rec = decodeClaimRecord<ObjectAppearance>(bytes);
    if (!rec.ok()) return base::Errorf("%w: decode object appearance %s: %v", ErrNotConform(), path, rec.error());
    // Validate comes before the path comparison, so an id is used to build a path only once the
    // record has passed its own rules.
    if (base::Error err = rec->Validate()) return err;
    // The expected path is rebuilt from the record's id and compared with the real one. A record
    // with id A stored as B.json rebuilds to A.json, and so it is refused.
    if (relativeToRoot(root, ObjectAppearancePath(root, rec->id)) != path) {
      return base::Errorf("%w: object appearance ID differs from snapshot path %s", ErrNotConform(), path);
    }
    return groundedClaim(*rec);
  };
  b.evidence = claimEvidenceOf<ObjectAppearance>;
  b.status = claimStatusOf<ObjectAppearance>;
  // The record arrives as an untyped pointer, so the cast holds only while doc has the type given
  // in b.type. Change the two together.
  b.check_staged = [](StoryDataDraft& draft, const void* doc, std::string_view key) -> base::Error {
    const auto& rec = *static_cast<const ObjectAppearance*>(doc);
    if (rec.id != key) return base::Errorf("%w: object appearance ID differs from its path key", ErrNotConform());
    // Staging this way accepts only pending claims; any other status is refused before the
    // grounding is looked at.
    if (rec.status != "pending") {
      return base::Errorf(
          "%w: terminal object appearance requires a ledger-backed decision and application transaction",
          ErrNotConform());
    }
    return validateGroundedFiles(draft.files, rec.grounding());
  };
  return b;
}

ClaimSlotBody relationCandidates() {
  ClaimSlotBody b;
  b.kind = "story/relation-candidate";
  b.folder = "story/relation/candidate/";
  b.word = "relation candidate";
  b.type = &DocTypeOf<RelationCandidate>();
  b.decode = [](const std::string& root, const std::string& path,
                std::string_view bytes) -> base::Result<DecodedClaim> {
    base::Result<RelationCandidate> rec = decodeClaimRecord<RelationCandidate>(bytes);
    if (!rec.ok()) return base::Errorf("%w: decode relation candidate %s: %v", ErrNotConform(), path, rec.error());
    if (base::Error err = rec->Validate()) return err;
    if (relativeToRoot(root, RelationCandidatePath(root, rec->id)) != path) {
      return base::Errorf("%w: relation candidate ID differs from snapshot path %s", ErrNotConform(), path);
    }
    // This must stay ahead of the return statement, which moves source_spans out of rec.
    ClaimEvidence stale = claimEvidenceFrom(*rec);
    // The evidence check is deferred until a caller supplies the commit's CommitEvidence. The
    // lambda owns its hash and spans because rec is a local that is gone by then.
    return DecodedClaim{[hash = rec->source_hash, spans = std::move(rec->source_spans)](CommitEvidence& evidence) {
                          return evidence.checkSourceEvidence(hash, spans);
                        },
                        std::move(stale)};
  };
  b.evidence = claimEvidenceOf<RelationCandidate>;
  b.status = claimStatusOf<RelationCandidate>;
  b.check_staged = [](StoryDataDraft& draft, const void* doc, std::string_view key) -> base::Error {
    const auto& rec = *static_cast<const RelationCandidate*>(doc);
    if (rec.id != key) return base::Errorf("%w: relation candidate ID differs from its path key", ErrNotConform());
    if (rec.status != "pending") {
      return base::Errorf("%w: terminal relation candidate requires a decision-linked deposit transaction",
                          ErrNotConform());
    }
    // A single staged claim gets a fresh CommitEvidence over the draft's files, not one shared
    // across a commit. It borrows the files by pointer and ends with this call.
    CommitEvidence evidence;
    evidence.files = &draft.files;
    return evidence.checkSourceEvidence(rec.source_hash, rec.source_spans);
  };
  return b;
}

}  // namespace

void RegisterEntityClaimSlots() {
  RegisterClaimSlot(CommitSlot::kObjectAppearances, objectAppearances());
  RegisterClaimSlot(CommitSlot::kRelationCandidates, relationCandidates());
}

base::Error validateObjectAppearanceFiles(StoryDataDraft& draft, const std::vector<std::string>& names,
                                          CommitEvidence& evidence) {
  std::shared_ptr<const ClaimSlotBody> body = claimSlot(CommitSlot::kObjectAppearances);
  // With no body in the slot nothing is checked and the result is success, so these checks take
  // effect only after registration.
  if (body == nullptr) return base::Error();
  return validateClaimSlotFiles(draft, CommitSlot::kObjectAppearances, *body, names, evidence);
}

base::Error validateRelationCandidateFiles(StoryDataDraft& draft, const std::vector<std::string>& names,
                                           CommitEvidence& evidence) {
  std::shared_ptr<const ClaimSlotBody> body = claimSlot(CommitSlot::kRelationCandidates);
  if (body == nullptr) return base::Error();
  return validateClaimSlotFiles(draft, CommitSlot::kRelationCandidates, *body, names, evidence);
}

}  // namespace tolq
