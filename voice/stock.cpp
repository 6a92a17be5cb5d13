/*
 * Moves a voice profile from draft to a bound stock voice, and guards the speech calls made on the
 * way and afterwards. The three changes of state hand a callback to mutateCandidateAdmission,
 * which tests the profile's current state before editing it. The two guards take the lock through
 * lockedProfile and run the caller's function while it is held. The pending selection with its
 * claim id ties the steps together: select creates it, and audition, release and accept each
 * demand an equal one.
 */
#include "voice/stock.h"

#include <optional>
#include <utility>

#include "base/timefmt.h"
#include "voice/admission.h"
#include "voice/bindings.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"

namespace voice {

namespace {

// The lock and the profile with that id as the locked registry holds it;
// none when the lock, the load or the id fails.
struct LockedProfile {
  // Declared before profile and so destroyed after it; the registry stays locked for as long as
  // this struct lives.
  ProfilesLock lock;
  Profile profile;
};

std::optional<LockedProfile> lockedProfile(const std::string& dir, const std::string& id) {
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return std::nullopt;
  // Loaded only once the lock is held, so no other lock holder can change the profile between this
  // read and its use.
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return std::nullopt;
  for (Profile& p : *profiles) {
    if (p.id == id) return LockedProfile{std::move(*lock), std::move(p)};
  }
  return std::nullopt;
}

}  // namespace

base::Result<Profile> SelectStockVoice(const std::string& dir, const std::string& id,
                                       const StockSelectionIntent& intent) {
  if (!ValidIntent(intent)) return ErrProviderBindingConflict();
  return mutateCandidateAdmission(dir, id, [&](Profile& p) -> base::Error {
    // A held selection settles the outcome before the draft test: an equal intent succeeds without
    // a new claim id, so a retry keeps the claim it has.
    if (p.pending_stock_selection) {
      const PendingStockSelection& held = *p.pending_stock_selection;
      const bool same = ValidSelection(held) && held.intent == intent && p.provider == intent.voice.provider;
      return same ? base::Error() : ErrProviderBindingConflict();
    }
    if (p.candidate_admission || !IsProviderDraft(intent.voice.provider, p)) return ErrProviderBindingConflict();
    base::Result<std::string> admission = issueAdmissionID();
    if (!admission.ok()) return admission.error();
    p.pending_stock_selection = PendingStockSelection{intent, *admission};
    return base::Error();
  });
}

base::Error WithPendingStockSelection(const std::string& dir, const std::string& id, const LockedCall& call,
                                      const PendingStockSelection& selection) {
  std::optional<LockedProfile> held = lockedProfile(dir, id);
  if (!held) return ErrProviderBindingConflict();
  const Profile& p = held->profile;
  // The claim id is compared too, so a caller with the claim of an earlier, released reservation
  // is refused even when its intent is the same.
  if (!ValidSelection(selection) || !p.pending_stock_selection || !(*p.pending_stock_selection == selection) ||
      p.provider_binding || p.candidate_admission || !IsProviderDraft(selection.intent.voice.provider, p) || !call) {
    return ErrProviderBindingConflict();
  }
  return call();
}

base::Result<Profile> ReleaseStockSelection(const std::string& dir, const std::string& id,
                                            const PendingStockSelection& selection) {
  return mutateCandidateAdmission(dir, id, [&](Profile& p) -> base::Error {
    if (!p.pending_stock_selection || !(*p.pending_stock_selection == selection)) return ErrProviderBindingConflict();
    p.pending_stock_selection.reset();
    return base::Error();
  });
}

base::Result<Profile> AcceptStockVoice(const std::string& dir, const std::string& id, const StockAuditionProof& proof) {
  const PendingStockSelection& selection = proof.selection;
  // A temporary CandidateAdmission carries both hashes into the shared check. The proof holds the
  // artifact digest without a prefix, so "ab12" would be checked as "sha256:ab12".
  if (!ValidSelection(selection) || proof.generation_id.empty() || proof.artifact_id.empty() ||
      !ValidHashes(CandidateAdmission{"", "sha256:" + proof.artifact_sha256, selection.intent.key_hash})) {
    return ErrProviderBindingConflict();
  }
  const synth::ProviderVoiceRef& voice = selection.intent.voice;
  return mutateCandidateAdmission(dir, id, [&](Profile& p) -> base::Error {
    if (!p.pending_stock_selection || !(*p.pending_stock_selection == selection) || p.candidate_admission) {
      return ErrProviderBindingConflict();
    }
    // A repeated acceptance must match the stored proof and binding, and leaves the first
    // accepted_at untouched.
    if (p.provider_binding) {
      const ProviderBinding& b = *p.provider_binding;
      const bool same = p.stock_audition_proof && *p.stock_audition_proof == proof && b.voice == voice &&
                        b.origin == kOriginStock && b.state == kStateActive && !b.accepted_at.IsZero();
      return same ? base::Error() : ErrProviderBindingConflict();
    }
    if (!IsProviderDraft(voice.provider, p)) return ErrProviderBindingConflict();
    p.provider_voice_id = voice.id;
    p.provider_binding = ProviderBinding{voice, kStateActive, synth::Instant(base::Now()), kOriginStock};
    p.stock_audition_proof = proof;
    return base::Error();
  });
}

base::Error WithActiveProviderBinding(const std::string& dir, const std::string& id, const LockedCall& call,
                                      const synth::ProviderVoiceRef& voice) {
  std::optional<LockedProfile> held = lockedProfile(dir, id);
  if (!held) return ErrProviderBindingRequired();
  // The scope comes from the requested voice, so the comparison below is still needed to refuse a
  // different voice bound in that same scope.
  base::Result<synth::ProviderVoiceRef> bound =
      ResolveProviderBinding(held->profile, voice.scope.account, voice.scope.project, synth::Instant(base::Now()));
  if (!bound.ok() || !(*bound == voice) || !call) return ErrProviderBindingRequired();
  return call();
}

}  // namespace voice
