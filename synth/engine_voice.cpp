// The provider voice lifecycle of the engine: handoff, deletion at the
// provider and the resolution of a deletion settled elsewhere.
#include "synth/engine.h"
#include "synth/error.h"

namespace synth {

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
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kInternal, "store");
  return g;
}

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
    bool allowed = s == kVoiceActive || s == kVoicePendingHandoff ||
                   (s == kVoiceCleanupPending && !g.voice->deletion_attempted);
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
  if (!now_stored.ok() || !now_stored->voice) return Fail(kIndeterminate, "voice_delete_store");
  Generation g = *now_stored;
  g.voice->state = provider_err ? kVoiceCleanupPending : kVoiceDeleted;
  g.voice->deletion_attempted = true;
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kIndeterminate, "voice_delete_store");
  if (provider_err) return SafeError(provider_err);
  return g;
}

base::Result<Generation> Engine::ResolveVoiceDeletion(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<Generation> read = stored(ctx, id);
  if (!read.ok()) return read.error();
  Generation g = *read;
  if (!g.voice || (g.voice->state != kVoiceCleanupPending && g.voice->state != kVoiceDeleting &&
                   g.voice->state != kVoiceDeleted)) {
    return Fail(kConflict, "voice_reconciliation");
  }
  g.voice->state = kVoiceDeleted;
  if (store_->UpdateGeneration(base::Background(), id, g)) return Fail(kInternal, "store");
  return g;
}

}  // namespace synth
