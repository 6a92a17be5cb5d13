// The engine's voice-design commissions: installing profiles, beginning,
// claiming, performing and finishing steps, expiry, reading clips and the
// sweep that the retention pass runs.
#include <algorithm>

#include "base/sha256.h"
#include "synth/commission_store.h"
#include "synth/engine.h"
#include "synth/error.h"
#include "synth/gemini.h"

namespace synth {

namespace {

// Hides the store's own error text: callers see only this fixed category and detail.
base::Error commissionStoreError() { return Fail(kInternal, "commission_store"); }
base::Error conflict() { return Fail(kConflict, "", true); }

// Derives the status from the record as it stands in memory, so after a failed write it can show
// changes that the store does not hold.
CommissionOutcome with(const DesignCommissionRecord& r, base::Error err = {}) {
  return CommissionOutcome{CommissionStatus(r), std::move(err)};
}

bool voiceRecorded(const DesignCommissionRecord& r) { return !r.voice.id.empty(); }

// Where a failed or orphaned step sends the commission: the end when the
// step was "delete" or no voice exists, else the cleanup position.
void toCleanupOrEnd(DesignCommissionRecord& r, const std::string& step) {
  // A failed delete also goes to the end, so the commission does not claim the deletion a second
  // time.
  r.cursor = (step == kStepDelete || !voiceRecorded(r)) ? r.profile.Steps().size() : r.profile.CleanupCursor();
}

}  // namespace

// Null both when the engine has no store and when its store does not implement commissions;
// callers treat the two alike.
DesignCommissionStore* Engine::commissionStore() const { return dynamic_cast<DesignCommissionStore*>(store_.get()); }

base::Error Engine::InstallDesignCommissionProfile(const base::Context& ctx, Catalog* catalog,
                                                   const DesignCommissionProfile& profile) {
  if (base::Error err = ctx.Err()) return err;
  if (catalog == nullptr || !profile.Valid(now())) return Fail(kInvalidInput, "commission_review", true);
  std::vector<Task> tasks;
  // A stock profile creates no voice, so only its speech task needs catalogue support.
  if (!profile.stock) tasks.push_back(VoiceDesign{profile.description, profile.scope});
  SpeechSynthesis speech;
  speech.text = profile.speech_text;
  tasks.push_back(speech);
  for (const Task& t : tasks) {
    base::Result<bool> ok = catalog->SupportsTask(profile.provider, t);
    if (!ok.ok()) return Fail(kCatalogueUnavailable, "", true);
    if (!*ok) return Fail(kUnsupportedProfile, "", true);
  }
  // The catalogue has already answered by now, so a slow lookup does not hold up other engine
  // operations.
  std::lock_guard<std::mutex> l(mu_);
  auto it = commission_profiles_.find(profile.id);
  if (it != commission_profiles_.end()) return it->second == profile ? base::Error() : Fail(kConflict, "", true);
  commission_profiles_[profile.id] = profile;
  return {};
}

CommissionOutcome Engine::GetDesignCommission(const base::Context& ctx, const std::string& id) {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {{}, commissionStoreError()};
  std::lock_guard<std::mutex> l(mu_);
  base::Result<DesignCommissionRecord> r = cs->GetDesignCommission(ctx, id);
  if (!r.ok()) return {{}, SafeCommissionError(r.error())};
  // The deadline is exclusive: at exactly expires_at the commission counts as past it. An already
  // expired record is returned without being written again.
  if (Compare(now(), r->request.expires_at) < 0 || r->expired) return with(*r);
  // A step is being performed on its own copy of the record, which finishCommission will write
  // back. Expiring here would be overwritten by that copy, and finishCommission checks the
  // deadline itself.
  if (commission_active_.count(id)) return with(*r, Fail(kConflict));
  base::Error err = expireCommissionLocked(cs, *r);
  return with(*r, err ? SafeCommissionError(err) : base::Error());
}

CommissionOutcome Engine::BeginDesignCommission(const base::Context& ctx, const DesignCommissionRequest& request) {
  if (base::Error err = ctx.Err()) return {{}, err};
  if (!request.Valid(now())) return {{}, Fail(kInvalidInput, "commission_authority", true)};
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {{}, commissionStoreError()};
  std::lock_guard<std::mutex> l(mu_);
  // The id is drawn before the key is looked up, so a repeated request uses one up and still gets
  // the record bound first.
  base::Result<std::string> id = new_id_();
  if (!id.ok()) return {{}, commissionStoreError()};
  auto p = commission_profiles_.find(request.profile);
  if (p == commission_profiles_.end()) return {{}, Fail(kUnsupportedProfile, "", true)};
  const DesignCommissionProfile& profile = p->second;
  const DesignCommissionPermission& perm = request.permission;
  // The permission must match exactly, not merely suffice: a stock profile is refused if the
  // approval also covers creation or cleanup, and a custom one is refused unless it covers all
  // three.
  bool fits = profile.stock ? (perm.speech_unpriced && !perm.create_unpriced && !perm.cleanup)
                            : (perm.create_unpriced && perm.speech_unpriced && perm.cleanup);
  if (!fits) return {{}, Fail(kInvalidInput, "commission_authority", true)};
  base::Result<std::string> digest = CommissionDigest(request, profile);
  if (!digest.ok()) return {{}, commissionStoreError()};
  DesignCommissionRecord r;
  r.id = *id;
  // The record carries only a hash of the idempotency key; the key itself goes to the store as a
  // separate argument and is cleared from the stored request.
  r.binding_hash = base::Sha256Hex(request.idempotency_key);
  r.digest = *digest;
  r.request = request;
  r.request.idempotency_key.clear();
  r.profile = profile;
  base::Result<BoundCommission> bound = cs->BindDesignCommission(ctx, request.idempotency_key, r);
  if (!bound.ok()) return {{}, SafeCommissionError(bound.error())};
  // A key seen before returns its existing record when the digests agree. The same key with a
  // different digest is a conflict, and the stored record is left alone.
  if (!bound->created && bound->record.digest != *digest) return {{}, Fail(kIdempotencyConflict, "", true)};
  return with(bound->record);
}

CommissionOutcome Engine::NextDesignCommission(const base::Context& ctx, const std::string& id) {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {{}, commissionStoreError()};
  std::lock_guard<std::mutex> l(mu_);
  base::Result<DesignCommissionRecord> got = cs->GetDesignCommission(ctx, id);
  if (!got.ok()) return {{}, SafeCommissionError(got.error())};
  DesignCommissionRecord& r = *got;
  // The entry exists from claim to finish, so this refuses both a step waiting for
  // AdvanceDesignCommission and one already being performed.
  if (commission_claims_.count(id)) return with(r, conflict());
  if (!r.intent.empty()) {
    // Claimed by a process that has gone: its outcome is unknown.
    r.indeterminate = true;
    r.error_category = kIndeterminate;
    // The orphaned step is not repeated, because it may have taken effect at the provider. This
    // must run before intent is cleared, since it reads which step was lost.
    toCleanupOrEnd(r, r.intent);
    r.intent.clear();
    if (base::Error err = cs->UpdateDesignCommission(base::Background(), r)) return with(r, SafeCommissionError(err));
  }
  // Comes after the orphaned intent is cleared, because expireCommissionLocked moves the cursor
  // only when no step is claimed. A recorded voice then still leaves the cleanup step to claim
  // below.
  if (Compare(now(), r.request.expires_at) >= 0 && !r.expired) {
    if (base::Error err = expireCommissionLocked(cs, r)) return with(r, SafeCommissionError(err));
  }
  const std::vector<DesignCommissionStep>& steps = r.profile.Steps();
  if (r.cursor >= steps.size()) return with(r, conflict());
  r.intent = steps[r.cursor];
  // The intent is stored before the claim is kept in memory. If the process dies in between or
  // later, the next one finds an intent without a claim and settles it; if the write fails, no
  // claim is left behind. The background context keeps a cancelled caller from interrupting the
  // write.
  if (base::Error err = cs->UpdateDesignCommission(base::Background(), r)) return with(r, SafeCommissionError(err));
  commission_claims_[id] = r.intent;
  return with(r);
}

// Works in three phases: take the claim under the lock, call the provider with the lock released,
// then let finishCommission take the lock again and record the outcome. In between, r is a private
// copy that only this call changes.
CommissionOutcome Engine::AdvanceDesignCommission(const base::Context& ctx, const std::string& id,
                                                  std::shared_ptr<GeminiCredentials> credentials,
                                                  std::shared_ptr<Transport> transport) {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {{}, commissionStoreError()};
  DesignCommissionRecord r;
  std::string step;
  {
    std::lock_guard<std::mutex> l(mu_);
    base::Result<DesignCommissionRecord> got = cs->GetDesignCommission(ctx, id);
    if (!got.ok()) return {{}, SafeCommissionError(got.error())};
    r = std::move(*got);
    auto claim = commission_claims_.find(id);
    // An emptied claim means another call is already performing the step, so each claim is
    // performed at most once.
    if (claim == commission_claims_.end() || claim->second.empty() || claim->second != r.intent) {
      return with(r, conflict());
    }
    step = claim->second;
    claim->second.clear();
    // Keeps GetDesignCommission and the sweep from expiring the commission until finishCommission
    // removes the id.
    commission_active_.insert(id);
  }
  const Instant start = now();
  base::Error step_err;
  // Delete is exempt from the deadline, since a custom voice must still be removable after the
  // commission has expired.
  if (step != kStepDelete && (Compare(start, r.request.expires_at) >= 0 || r.expired)) {
    step_err = Fail(kInvalidInput, "commission_expired", true);
  } else if (ctx.Err()) {
    step_err = Fail(kInvalidInput, "", true);
  } else if (!credentials) {
    step_err = Fail(kInternal, "credentials", true);
  }
  // Even a step that never reached the provider is finished as a failure, which releases its claim
  // and moves the cursor; returning directly would leave the commission claimed.
  if (step_err) return finishCommission(cs, step, step_err, std::move(r));

  // The call ends at the earlier of its timeout and the commission's deadline. Starting at 100 s
  // with a 60 s timeout and expiry at 130 s, speech gets 30 s, while delete keeps the full 60 s.
  Instant deadline = Add(start, r.profile.call_timeout);
  if (step != kStepDelete && Compare(r.request.expires_at, deadline) < 0) deadline = r.request.expires_at;
  // The nanosecond difference may be negative and still sums correctly: from 10.9 s to 12.1 s is 2
  // s minus 0.8 s, or 1.2 s. A negative total is raised to zero below.
  auto left = std::chrono::seconds(deadline.time.unix_seconds - start.time.unix_seconds) +
              std::chrono::nanoseconds(deadline.time.nanos - start.time.nanos);
  auto [step_ctx, release] = base::WithTimeout(ctx, std::max(std::chrono::nanoseconds(0), left));

  GeminiTTS a;
  a.profile.provider = r.profile.provider;
  a.profile.scope = r.profile.scope;
  a.profile.reviewed_at = r.profile.reviewed_at;
  a.profile.max_response_bytes = r.profile.max_response_bytes;
  a.profile.max_audio_bytes = r.profile.max_audio_bytes;
  a.credentials = credentials;
  a.transport = transport;
  a.now = now_;
  std::string rejection;
  a.observe_rejection = [&](const std::string& m) { rejection = m; };
  a.observe_usage = [&](std::string_view body) {
    if (step == kStepCreate) r.create_usage = ParseCommissionUsage(body);
    if (step == kStepSpeech) r.speech_usage = ParseCommissionUsage(body);
  };

  std::string audio, media_type;
  if (step == kStepCreate) {
    Generation g;
    g.provider = r.profile.provider;
    g.task = VoiceDesign{r.profile.description, r.profile.scope};
    // Stores the voice as soon as the adapter reports it, so that a process dying later in the
    // step leaves an id for cleanup to delete. It takes mu_, so the lock must not be held around
    // CreateVoice.
    auto record_voice = [&](const ProviderVoiceRef& v) -> base::Error {
      std::lock_guard<std::mutex> l(mu_);
      r.voice = v;
      return cs->UpdateDesignCommission(base::Background(), r);
    };
    VoiceOutput out = a.CreateVoice(step_ctx, {}, record_voice, g);
    // Kept even when the call failed, because toCleanupOrEnd schedules a deletion only if a voice
    // id is recorded.
    if (!out.voice.voice.id.empty()) r.voice = out.voice.voice;
    step_err = out.err;
    if (!step_err && Compare(r.voice.expires_at, now()) <= 0) step_err = Fail(kContractDrift, "voice_expired");
    if (!step_err) {
      audio = std::move(out.bytes);
      media_type = std::move(out.media_type);
    }
  } else if (step == kStepGet) {
    FetchedVoice got = a.getVoice(step_ctx, r.voice);
    step_err = got.err;
    // The fetched voice must be the very one created and must be custom; anything else fails the
    // step and leads to cleanup.
    if (!step_err && (got.voice.id != r.voice.id || got.voice.ownership != kOwnershipCustom)) {
      step_err = Fail(kContractDrift);
    }
  } else if (step == kStepList) {
    base::Result<ProviderVoicePage> page = a.listVoices(step_ctx, "", r.profile.list_page_size);
    if (!page.ok()) {
      step_err = page.error();
    } else if (r.profile.stock) {
      // Takes the first stock voice on the single page fetched; the speech step then uses it. For
      // a custom profile the listing only has to succeed, and the created voice stays.
      auto stock = std::find_if(page->voices.begin(), page->voices.end(),
                                [](const ProviderVoiceRef& v) { return v.ownership == kOwnershipStock; });
      if (stock == page->voices.end()) {
        r.voice = ProviderVoiceRef{};
        step_err = Fail(kNotFound, "no_stock_voice");
      } else {
        r.voice = *stock;
      }
    }
  } else if (step == kStepSpeech) {
    Generation g;
    g.provider = r.profile.provider;
    SpeechSynthesis s;
    s.text = r.profile.speech_text;
    s.direction = r.profile.direction;
    s.voice = VoiceRef{.provider = r.voice};
    g.task = s;
    base::Result<Output> out = a.Speech(step_ctx, g);
    if (!out.ok()) {
      step_err = out.error();
    } else {
      audio = std::move(out->bytes);
      media_type = std::move(out->media_type);
    }
  } else if (step == kStepDelete) {
    step_err = a.deleteVoice(step_ctx, r.voice);
  }
  release();

  // Only create and speech fill audio, so the other steps pass straight on to finishCommission.
  if (!step_err && !audio.empty()) {
    base::Result<std::string> artifact_id = [&] {
      std::lock_guard<std::mutex> l(mu_);
      return new_id_();
    }();
    if (!artifact_id.ok()) {
      step_err = commissionStoreError();
    } else {
      bool preview = step == kStepCreate;
      (preview ? r.preview_artifact_id : r.speech_artifact_id) = *artifact_id;
      base::Error err;
      {
        std::lock_guard<std::mutex> l(mu_);
        // The artifact id is recorded before the blob is written. A crash in between leaves an id
        // without a blob, which expiry tolerates as not_found; the reverse order could leave a
        // blob that no record names.
        err = cs->UpdateDesignCommission(base::Background(), r);
        if (!err) err = store_->PutArtifact(base::Background(), *artifact_id, media_type, audio);
      }
      if (err) {
        step_err = commissionStoreError();
      } else {
        // These details are set only in memory here; finishCommission's write stores them.
        // ReadDesignCommissionAudio later checks the blob against them.
        synth::Artifact clip;
        clip.id = *artifact_id;
        clip.role = preview ? "preview" : "output";
        clip.media_type = media_type;
        clip.byte_length = static_cast<int64_t>(audio.size());
        clip.sha256 = base::Sha256Hex(audio);
        clip.created_at = now();
        clip.expires_at = r.request.expires_at;
        (preview ? r.preview : r.speech) = clip;
      }
    }
  }
  r.provider_message.clear();
  if (step_err) r.provider_message = rejection;
  return finishCommission(cs, step, step_err, std::move(r));
}

CommissionOutcome Engine::finishCommission(DesignCommissionStore* cs, const std::string& step,
                                           const base::Error& step_err, DesignCommissionRecord r) {
  std::lock_guard<std::mutex> l(mu_);
  // Clears the active mark on every return path. Declared after the lock guard, it is destroyed
  // first, so the erase still happens with mu_ held.
  struct Inactive {
    std::set<std::string>& active;
    std::string id;
    ~Inactive() { active.erase(id); }
  } inactive{commission_active_, r.id};
  r.intent.clear();
  // This is the successful path; after a failure toCleanupOrEnd below replaces the cursor.
  r.cursor += 1;
  if (step_err) {
    const Error* e = Find(step_err);
    r.error_category = (e == nullptr || e->category.empty()) ? kInternal : e->category;
    r.error_step = step;
    r.provider_status.clear();
    r.error_detail.clear();
    // The detail is kept only when the message is exactly the Error's own text; otherwise just the
    // category is recorded.
    if (e != nullptr && step_err.message() == e->Text()) {
      // The prefix is 16 characters long. A detail of "provider_status_429" goes whole into
      // provider_status, while "voice_expired" goes into error_detail.
      const bool status = e->detail.size() >= 16 && e->detail.rfind("provider_status_", 0) == 0;
      (status ? r.provider_status : r.error_detail) = e->detail;
    }
    if (r.error_category == kIndeterminate) r.indeterminate = true;
    toCleanupOrEnd(r, step);
  }
  // Set before the expiry check, because expireCommissionLocked forgets the voice only once its
  // deletion is confirmed.
  if (step == kStepDelete && !step_err) r.cleanup_confirmed = true;
  // The deadline may have passed during the provider call. Expiry then writes the record itself,
  // in place of the plain update, and drops any clip just stored.
  if (Compare(now(), r.request.expires_at) >= 0) {
    if (base::Error err = expireCommissionLocked(cs, r)) return with(r, SafeCommissionError(err));
  } else if (base::Error err = cs->UpdateDesignCommission(base::Background(), r)) {
    return with(r, SafeCommissionError(err));
  }
  // Reached only after the outcome is stored. If that write fails, the emptied claim remains and
  // further claims in this process get a conflict, while the stored intent lets a later process
  // settle the step.
  commission_claims_.erase(r.id);
  if (step_err) return with(r, Fail(r.error_category, "commission_operation"));
  return with(r);
}

// Deletes the clips, blanks the texts and writes the record back. The caller holds mu_ and makes
// sure that no step is being performed by another call.
base::Error Engine::expireCommissionLocked(DesignCommissionStore* cs, DesignCommissionRecord& r) {
  for (const std::string* clip : {&r.preview_artifact_id, &r.speech_artifact_id}) {
    if (clip->empty()) continue;
    base::Error err = store_->DeleteArtifact(base::Background(), *clip);
    // A blob already gone counts as deleted, so a repeated expiry gets through. Any other failure
    // returns before the record is touched, keeping the artifact ids for another attempt.
    if (err && !IsCategory(err, kNotFound)) return err;
  }
  r.preview_artifact_id.clear();
  r.speech_artifact_id.clear();
  r.preview.reset();
  r.speech.reset();
  r.profile.description.clear();
  r.profile.speech_text.clear();
  r.profile.direction.clear();
  r.request.permission.authorization_ref.clear();
  r.expired = true;
  // Until deletion is confirmed, a custom voice and its scope stay on the record, because the
  // delete step needs the voice.
  if (r.cleanup_confirmed || r.profile.stock) {
    r.voice = ProviderVoiceRef{};
    r.profile.scope = VoiceScope{};
  }
  // Skips the remaining ordinary steps. A claimed step keeps its cursor until it is settled, and a
  // cursor already at or past cleanup is never moved back.
  if (r.intent.empty() && r.cursor < r.profile.CleanupCursor()) {
    r.cursor = voiceRecorded(r) ? r.profile.CleanupCursor() : r.profile.Steps().size();
  }
  return cs->UpdateDesignCommission(base::Background(), r);
}

base::Error Engine::expireCommissionsLocked() {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {};
  base::Result<std::vector<DesignCommissionRecord>> all = cs->ListDesignCommissions(base::Background());
  if (!all.ok()) return SafeCommissionError(all.error());
  const Instant t = now();
  for (DesignCommissionRecord& r : *all) {
    // A commission whose step is being performed is left to finishCommission, which applies the
    // deadline itself.
    if (commission_active_.count(r.id) || Compare(t, r.request.expires_at) < 0) continue;
    if (!r.expired) {
      if (base::Error err = expireCommissionLocked(cs, r)) return SafeCommissionError(err);
    }
    const bool settled = !voiceRecorded(r) || r.cleanup_confirmed;
    // A record outlives its deadline by 2592000 seconds, or 30 days, and longer while a step is
    // claimed or a custom voice is not confirmed deleted. With a deadline at second 1000000,
    // removal is possible from second 3592000. Early consumption does not shorten this.
    if (r.intent.empty() && settled && Compare(t, Add(r.request.expires_at, std::chrono::seconds(2592000))) >= 0) {
      // The first failure ends the sweep; commissions not yet visited wait for the next one.
      if (base::Error err = cs->RemoveDesignCommission(base::Background(), r.id)) return SafeCommissionError(err);
    }
  }
  return {};
}

base::Result<Blob> Engine::ReadDesignCommissionAudio(const base::Context& ctx, const std::string& id, bool speech) {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return commissionStoreError();
  std::lock_guard<std::mutex> l(mu_);
  base::Result<DesignCommissionRecord> r = cs->GetDesignCommission(ctx, id);
  if (!r.ok()) return SafeCommissionError(r.error());
  const std::string& clip_id = speech ? r->speech_artifact_id : r->preview_artifact_id;
  const std::optional<synth::Artifact>& clip = speech ? r->speech : r->preview;
  // Expired, consumed and not yet produced clips all get the same not_found answer, even if the
  // blob has still to be deleted.
  if (Compare(now(), r->request.expires_at) >= 0 || r->expired || clip_id.empty()) return Fail(kNotFound);
  base::Result<Blob> blob = store_->GetArtifact(ctx, clip_id);
  if (!blob.ok()) return SafeCommissionError(blob.error());
  // The details can be missing while an id is present, since the id is stored first. A blob whose
  // hash, length or media type differs from the record is refused rather than returned.
  if (!clip || clip->sha256 != base::Sha256Hex(blob->bytes) ||
      clip->byte_length != static_cast<int64_t>(blob->bytes.size()) || clip->media_type != blob->media_type) {
    return commissionStoreError();
  }
  return blob;
}

CommissionOutcome Engine::ConsumeDesignCommission(const base::Context& ctx, const std::string& id) {
  DesignCommissionStore* cs = commissionStore();
  if (cs == nullptr) return {{}, commissionStoreError()};
  std::lock_guard<std::mutex> l(mu_);
  // Refuses while this process holds a claim, even one not yet being performed, because the step
  // would go on to work with a record stripped of its content.
  if (commission_claims_.count(id)) return {{}, Fail(kConflict)};
  base::Result<DesignCommissionRecord> r = cs->GetDesignCommission(ctx, id);
  if (!r.ok()) return {{}, SafeCommissionError(r.error())};
  // Consuming again is harmless: the artifact ids are already empty, so the same expired record is
  // simply rewritten. A custom voice not yet deleted stays claimable for cleanup through
  // NextDesignCommission.
  base::Error err = expireCommissionLocked(cs, *r);
  return with(*r, err ? SafeCommissionError(err) : base::Error());
}

}  // namespace synth
