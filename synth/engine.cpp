/*
 * Carries a generation from request to terminal record: Accept binds and queues it, Next claims
 * the oldest, Run calls the adapter and finish writes the outcome, while Cancel, Resume, Consume
 * and expiry end, repair or strip records. The store holds the state; memory adds claims_, picked
 * by Next but not yet run, and running_, the cancel functions of runs in progress. Both are
 * guarded by mu_, which Run does not hold during the adapter call. Records are written under the
 * background context, so a caller's cancellation cannot interrupt them, and a state event follows
 * its successful write.
 */
#include "synth/engine.h"

#include <algorithm>

#include "base/sha256.h"
#include "synth/error.h"
#include "synth/ids.h"
#include "synth/json_codec.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

base::Error storeError() { return Fail(kInternal, "store"); }

// Sets no_provider_work on the Error in err (or on "internal" for another
// error).
base::Error withNoProviderWork(const base::Error& err) {
  // err must be set: SafeError then yields an Error for Find to return, whereas an empty err would
  // leave nothing to dereference.
  base::Error safe = SafeError(err);
  Error e = *Find(safe);
  e.no_provider_work = true;
  return AsError(e);
}

}  // namespace

// Rebuilds the error from its synth Error alone, so text added by wrapping is lost. An error
// without one becomes a bare internal, and its message goes no further.
base::Error SafeError(const base::Error& err) {
  if (!err) return {};
  if (const Error* e = Find(err)) return AsError(*e);
  return Fail(kInternal);
}

Engine::Engine(std::shared_ptr<Catalog> catalog, std::shared_ptr<Store> store, EngineOptions options)
    : catalog_(std::move(catalog)),
      store_(std::move(store)),
      now_(std::move(options.now)),
      new_id_(std::move(options.new_id)) {
  // Empty options fall back to the wall clock and NewID, so both functions can be called without a
  // check from here on.
  if (!now_) now_ = [] { return Instant(base::Now()); };
  if (!new_id_) new_id_ = [] { return NewID(); };
}

base::Error Engine::configured() const {
  if (!store_) return Fail(kInternal, "engine_not_configured");
  return {};
}

Instant Engine::now() const { return now_(); }

void Engine::Observe(Observer fn) { events_.Observe(std::move(fn)); }

std::vector<Event> Engine::Replay(uint64_t from) const { return events_.Replay(from); }

// The caller holds mu_. Tasks other than speech, and speech without a provider voice, pass at
// once. For the rest, the stored generations are searched for the one that made the voice; a voice
// that no record mentions passes too.
base::Error Engine::voiceUsableLocked(const Task& task) {
  const auto* speech = std::get_if<SpeechSynthesis>(&task);
  if (speech == nullptr || !speech->voice || !speech->voice->provider) return {};
  const ProviderVoiceRef& ref = *speech->voice->provider;
  if (!ValidProviderVoice(ref)) return Fail(kInvalidInput, "voice_binding", true);
  // The voice is already refused at the exact instant of expires_at; a zero expires_at means that
  // no expiry is known.
  if (!ref.expires_at.IsZero() && Compare(now(), ref.expires_at) >= 0)
    return Fail(kInvalidInput, "voice_expired", true);
  base::Result<std::vector<Generation>> all = store_->List(base::Background());
  if (!all.ok()) return storeError();
  for (const Generation& g : *all) {
    if (!g.voice) continue;
    const ProviderVoiceRef& v = g.voice->voice;
    // A voice is identified by provider, id and scope together, so the same id under another scope
    // does not count.
    if (v.provider != ref.provider || v.id != ref.id || v.scope != ref.scope) continue;
    const std::string& s = g.voice->state;
    if (s == kVoiceDeleted || s == kVoiceExpired || s == kVoiceDeleting || s == kVoiceCleanupPending) {
      return Fail(kInvalidInput, "voice_unavailable", true);
    }
  }
  return {};
}

base::Result<Generation> Engine::Accept(const base::Context& ctx, const Request& request) {
  if (base::Error err = ctx.Err()) return err;
  if (!catalog_ || !store_) return Fail(kInternal, "engine_not_configured");
  {
    // The lock covers the voice check only and is released before the catalogue is asked. The
    // voice can therefore change afterwards, which is why Run checks it again.
    std::lock_guard<std::mutex> l(mu_);
    if (base::Error err = voiceUsableLocked(request.task)) return err;
  }
  base::Result<bool> supported = catalog_->SupportsTask(request.provider, request.task);
  if (!supported.ok()) return Fail(kCatalogueUnavailable);
  if (!*supported) return Fail(kUnsupportedProfile);
  if (!request.cost.Valid()) return Fail(kCostPolicyRejected);
  if (request.idempotency_key.empty()) return Fail(kInvalidInput, "idempotency");
  if (request.idempotency_key[0] == '\0') return Fail(kInvalidInput, "idempotency_reserved");
  base::Result<std::string> digest = Digest(request);
  if (!digest.ok()) return Fail(kInternal, "digest");
  base::Result<std::string> id = new_id_();
  if (!id.ok()) return Fail(kInternal, "id");
  Generation g;
  g.id = *id;
  g.state = kAccepted;
  g.task = request.task;
  g.provider = request.provider;
  g.created_at = now();
  g.labels = request.labels;
  g.cost = request.cost;
  // The record is bound as accepted and moved to queued by a second write. If the process stops
  // between the two, Resume finds it accepted and queues it.
  base::Result<PutResult> put = store_->Put(base::Background(), request.idempotency_key, Binding{*digest, g});
  if (!put.ok()) return Fail(kInternal, "bindings");
  if (put->created) {
    g.state = kQueued;
    if (store_->UpdateGeneration(base::Background(), g.id, g)) return storeError();
    events_.Append(g.id, kQueued, now());
    return g;
  }
  // A repeat of the same request under the same key gets the generation already bound; the id made
  // for this call is dropped and nothing is queued. The same key with a different digest is a
  // conflict.
  if (put->binding.digest == *digest) return put->binding.generation;
  return Fail(kIdempotencyConflict);
}

base::Result<Generation> Engine::Get(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  return stored(ctx, id);
}

// Keeps a store that failed apart from an id that is unknown. It takes no lock, so Cancel and
// Consume can call it while holding mu_.
base::Result<Generation> Engine::stored(const base::Context& ctx, const std::string& id) {
  base::Result<std::optional<Generation>> g = store_->Get(ctx, id);
  if (!g.ok()) return storeError();
  if (!g->has_value()) return Fail(kNotFound);
  return **g;
}

base::Result<std::vector<Generation>> Engine::List(const base::Context& ctx) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::vector<Generation>> all = store_->List(ctx);
  if (!all.ok()) return storeError();
  return all;
}

base::Result<Blob> Engine::Artifact(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  return store_->GetArtifact(ctx, id);
}

base::Error Engine::DeleteArtifact(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (!IsHexID(id)) return Fail(kInvalidInput, "artifact_id");
  if (base::Error err = ctx.Err()) return err;
  if (!store_->CanDeleteArtifact()) return storeError();
  return store_->DeleteArtifact(ctx, id);
}

base::Result<std::optional<Generation>> Engine::Next(const base::Context& ctx) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  // Expiry runs first, so a worker that polls Next also drives retention; if expiry fails, nothing
  // is picked.
  if (base::Error err = expireLocked(ctx)) return err;
  base::Result<std::vector<Generation>> queued = store_->Queued(ctx);
  if (!queued.ok()) return storeError();
  const Generation* pick = nullptr;
  for (const Generation& g : *queued) {
    if (g.state != kQueued) continue;
    if (pick == nullptr) {
      pick = &g;
      continue;
    }
    int c = Compare(g.created_at, pick->created_at);
    // Oldest first, with ties broken by the smaller id: of "b" and "a" created at the same
    // instant, "a" is picked whatever order the store lists them in. pick points into queued,
    // which must not change until the record is copied below.
    if (c < 0 || (c == 0 && g.id < pick->id)) pick = &g;
  }
  if (pick == nullptr) return std::optional<Generation>();
  Generation g = *pick;
  g.state = kRunning;
  g.started_at = now();
  if (store_->UpdateGeneration(base::Background(), g.id, g)) return storeError();
  // The claim is made only once the running state is stored. Run uses it up, so one pick allows
  // one run. Claims live in memory and do not survive a restart.
  claims_.insert(g.id);
  events_.Append(g.id, kRunning, *g.started_at);
  return std::optional<Generation>(g);
}

// Call without mu_ held, since it is taken here and is not recursive. complete runs under that
// lock, so it must not call a method that takes it.
RunResult Engine::finish(const Generation& g, const std::function<std::string(Generation&)>& complete) {
  std::lock_guard<std::mutex> l(mu_);
  base::Result<std::optional<Generation>> stored = store_->Get(base::Background(), g.id);
  if (!stored.ok() || !stored->has_value()) return RunResult{g, "", storeError()};
  Generation s = **stored;
  // A cancellation stored during the run wins over the outcome, which is discarded. A voice that
  // the run made is still put on the cancelled record, marked for cleanup, so that it is not
  // forgotten.
  if (s.state == kCancelled) {
    if (g.voice) {
      s.voice = g.voice;
      s.voice->state = kVoiceCleanupPending;
      if (store_->UpdateGeneration(base::Background(), s.id, s)) return RunResult{s, "", storeError()};
    }
    return RunResult{s, "", Fail(kConflict, "cancelled")};
  }
  Generation done = g;
  Instant t = now();
  // Set before complete is called, because Run's callback dereferences completed_at; retention is
  // declared afterwards, when the state is final.
  done.completed_at = t;
  std::string event_type = complete(done);
  DeclareRetention(done, t);
  if (store_->UpdateGeneration(base::Background(), done.id, done)) return RunResult{done, "", storeError()};
  events_.Append(done.id, event_type, t);
  return RunResult{done, "", {}};
}

RunResult Engine::completeWithError(const Generation& g, const base::Error& err) {
  base::Error reduced = SafeError(err);
  Error e = *Find(reduced);
  RunResult r = finish(g, [&](Generation& rec) {
    rec.error = e;
    // An indeterminate error gets a terminal state of its own, because failed would claim an
    // outcome that is not known.
    rec.state = e.category == kIndeterminate ? kIndeterminateState : kFailed;
    return rec.state;
  });
  // An error from finish itself, such as a cancellation or a failed write, takes precedence over
  // the one being recorded. Either way the result carries an error.
  if (!r.err) r.err = reduced;
  return r;
}

RunResult Engine::Run(const base::Context& ctx, Adapter* adapter, const Generation& given) {
  if (given.state != kRunning) return RunResult{given, "", Fail(kConflict, "state")};
  if (adapter == nullptr) return RunResult{given, "", Fail(kInternal, "adapter")};
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  Generation rec;
  {
    // given supplies just the id; the stored record decides and is what the run works on. Erasing
    // the claim comes last because it uses the claim up, so the refusals before it leave the claim
    // in place. With two callers on one generation, the first takes the claim and the second is
    // told "running".
    std::lock_guard<std::mutex> l(mu_);
    base::Error refusal;
    base::Result<std::optional<Generation>> stored = store_->Get(base::Background(), given.id);
    if (!stored.ok()) {
      refusal = storeError();
    } else if (!stored->has_value()) {
      refusal = Fail(kNotFound);
    } else if ((*stored)->state == kCancelled) {
      cancel();
      return RunResult{**stored, "", Fail(kConflict, "cancelled")};
    } else if ((*stored)->state != kRunning) {
      refusal = Fail(kConflict, "state");
    } else if (running_.count(given.id)) {
      refusal = Fail(kConflict, "running");
    } else if (claims_.erase(given.id) == 0) {
      refusal = Fail(kConflict, "claim");
    }
    if (refusal) {
      cancel();
      return RunResult{given, "", refusal};
    }
    // Registered under the same lock as the checks, so Cancel finds either no run or one that it
    // can stop.
    running_[given.id] = cancel;
    rec = **stored;
  }
  // Ends the run on each return path below. Its destructor takes mu_, which works because the lock
  // guards that follow are declared later and so are released before it.
  struct EndRun {
    Engine* e;
    std::string id;
    base::CancelFunc cancel;
    ~EndRun() {
      {
        std::lock_guard<std::mutex> l(e->mu_);
        e->running_.erase(id);
      }
      cancel();
    }
  } end_run{this, given.id, cancel};

  {
    base::Error err;
    {
      std::lock_guard<std::mutex> l(mu_);
      err = rec.task ? voiceUsableLocked(*rec.task) : base::Error();
    }
    if (err) return completeWithError(rec, err);
  }
  Inputs inputs;
  if (rec.task) {
    // LoRAs takes mu_ inside this call, so it must not be held here. The adapter has not been
    // called yet, so a failure is marked as having caused no provider work.
    if (base::Error err = loraInputs(run_ctx, *rec.task, inputs))
      return completeWithError(rec, withNoProviderWork(err));
  }
  if (rec.task) {
    if (const auto* t = std::get_if<ThreeD>(&*rec.task); t != nullptr && !t->image_id.empty()) {
      base::Result<Blob> image = store_->GetArtifact(base::Background(), t->image_id);
      if (!image.ok()) return completeWithError(rec, Fail(kNotFound, "input_image"));
      inputs["image"] = image->bytes;
    }
  }
  std::string id = rec.id;
  // Progress is published as events only; the stored record is not touched. The id is captured by
  // copy.
  base::Context progress_ctx = WithProgress(run_ctx, [this, id](const std::string& stage, int64_t done, int64_t total) {
    Event e;
    e.generation_id = id;
    e.type = "progress";
    e.at = now();
    e.stage = stage;
    e.done = done;
    e.total = total;
    events_.Add(std::move(e));
  });

  // Holds the first failure instead of returning it, because a voice may have been created all the
  // same and must be recorded before the generation is closed.
  base::Error standing;
  if (rec.task) {
    if (const auto* clone = std::get_if<VoiceClone>(&*rec.task)) {
      struct Want {
        const char* name;
        std::string id;
        std::string digest;
      } wants[] = {{"source", clone->source_artifact_id, clone->source_sha256},
                   {"consent", clone->consent_artifact_id, clone->consent_sha256}};
      for (const Want& w : wants) {
        base::Result<Blob> blob = store_->GetArtifact(base::Background(), w.id);
        // Each clip must exist, be audio/wav and still hash to the digest named in the task, so
        // the adapter receives exactly the bytes that were asked for. The first clip that does not
        // match ends the loop.
        if (!blob.ok() || blob->media_type != "audio/wav" || base::Sha256Hex(blob->bytes) != w.digest) {
          standing = Fail(kInvalidInput, "voice_input", true);
          break;
        }
        inputs[w.name] = blob->bytes;
        synth::Artifact a;
        a.id = w.id;
        a.role = kRoleInput;
        a.media_type = blob->media_type;
        a.byte_length = static_cast<int64_t>(blob->bytes.size());
        a.sha256 = w.digest;
        a.created_at = now();
        // Listed on the record so that dropContent deletes the clips along with the outputs.
        rec.input_artifacts.push_back(a);
      }
      if (!standing) {
        std::lock_guard<std::mutex> l(mu_);
        // The clips are stored on the record before the adapter is called. The state is read again
        // first, because writing rec over a record cancelled in the meantime would undo the
        // cancellation.
        base::Result<std::optional<Generation>> stored = store_->Get(base::Background(), rec.id);
        if (!stored.ok() || !stored->has_value()) return RunResult{rec, "", Fail(kInternal, "store", true)};
        if ((*stored)->state == kCancelled) return RunResult{**stored, "", Fail(kConflict, "cancelled")};
        if (store_->UpdateGeneration(base::Background(), rec.id, rec)) {
          return RunResult{rec, "", Fail(kInternal, "store", true)};
        }
      }
    }
  }

  Output out;
  bool voice_task =
      rec.task && (std::holds_alternative<VoiceDesign>(*rec.task) || std::holds_alternative<VoiceClone>(*rec.task));
  std::optional<VoiceCreationResult> created;
  if (voice_task) {
    VoiceCreationAdapter* vca = adapter->AsVoiceCreation();
    if (vca == nullptr) {
      standing = Fail(kUnsupportedTask, "", true);
    } else if (!standing) {
      VoiceOutput vo = vca->ExecuteVoice(progress_ctx, rec, inputs);
      standing = vo.err;
      out = Output{std::move(vo.bytes), std::move(vo.media_type)};
      // Looked at apart from vo.err: an adapter may report both an error and a voice, and that
      // voice then needs cleanup.
      if (!vo.voice.voice.id.empty()) created = vo.voice;
    }
  } else {
    base::Result<Output> r = adapter->Execute(progress_ctx, rec, inputs);
    if (r.ok()) {
      out = std::move(*r);
    } else {
      standing = r.error();
    }
  }

  if (created) {
    if (!ValidProviderVoice(created->voice) || created->voice.provider != rec.provider.provider) {
      return RunResult{rec, "", Fail(kIndeterminate, "voice_identity")};
    }
    // The voice is stored before the preview is saved or the run is closed, so a later failure
    // cannot lose track of something that exists at the provider.
    rec.voice = created;
    if (standing) rec.voice->state = kVoiceCleanupPending;
    std::lock_guard<std::mutex> l(mu_);
    base::Result<std::optional<Generation>> stored = store_->Get(base::Background(), rec.id);
    if (!stored.ok() || !stored->has_value()) return RunResult{rec, "", Fail(kIndeterminate, "voice_journal")};
    bool cancelled = (*stored)->state == kCancelled;
    if (cancelled) {
      // The voice is added to the stored record, not the reverse, so the cancelled state and its
      // details are kept.
      Generation s = **stored;
      s.voice = rec.voice;
      s.voice->state = kVoiceCleanupPending;
      rec = s;
    }
    if (store_->UpdateGeneration(base::Background(), rec.id, rec)) {
      return RunResult{rec, "", Fail(kIndeterminate, "voice_journal")};
    }
    if (cancelled) return RunResult{rec, "", Fail(kConflict, "cancelled")};
  }

  if (standing) return completeWithError(rec, standing);

  DirectionReporter* reporter = adapter->AsDirectionReporter();
  RunResult r = finish(rec, [&](Generation& g) -> std::string {
    // A voice without a clip succeeds with no artifact. Without a voice an artifact is stored even
    // for zero bytes, so other tasks end with one.
    if (!g.voice || !out.bytes.empty()) {
      base::Result<std::string> aid = new_id_();
      if (!aid.ok() || store_->PutArtifact(base::Background(), *aid, out.media_type, out.bytes)) {
        // A failed save is recorded as the generation's own failure, and a voice made by it is
        // marked for cleanup since no successful generation will own it.
        g.state = kFailed;
        g.error = Error{kInternal, "output_store", false};
        if (g.voice) g.voice->state = kVoiceCleanupPending;
        return kFailed;
      }
      synth::Artifact a;
      a.id = *aid;
      a.role = g.voice ? kRolePreview : kRoleOutput;
      a.media_type = out.media_type;
      a.byte_length = static_cast<int64_t>(out.bytes.size());
      a.sha256 = base::Sha256Hex(out.bytes);
      a.created_at = *g.completed_at;
      a.provenance = Provenance{g.provider.provider, g.provider.model, g.provider.profile, ""};
      g.artifacts.push_back(a);
      if (reporter != nullptr && g.task) g.direction_outcomes = reporter->DirectionOutcomes(*g.task);
    }
    g.state = kSucceeded;
    return kSucceeded;
  });
  if (r.err) return r;
  if (r.generation.state == kSucceeded) {
    r.bytes = std::move(out.bytes);
    return r;
  }
  // Reached when the callback recorded a failed save: finish wrote that record without error, but
  // the caller must still be told.
  r.err = storeError();
  return r;
}

base::Result<Generation> Engine::Cancel(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<Generation> read = stored(ctx, id);
  if (!read.ok()) return read.error();
  Generation g = *read;
  // A finished generation is returned unchanged, so cancelling twice does no harm and cannot
  // replace a result.
  if (IsTerminal(g.state)) return g;
  auto run = running_.find(id);
  bool running = run != running_.end();
  Instant t = now();
  g.state = kCancelled;
  if (g.voice) g.voice->state = kVoiceCleanupPending;
  g.completed_at = t;
  // Only the third and fifth flags vary, and they are opposites: a run in progress gives true,
  // true, true, false, false; a queued generation gives true, true, false, false, true.
  g.cancellation = Cancellation{true, true, running, false, !running};
  DeclareRetention(g, t);
  if (store_->UpdateGeneration(base::Background(), id, g)) return storeError();
  claims_.erase(id);
  // Signalled after the cancelled state is stored, so the run finds that state when it finishes.
  // The iterator is still valid because a run removes its entry under mu_, which is held here.
  if (running) run->second();
  events_.Append(id, kCancelled, t);
  return g;
}

// Meant for startup, before any Run: running records are taken as left over from an earlier
// process, without a look at running_. Their outcome is unknown, so they become indeterminate and
// are not run again.
base::Error Engine::Resume(const base::Context& ctx) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<std::vector<Generation>> all = store_->List(ctx);
  if (!all.ok()) return storeError();
  for (Generation g : *all) {
    if (g.state == kAccepted) {
      g.state = kQueued;
      if (store_->UpdateGeneration(base::Background(), g.id, g)) return storeError();
      events_.Append(g.id, kQueued, now());
    } else if (g.state == kRunning || g.state == kCancelRequested) {
      g.state = kIndeterminateState;
      g.error = Error{kIndeterminate, "", false};
      DeclareRetention(g, now());
      if (store_->UpdateGeneration(base::Background(), g.id, g)) return storeError();
      events_.Append(g.id, kIndeterminateState, now());
    } else if (IsTerminal(g.state) && g.record_expires_at.IsZero()) {
      // Gives a finished record that has no expiry its retention, counted from its completion or,
      // lacking that, from its creation.
      DeclareRetention(g, g.completed_at.value_or(g.created_at));
      if (store_->UpdateGeneration(base::Background(), g.id, g)) return storeError();
    }
  }
  return expireLocked(ctx);
}

base::Result<Generation> Engine::Consume(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<Generation> read = stored(ctx, id);
  if (!read.ok()) return read.error();
  const Generation& g = *read;
  if (!IsTerminal(g.state)) return Fail(kConflict, "state");
  if (base::Error err = dropContent(ctx, false, g)) return err;
  return g.Tombstone();
}

// Artifacts go first and the record last, so a failure midway leaves a record that still names
// them and the next attempt can go on. That is also why an artifact already gone is no error.
// Consume passes expired as false and so keeps a tombstone.
base::Error Engine::dropContent(const base::Context&, bool expired, const Generation& g) {
  base::Context bg = base::Background();
  if (!g.artifacts.empty() || !g.input_artifacts.empty()) {
    if (!store_->CanDeleteArtifact()) return storeError();
    for (const auto* list : {&g.artifacts, &g.input_artifacts}) {
      for (const synth::Artifact& a : *list) {
        base::Error err = store_->DeleteArtifact(bg, a.id);
        if (err && !IsCategory(err, kNotFound)) return storeError();
      }
    }
  }
  // An expired record is removed unless it holds a voice whose state must outlive it; that one
  // falls through and is reduced to its tombstone.
  if (expired && !(g.voice && VoiceKeptInTombstone(g.voice->state))) {
    base::Error err = store_->Remove(bg, g.id);
    if (err && !IsCategory(err, kNotFound)) return storeError();
    return {};
  }
  // Already stripped, so there is nothing to write.
  if (!g.task && g.artifacts.empty() && g.input_artifacts.empty() && g.direction_outcomes.empty()) return {};
  if (store_->UpdateGeneration(bg, g.id, g.Tombstone())) return storeError();
  return {};
}

base::Error Engine::expireLocked(const base::Context& ctx) {
  Instant t = now();
  base::Result<std::vector<Generation>> due = store_->Due(ctx, t);
  if (!due.ok()) return storeError();
  // A due record may have lost only its content's term; RecordExpired, asked with the same t as
  // Due, decides whether the record goes too. The first failure ends the pass.
  for (const Generation& g : *due) {
    if (base::Error err = dropContent(ctx, g.RecordExpired(t), g)) return err;
  }
  return expireCommissionsLocked();
}

// LoRA store.

std::vector<std::string> ImageBases() { return {"flux2-klein-4b", "flux2-klein-9b"}; }

const jsonx::RecordDesc& LoRA::JsonFields() {
  using jsonx::Field;
  // Built once on first use and never freed, so the reference stays valid. These names are what
  // the stored index is read by, so changing one affects indexes already written.
  static const auto* d = new jsonx::RecordDesc({
      Field("ID", &LoRA::id),
      Field("Name", &LoRA::name),
      Field("Base", &LoRA::base),
      Field("TriggerWord", &LoRA::trigger_word, jsonx::kOmitEmpty),
      Field("SHA256", &LoRA::sha256),
      Field("ByteLength", &LoRA::byte_length),
      Field("CreatedAt", &LoRA::created_at),
  });
  return *d;
}

// Checks the header only: eight bytes of little-endian length, then that many bytes of JSON
// starting with a brace. The smallest input that passes has 10 bytes: a 2, seven zeros and {}. The
// tensor data behind the header is not examined.
bool IsSafetensors(std::string_view bytes) {
  if (bytes.size() < 10) return false;
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  // The subtraction cannot wrap, since at least 10 bytes are present.
  if (n < 2 || n > bytes.size() - 8) return false;
  if (bytes[8] != '{') return false;
  jsonx::RawValue raw;
  return !jsonx::Unmarshal(bytes.substr(8, n), &raw, jsonx::Lenient());
}

base::Result<std::vector<LoRA>> Engine::loraIndexLocked(const base::Context& ctx) {
  base::Result<Blob> blob = store_->GetArtifact(ctx, kLoRAIndexID);
  if (!blob.ok()) {
    // No index yet means no LoRAs. An index that cannot be read or parsed is an error instead,
    // because treating it as empty would let the next write drop the existing entries.
    if (IsCategory(blob.error(), kNotFound)) return std::vector<LoRA>();
    return storeError();
  }
  std::vector<LoRA> index;
  if (jsonx::Unmarshal(blob->bytes, &index, jsonx::Lenient())) return Fail(kInternal, "lora_index");
  return index;
}

// Replaces the whole index, so the caller must hold mu_ from reading it to writing it, or a
// concurrent change would be lost.
base::Error Engine::writeLoRAIndexLocked(const base::Context&, const std::vector<LoRA>& index) {
  base::Result<std::string> bytes = jsonx::Marshal(index);
  if (!bytes.ok()) return Fail(kInternal, "lora_index");
  if (store_->PutArtifact(base::Background(), kLoRAIndexID, "application/json", *bytes)) return storeError();
  return {};
}

base::Result<LoRA> Engine::PutLoRA(const base::Context& ctx, const LoRA& lora, const std::string& weights) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::vector<std::string> bases = ImageBases();
  if (std::find(bases.begin(), bases.end(), lora.base) == bases.end()) return Fail(kInvalidInput, "lora_base");
  if (!IsSafetensors(weights)) return Fail(kInvalidInput, "lora_weights");
  LoRA rec;
  rec.name = lora.name;
  rec.base = lora.base;
  rec.trigger_word = lora.trigger_word;
  rec.sha256 = base::Sha256Hex(weights);
  // The id comes from the content: the prefix and the first 32 of the 64 hexadecimal digits of the
  // hash. Equal weights thus get equal ids.
  rec.id = "lora-" + rec.sha256.substr(0, 32);
  rec.byte_length = static_cast<int64_t>(weights.size());
  std::lock_guard<std::mutex> l(mu_);
  base::Result<std::vector<LoRA>> index = loraIndexLocked(ctx);
  if (!index.ok()) return index.error();
  for (const LoRA& e : *index) {
    // Weights already present keep their first record; a new name, base or trigger word given with
    // them is not taken over.
    if (e.id == rec.id) return e;
  }
  rec.created_at = now();
  // Weights are stored before the index names them, so an entry does not appear without its
  // weights. If the index write fails, a retry stores them again under the same id.
  if (store_->PutArtifact(base::Background(), rec.id, "application/x-safetensors", weights)) return storeError();
  index->push_back(rec);
  if (base::Error err = writeLoRAIndexLocked(ctx, *index)) return err;
  return rec;
}

base::Result<std::vector<LoRA>> Engine::LoRAs(const base::Context& ctx) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  return loraIndexLocked(ctx);
}

base::Error Engine::DeleteLoRA(const base::Context& ctx, const std::string& id) {
  if (base::Error err = configured()) return err;
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  base::Result<std::vector<LoRA>> index = loraIndexLocked(ctx);
  if (!index.ok()) return index.error();
  auto it = std::find_if(index->begin(), index->end(), [&](const LoRA& e) { return e.id == id; });
  if (it == index->end()) return Fail(kNotFound, "lora");
  index->erase(it);
  // The reverse order of PutLoRA: the entry goes before the weights, so a failure in between
  // leaves unlisted weights, not an entry without any.
  if (base::Error err = writeLoRAIndexLocked(ctx, *index)) return err;
  if (store_->CanDeleteArtifact()) {
    base::Error err = store_->DeleteArtifact(base::Background(), id);
    if (err && !IsCategory(err, kNotFound)) return storeError();
  }
  return {};
}

// Adds two inputs for each LoRA used: for id X, the weights under "lora:X" and the base name under
// "lora-base:X". The weights are read after LoRAs has released the lock, so one deleted meanwhile
// answers not found.
base::Error Engine::loraInputs(const base::Context& ctx, const Task& task, Inputs& inputs) {
  const auto* image = std::get_if<ImageGeneration>(&task);
  if (image == nullptr || image->loras.empty()) return {};
  base::Result<std::vector<LoRA>> index = LoRAs(ctx);
  if (!index.ok()) return index.error();
  for (const LoRAUse& use : image->loras) {
    auto it = std::find_if(index->begin(), index->end(), [&](const LoRA& e) { return e.id == use.id; });
    if (it == index->end()) return Fail(kNotFound, "lora");
    base::Result<Blob> w = store_->GetArtifact(base::Background(), use.id);
    if (!w.ok()) return Fail(kNotFound, "lora");
    inputs["lora:" + use.id] = w->bytes;
    inputs["lora-base:" + use.id] = it->base;
  }
  return {};
}

}  // namespace synth
