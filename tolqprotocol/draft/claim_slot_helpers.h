// The pieces that the slot bodies of claim kinds share: decoding a claim
// file, the evidence the stale-claim rule compares, the stored status, the
// grounding check, and a package path made relative to the root. Every
// claim record type T has "id", "sceneId", "sourceHash", "status", Spans()
// and, for grounded kinds, grounding(). Pure; safe from several threads.
//
//   body.evidence = tolq::claimEvidenceOf<ObjectAppearance>;
#ifndef TOLQPROTOCOL_DRAFT_CLAIM_SLOT_HELPERS_H_
#define TOLQPROTOCOL_DRAFT_CLAIM_SLOT_HELPERS_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

// The claim file's bytes decoded as T, not validated.
template <class T>
base::Result<T> decodeClaimRecord(std::string_view bytes) {
  T rec;
  if (base::Error err = jsonx::Unmarshal(bytes, &rec)) return err;
  return rec;
}

// What the stale-claim rule compares of rec.
template <class T>
ClaimEvidence claimEvidenceFrom(const T& rec) {
  return ClaimEvidence{rec.source_hash, rec.scene_id, rec.Spans(), rec.status == "pending"};
}

// What the stale-claim rule compares of a T file.
template <class T>
base::Result<ClaimEvidence> claimEvidenceOf(std::string_view bytes) {
  base::Result<T> rec = decodeClaimRecord<T>(bytes);
  if (!rec.ok()) return rec.error();
  return claimEvidenceFrom(*rec);
}

// The stored status of a T file.
template <class T>
base::Result<std::string> claimStatusOf(std::string_view bytes) {
  base::Result<T> rec = decodeClaimRecord<T>(bytes);
  if (!rec.ok()) return rec.error();
  return rec->status;
}

// The decoded claim whose evidence check grounds rec in the scene's source
// lines.
template <class T>
DecodedClaim groundedClaim(const T& rec) {
  ExtractionGrounding g = rec.grounding();
  return DecodedClaim{[g = std::move(g)](CommitEvidence& evidence) { return evidence.checkGrounded(g); },
                      claimEvidenceFrom(rec)};
}

// full made relative to root, with "/" separators.
inline std::string relativeToRoot(const std::string& root, const std::string& full) {
  return std::filesystem::path(full).lexically_relative(root).generic_string();
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_CLAIM_SLOT_HELPERS_H_
