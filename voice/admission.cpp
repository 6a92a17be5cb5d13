/*
 * Gives one candidate request an exclusive hold on a draft profile and takes that hold off again.
 * Both operations put their check and their edit into one callback, which mutateCandidateAdmission
 * runs inside changeProfile, so no other registry writer comes between the two. The admission
 * stored by a claim is what BindProviderVoice and ReserveProviderCleanup later demand, and once
 * either has stored a binding, ReleaseCandidate refuses.
 */
#include "voice/admission.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/encoding.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "voice/registry.h"

namespace voice {

const jsonx::RecordDesc& CandidateClaim::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("profile", &CandidateClaim::profile),
      jsonx::Field("fresh", &CandidateClaim::fresh),
  });
  return *d;
}

base::Result<std::string> issueAdmissionID() {
  std::array<uint8_t, 16> bytes{};
  if (base::SecureRandom(bytes)) return ErrProviderBindingConflict();
  return "claim_" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::Result<Profile> mutateCandidateAdmission(const std::string& dir, const std::string& id,
                                               const std::function<base::Error(Profile& profile)>& change) {
  return changeProfile(dir, id, ErrProviderBindingConflict(), [&](Profile& p) -> base::Result<bool> {
    // An error tests as true here, so a refused change leaves as that error; the true below asks
    // for the write even after a repeated claim.
    if (base::Error err = change(p)) return err;
    return true;
  });
}

base::Result<CandidateClaim> ClaimCandidate(const std::string& dir, const std::string& id, const std::string& provider,
                                            const std::string& admission_id, const std::string& fingerprint,
                                            const std::string& key_hash) {
  if (!ValidHash(fingerprint) || !ValidHash(key_hash)) return ErrProviderBindingConflict();
  bool fresh = false;
  base::Result<Profile> claimed = mutateCandidateAdmission(dir, id, [&](Profile& p) -> base::Error {
    if (p.candidate_admission) {
      const CandidateAdmission& held = *p.candidate_admission;
      // An empty admission_id matches on digests and provider alone, which serves a retry that
      // never learned its id; a non-empty one must equal the stored id. The binding is not looked
      // at, so a repeat can still succeed after a bind.
      const bool same = ValidAdmission(held) && held.fingerprint == fingerprint && held.key_hash == key_hash &&
                        (admission_id.empty() || admission_id == held.id) && p.provider == provider;
      return same ? base::Error() : ErrProviderBindingConflict();
    }
    // With no admission stored, a named id is refused rather than replaced by a new one.
    // IsProviderDraft comes last, so the catalog is loaded only when the cheaper tests pass.
    if (p.pending_stock_selection || !admission_id.empty() || !IsProviderDraft(provider, p)) {
      return ErrProviderBindingConflict();
    }
    base::Result<std::string> issued = issueAdmissionID();
    if (!issued.ok()) return issued.error();
    p.candidate_admission = CandidateAdmission{*issued, fingerprint, key_hash};
    fresh = true;
    return base::Error();
  });
  if (!claimed.ok()) return claimed.error();
  return CandidateClaim{std::move(*claimed), fresh};
}

base::Result<Profile> ReleaseCandidate(const std::string& dir, const std::string& id, const std::string& admission_id,
                                       const std::string& fingerprint, const std::string& key_hash) {
  const CandidateAdmission given{admission_id, fingerprint, key_hash};
  return mutateCandidateAdmission(dir, id, [&](Profile& p) -> base::Error {
    // Releasing the same admission twice conflicts the second time, since none is stored by then.
    if (!p.candidate_admission || !(*p.candidate_admission == given) || p.provider_binding) {
      return ErrProviderBindingConflict();
    }
    p.candidate_admission.reset();
    return base::Error();
  });
}

}  // namespace voice
