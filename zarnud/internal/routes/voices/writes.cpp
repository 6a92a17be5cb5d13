/*
 * Performs two guarded changes to a voice profile. Both read the stored profile first and refuse
 * with a status, code and message before anything is changed. Keeping a take ends in a single
 * registry update, while deleting a hosted voice brackets the provider call between two registry
 * transitions, so the registry shows how far the deletion got.
 */
#include "zarnud/internal/routes/voices/writes.h"

#include "base/encoding.h"
#include "base/utf8.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/profile.h"
#include "zarnud/internal/routes/voices/guard.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::voicesd {

namespace {

// Holds just the two fields a kept take changes, so the patch mentions nothing else of the
// profile.
struct KeepPatch {
  std::string reference_audio_b64;
  std::string reference_text;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("referenceAudioB64", &KeepPatch::reference_audio_b64),
                                      jsonx::Field("referenceText", &KeepPatch::reference_text)});
    return d;
  }
};

// The reason completes a sentence: "gen_1" and "has no text" give "generation gen_1 has no text".
base::Error notATake(const std::string& generation_id, const std::string& reason) {
  return Keep(422, "NOT_A_TAKE", "generation " + generation_id + " " + reason);
}

}  // namespace

base::Result<std::string> KeepTake(const base::Context& ctx, synthd::VoiceRegistry& registry, synth::Engine& engine,
                                   const synth::Hosted* hosted, const std::string& profile_id,
                                   const std::string& generation_id) {
  base::Result<std::string> stored = registry.VoiceGet(ctx, profile_id);
  if (!stored.ok()) return Keep(404, "NOT_FOUND", "voice profile " + profile_id + " not found");
  base::Result<synth::Generation> g = engine.Get(ctx, generation_id);
  if (!g.ok()) return Keep(404, "GENERATION_NOT_FOUND", "generation " + generation_id + " not found");
  // An empty provider name counts as local.
  if (!g->provider.provider.empty() && g->provider.provider != "local") {
    return notATake(generation_id, "is hosted audio; accept a voice candidate instead");
  }
  voice::Profile current;
  // Unmarshal returns an error, so the negation means the profile was parsed. The provider test
  // also catches a hosted draft that has no binding yet.
  if (!jsonx::Unmarshal(*stored, &current, jsonx::Lenient()) &&
      (current.provider_binding || current.provider == "gemini-tts")) {
    return notATake(generation_id, "cannot replace a provider binding with audio");
  }
  if (!g->task) return notATake(generation_id, "audio can no longer be read");
  const auto* speech = std::get_if<synth::SpeechSynthesis>(&*g->task);
  if (speech == nullptr) return notATake(generation_id, "is not a single spoken line");
  // Any state but succeeded ends here, a failed generation included, with the state shown in
  // brackets.
  if (g->state != synth::kSucceeded) return notATake(generation_id, "has not finished (" + g->state + ")");
  // Trimmed for this test only; the patch stores the text with its outer spaces.
  if (base::TrimWhiteSpace(speech->text).empty()) return notATake(generation_id, "has no text");
  const synth::Artifact* output = nullptr;
  for (const synth::Artifact& a : g->artifacts) {
    if (a.role == synth::kRoleOutput) {
      output = &a;
      break;
    }
  }
  if (output == nullptr || output->id.empty()) return notATake(generation_id, "has no audio");
  base::Result<synth::Blob> audio = engine.Artifact(ctx, output->id);
  if (!audio.ok()) return notATake(generation_id, "audio can no longer be read");
  base::Result<std::string> patch = jsonx::Marshal(KeepPatch{base::Base64Encode(audio->bytes), speech->text});
  if (!patch.ok()) return patch.error();
  // The merged profile serves only to check what the update would produce. A refusal leaves the
  // registry untouched, and the update sends the small patch.
  base::Result<std::string> merged = MergeProfilePatch(*stored, *patch);
  if (!merged.ok()) return merged.error();
  if (base::Error err = VoiceableError(hosted, profile_id, *merged)) {
    return Keep(422, "VOICE_NOT_VOICEABLE", err.message());
  }
  return registry.VoiceUpdate(ctx, profile_id, *patch);
}

base::Result<std::string> DeleteProviderVoice(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                              const std::string& profile_id, synth::VoiceDeleter& deleter) {
  base::Result<std::string> stored = registry.VoiceGet(ctx, profile_id);
  if (!stored.ok()) return stored.error();
  voice::Profile p;
  if (jsonx::Unmarshal(*stored, &p, jsonx::Lenient()) || !p.provider_binding) {
    return Keep(422, "VOICE_NOT_BOUND", "profile has no remote binding");
  }
  const voice::ProviderBinding& b = *p.provider_binding;
  if (b.voice.ownership == synth::kOwnershipStock) {
    return Keep(422, "VOICE_NOT_OWNED", "stock provider voices cannot be deleted");
  }
  // A binding left in cleanup_pending by an earlier attempt stops here, so a repeated request
  // never reaches the provider.
  if (b.state != voice::kStateActive) {
    return Keep(409, "VOICE_RECONCILIATION_REQUIRED",
                "remote deletion requires reconciliation; it will not be retried");
  }
  // A deletion once begun records its outcome even when the client leaves.
  base::Context keep = base::WithoutCancel(ctx);
  // Both transitions send the voice read at the start, and each names the state it expects to
  // leave.
  auto transition = [&](const std::string& expected, const std::string& next) -> base::Result<std::string> {
    base::Result<std::string> request = synthd::TransitionRequest(b.voice, expected, next);
    if (!request.ok()) return request.error();
    return registry.VoiceTransitionProvider(keep, profile_id, *request);
  };
  // Recorded before the provider is called: if the process stops during the call, the binding no
  // longer reads as active and a later request is refused. If this transition fails, the provider
  // is not called.
  base::Result<std::string> deleting = transition(voice::kStateActive, voice::kStateDeleting);
  if (!deleting.ok()) return deleting.error();
  // This call uses the client's context, unlike the transitions. Any error counts as unconfirmed,
  // since the voice may or may not be gone.
  if (base::Error err = deleter.DeleteVoice(ctx, b.voice)) {
    // The answer is 409 when cleanup_pending was recorded and 500 when even that transition
    // failed.
    if (transition(voice::kStateDeleting, voice::kStateCleanupPending).ok()) {
      return Keep(409, "VOICE_RECONCILIATION_REQUIRED", "remote deletion was not confirmed; fresh use is blocked");
    }
    return Keep(500, "VOICE_RECONCILIATION_REQUIRED", "deletion state remains unresolved");
  }
  return transition(voice::kStateDeleting, voice::kStateDeleted);
}

}  // namespace zarnud::voicesd
