// The provider voice lifecycle of the engine: handoff, deletion at the
// provider and the resolution of a deletion settled elsewhere.
#include "base/sha256.h"
#include "synth/engine.h"
#include "synth/error.h"
#include "synth/wav.h"

namespace synth {

// Moves a voice from pending handoff to active. An already active voice passes as well, so the
// call can be repeated.
base::Result<Generation> Engine::AcknowledgeVoiceHandoff(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<Generation> read = stored(ctx, id);
  if (!read.ok()) return read.error();
  Generation g = *read;
  if (g.state != kSucceeded || !g.voice || (g.voice->state != kVoicePendingHandoff && g.voice->state != kVoiceActive)) {
    return Fail(kConflict, "voice_handoff");
  }
  g.voice->state = kVoiceActive;
  // Writes use the background context, so a caller who cancels cannot stop the update halfway.
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kInternal, "store");
  return g;
}

// Works in two locked steps with the provider call between them, so a slow provider does not hold
// up the engine. The first step stores "deleting" before the provider is asked; if the process
// stops there, the record still shows that a deletion may have happened.
base::Result<Generation> Engine::DeleteVoice(const base::Context& ctx, const std::string& id, VoiceDeleter* deleter) {
  if (!store_ || deleter == nullptr) return Fail(kInternal, "voice_delete");
  ProviderVoiceRef voice;
  {
    std::lock_guard<std::mutex> l(mu_);
    base::Result<Generation> read = stored(ctx, id);
    if (!read.ok()) return read.error();
    Generation g = *read;
    if (!IsTerminal(g.state) || !g.voice || g.voice->voice.ownership != kOwnershipCustom) {
      return Fail(kConflict, "voice_delete");
    }
    if (g.voice->state == kVoiceDeleted) return g;
    const std::string& s = g.voice->state;
    // A failed attempt leaves cleanup pending with deletion_attempted set, so a second call is
    // refused here and the provider is not asked twice. ResolveVoiceDeletion is the way out of
    // that state.
    bool allowed =
        s == kVoiceActive || s == kVoicePendingHandoff || (s == kVoiceCleanupPending && !g.voice->deletion_attempted);
    if (!allowed) return Fail(kConflict, "voice_reconciliation");
    g.voice->state = kVoiceDeleting;
    g.voice->deletion_attempted = true;
    if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kInternal, "store");
    voice = g.voice->voice;
  }
  base::Error provider_err = deleter->DeleteVoice(ctx, voice);
  std::lock_guard<std::mutex> l(mu_);
  // The record may have changed while the lock was released (consumed, or
  // swept to a tombstone): the outcome goes onto the record as stored now,
  // and only its voice changes.
  base::Result<Generation> now_stored = stored(base::Background(), id);
  // The provider has already been asked, so a failure to record the answer is indeterminate rather
  // than internal.
  if (!now_stored.ok() || !now_stored->voice) return Fail(kIndeterminate, "voice_delete_store");
  Generation g = *now_stored;
  g.voice->state = provider_err ? kVoiceCleanupPending : kVoiceDeleted;
  g.voice->deletion_attempted = true;
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kIndeterminate, "voice_delete_store");
  if (provider_err) return SafeError(provider_err);
  return g;
}

// Records a deletion without calling a provider, on the caller's word. It accepts a voice whose
// deletion was begun or left pending, or is already recorded, and refuses an active one.
base::Result<Generation> Engine::ResolveVoiceDeletion(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<Generation> read = stored(ctx, id);
  if (!read.ok()) return read.error();
  Generation g = *read;
  if (!g.voice ||
      (g.voice->state != kVoiceCleanupPending && g.voice->state != kVoiceDeleting && g.voice->state != kVoiceDeleted)) {
    return Fail(kConflict, "voice_reconciliation");
  }
  g.voice->state = kVoiceDeleted;
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kInternal, "store");
  return g;
}

// Stores the two recordings as input artifacts of a generation that is created already succeeded,
// so they get the same retention as other content without a run.
base::Result<VoiceCloneInputs> Engine::ImportVoiceCloneInputs(const base::Context& ctx, const std::string& source,
                                                              const std::string& consent) {
  if (base::Error err = ctx.Err()) return err;
  if (!store_) return Fail(kInternal, "engine_not_configured");
  // 32 MiB for each recording; a file of exactly that size passes.
  constexpr size_t kMax = 33554432;
  if (source.size() > kMax || consent.size() > kMax || !ValidWAV(source) || !ValidWAV(consent)) {
    return Fail(kInvalidInput, "voice_input", true);
  }
  if (!store_->CanDeleteArtifact()) return Fail(kInternal, "store");
  std::lock_guard<std::mutex> l(mu_);
  // Each id is requested only if the one before succeeded, and a failure is carried along, so
  // checking cid covers all three.
  base::Result<std::string> gid = new_id_();
  base::Result<std::string> sid = gid.ok() ? new_id_() : gid;
  base::Result<std::string> cid = sid.ok() ? new_id_() : sid;
  if (!cid.ok()) return Fail(kInternal, "id");
  Instant t = now();
  Generation g;
  g.id = *gid;
  g.state = kSucceeded;
  g.created_at = t;
  g.completed_at = t;
  for (const auto& [id, bytes] : {std::pair{*sid, &source}, std::pair{*cid, &consent}}) {
    synth::Artifact a;
    a.id = id;
    a.role = kRoleInput;
    a.media_type = "audio/wav";
    a.byte_length = static_cast<int64_t>(bytes->size());
    a.sha256 = base::Sha256Hex(*bytes);
    a.created_at = t;
    g.artifacts.push_back(a);
  }
  DeclareRetention(g, t);
  // Accept refuses keys that start with NUL, so no caller's key can collide with this one.
  std::string key = std::string(1, '\0') + "voice_inputs" + std::string(1, '\0') + g.id;
  // The record goes in before the audio, so stored audio always has a record that names it and
  // carries its expiry.
  base::Result<PutResult> put = store_->Put(base::Background(), key, Binding{"", g});
  if (!put.ok() || !put->created) return Fail(kInternal, "store");
  base::Error werr = store_->PutArtifact(base::Background(), *sid, "audio/wav", source);
  if (!werr) werr = store_->PutArtifact(base::Background(), *cid, "audio/wav", consent);
  if (werr) {
    g.state = kFailed;
    g.error = Error{kInternal, "input_store", true};
    for (synth::Artifact& a : g.artifacts) a.expires_at = t;
    // Content is dropped only once the failed state and the immediate expiry are stored.
    if (!store_->UpdateGeneration(base::Background(), g.id, g)) (void)dropContent(base::Background(), false, g);
    return Fail(kInternal, "input_store", true);
  }
  return VoiceCloneInputs{g.id, *sid, *cid, g.artifacts[0].sha256, g.artifacts[1].sha256, g.artifacts[0].expires_at};
}

}  // namespace synth
