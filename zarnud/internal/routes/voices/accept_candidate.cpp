/*
 * Turns a finished voice generation into the active provider binding of a draft profile. The HTTP
 * entry reads the generation id and hands over to AcceptVoiceCandidate, which loads the profile
 * from the registry and the generation from the engine and refuses on the first check that fails.
 * Only then is the binding written to the registry, and after that the hand-off is acknowledged to
 * the engine. This order means that a failed acknowledgement leaves a bound profile, which a
 * repeated request can pick up through the branch for profiles already bound.
 */
#include "zarnud/internal/routes/voices/accept_candidate.h"

#include "base/timefmt.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "zarnud/internal/routes/voices/generation_id.h"
#include "zarnud/internal/routes/voices/writes.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"

namespace zarnud::voicesd {

namespace {

constexpr size_t kMaxAcceptBody = 4096;

// Shared by failures before, during and after the registry write, so the caller cannot tell from
// this answer whether the binding was stored.
base::Error acceptFailed() {
  return Keep(500, "VOICE_ACCEPT_FAILED", "candidate binding could not be saved or acknowledged");
}

}  // namespace

base::Result<std::string> AcceptVoiceCandidate(const base::Context& ctx, synth::Engine& engine,
                                               synthd::CandidateRegistry& registry, const std::string& profile_id,
                                               const std::string& generation_id) {
  base::Result<std::string> stored = registry.VoiceGet(ctx, profile_id);
  if (!stored.ok()) return Keep(404, "NOT_FOUND", "voice profile not found");
  voice::Profile profile;
  if (jsonx::Unmarshal(*stored, &profile, jsonx::Lenient())) {
    return Keep(422, "VOICE_INVALID", "voice profile is invalid");
  }
  base::Result<synth::Generation> g = engine.Get(ctx, generation_id);
  if (!g.ok()) return Keep(404, "GENERATION_NOT_FOUND", "candidate not found");
  // The order of the tests matters: g->voice may be absent and has to be checked before its state
  // is read.
  bool finished = synthd::LabelOf(g->labels, synthd::kCandidateProfile) == profile_id &&
                  g->state == synth::kSucceeded && g->voice &&
                  (g->voice->state == synth::kVoicePendingHandoff || g->voice->state == synth::kVoiceActive);
  if (!finished) return Keep(422, "NOT_A_CANDIDATE", "generation is not a finished candidate for this profile");
  if (!synthd::AdmissionMatches(profile, *g)) {
    return Keep(409, "VOICE_CANDIDATE_CONFLICT", "candidate admission does not match this profile");
  }
  // A repeated acceptance writes no binding: it returns the profile JSON read at the start, and a
  // profile bound to something else is refused.
  if (profile.provider_binding) {
    if (!synthd::OwnsCandidateReceipt(profile, *g)) {
      return Keep(409, "VOICE_ALREADY_BOUND", "profile does not own this active candidate binding");
    }
    if (!engine.AcknowledgeVoiceHandoff(ctx, generation_id).ok()) return acceptFailed();
    return stored;
  }
  std::string origin;
  // Only design and clone tasks set an origin; a missing task or one of another kind leaves it
  // empty and is refused with 422.
  if (g->task && std::holds_alternative<synth::VoiceDesign>(*g->task)) origin = voice::kOriginDesigned;
  if (g->task && std::holds_alternative<synth::VoiceClone>(*g->task)) origin = voice::kOriginCloned;
  if (origin.empty()) return Keep(422, "NOT_A_CANDIDATE", "generation is not a voice creation");
  const synth::ProviderVoiceRef& v = g->voice->voice;
  synth::Instant now(base::Now());
  // The expiry must be set and lie strictly after now, so a voice expiring at this very instant is
  // refused. The same now becomes accepted_at, which therefore precedes the expiry.
  bool identified = !v.id.empty() && !v.scope.account.empty() && !v.scope.project.empty() &&
                    v.ownership == synth::kOwnershipCustom && !v.expires_at.IsZero() &&
                    base::Compare(now.time, v.expires_at.time) < 0;
  if (!identified) return Keep(422, "CANDIDATE_UNAVAILABLE", "candidate identity is unavailable");
  if (!voice::IsProviderDraft(v.provider, profile)) {
    return Keep(409, "VOICE_TARGET_CHANGED", "candidate target is no longer an unbound hosted draft");
  }
  voice::CandidateBinding binding;
  binding.binding.voice = v;
  binding.binding.state = voice::kStateActive;
  binding.binding.accepted_at = now;
  binding.binding.origin = origin;
  binding.admission = synthd::AdmissionOf(*g);
  base::Result<std::string> input = jsonx::Marshal(binding);
  if (!input.ok()) return acceptFailed();
  base::Result<std::string> bound = registry.VoiceBindProvider(ctx, profile_id, *input);
  if (!bound.ok()) return acceptFailed();
  // The binding is already stored at this point, although a failure here answers 500.
  if (!engine.AcknowledgeVoiceHandoff(ctx, generation_id).ok()) return acceptFailed();
  return bound;
}

void ServeAcceptCandidate(synth::Engine* engine, synthd::CandidateRegistry* registry, const std::string& profile_id,
                          server::ResponseWriter& w, server::Request& r) {
  // Checked before the body is read, and needed because both pointers are dereferenced below.
  if (engine == nullptr || registry == nullptr) {
    synthd::SynthUnavailable(w);
    return;
  }
  std::optional<std::string> id = ReadGenerationID(w, r, kMaxAcceptBody);
  if (!id) return;
  base::Result<std::string> profile = AcceptVoiceCandidate(r.ctx, *engine, *registry, profile_id, *id);
  if (!profile.ok()) {
    WriteKeepError(w, profile.error(), "VOICE_ACCEPT_FAILED", "candidate binding could not be saved or acknowledged");
    return;
  }
  server::WriteJSONRaw(w, 200, *profile);
}

}  // namespace zarnud::voicesd
