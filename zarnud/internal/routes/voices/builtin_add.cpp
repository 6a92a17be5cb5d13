/*
 * Takes a request for built-in voices from the HTTP handler to bound voice profiles. The handler
 * checks the request, matches it against the discovered offer, takes the adding semaphore and
 * submits a job; the job then runs RunBuiltinAdd, which passes the voices one by one to addOne.
 * Each new voice gets a draft profile with a recorded selection before its audition is submitted,
 * so a later request finds the draft and picks up the same audition. The semaphore is given back
 * exactly once, by the handler if the job could not be submitted and otherwise when the job's
 * function ends.
 */
#include "zarnud/internal/routes/voices/builtin_add.h"

#include <set>

#include "base/format.h"
#include "base/sha256.h"
#include "base/ulid.h"
#include "synth/json_codec.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"
#include "voice/stock.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/voices/voice_samples.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/builders.h"
#include "zarnud/internal/synthd/log.h"

namespace zarnud::voicesd {

namespace {

constexpr size_t kMaxAddBody = 65536;
constexpr auto kPace = std::chrono::seconds(20);
// Counted from the start of await for one voice, not from the start of the job.
constexpr auto kAuditionWait = std::chrono::seconds(180);
constexpr auto kPoll = std::chrono::milliseconds(250);
// Part of the audition request and so of what synth::Digest is given, whereas the idempotency key
// depends on the profile id alone. Changing the text therefore changes the request for a draft
// that is still waiting, but not its key.
constexpr const char* kAuditionText = "The lamp in the window was still burning when the last train pulled in.";

// An empty name is allowed; matchOffered then uses the voice id.
struct RequestedVoice {
  std::string provider;
  std::string voice_id;
  std::string name;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("provider", &RequestedVoice::provider),
                                      jsonx::Field("voiceId", &RequestedVoice::voice_id),
                                      jsonx::Field("name", &RequestedVoice::name)});
    return d;
  }
};

// count and cost are optional so that validate can tell an absent field from a zero or empty one.
struct AddRequest {
  std::vector<RequestedVoice> voices;
  std::optional<int64_t> count;
  std::optional<synthd::GenerationCost> cost;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("voices", &AddRequest::voices),
                                      jsonx::Field("count", &AddRequest::count),
                                      jsonx::Field("cost", &AddRequest::cost)});
    return d;
  }
};

struct Added {
  std::string voice_id;
  std::string profile_id;
  // Left out of the JSON when false, so only voices that needed no audition carry it.
  bool already_added = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("voiceId", &Added::voice_id),
                                      jsonx::Field("profileId", &Added::profile_id),
                                      jsonx::Field("alreadyAdded", &Added::already_added, jsonx::kOmitZero)});
    return d;
  }
};

// Also the result of a failed job: added then holds the voices finished before the failure. The
// two strings are left out when empty.
struct AddResult {
  std::vector<Added> added;
  std::string failed_voice_id;
  std::string audition;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("added", &AddResult::added),
                                      jsonx::Field("failedVoiceId", &AddResult::failed_voice_id, jsonx::kOmitEmpty),
                                      jsonx::Field("audition", &AddResult::audition, jsonx::kOmitEmpty)});
    return d;
  }
};

// The patch keepSample hands to voice::UpdateProfile; sampleCount is the only field it names.
struct SampleCount {
  int64_t sample_count = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("sampleCount", &SampleCount::sample_count)});
    return d;
  }
};

base::Time nowOf(const BuiltinClock& c) { return c.now ? c.now() : base::Now(); }

// True when ctx ended before d passed.
bool sleepFor(const BuiltinClock& c, const base::Context& ctx, std::chrono::nanoseconds d) {
  return c.sleep ? c.sleep(ctx, d) : ctx.WaitFor(d);
}

// The nanosecond part may be negative, and the sum still comes out right: from 10 s + 900 ms to 12
// s + 100 ms is 2 s - 800 ms = 1.2 s.
std::chrono::nanoseconds since(const base::Time& from, const base::Time& to) {
  return std::chrono::seconds(to.unix_seconds - from.unix_seconds) + std::chrono::nanoseconds(to.nanos - from.nanos);
}

// The state travels as a payload as well as in the message, so RunBuiltinAdd can read it back with
// base::As instead of parsing text.
base::Error auditionEnded(const std::string& state) {
  return base::Error::WithPayload("audition ended " + state, AuditionEnded{state});
}

// Spaces the submissions of one job.
struct Pacer {
  // Empty until the first submission, which therefore does not wait.
  std::optional<base::Time> last;

  base::Error wait(const BuiltinClock& clock, const base::Context& ctx) {
    if (last) {
      while (true) {
        // Worked out anew after each sleep, so a sleep that returns early does not shorten the
        // gap. Time spent on the previous audition counts: if that took 6 s, 14 s are left.
        std::chrono::nanoseconds left = kPace - since(*last, nowOf(clock));
        if (left <= std::chrono::nanoseconds::zero()) break;
        if (sleepFor(clock, ctx, left)) return ctx.Err();
      }
    }
    // Set just before the caller submits, so the gap runs from submission to submission. When ctx
    // ends the wait, last keeps its old value.
    last = nowOf(clock);
    return {};
  }
};

// The request's cost rule: present and valid, or absent for a local voice.
base::Result<synth::CostPolicy> validate(const AddRequest& req) {
  if (req.voices.empty()) return base::Error::New("name at least one built-in voice");
  // The caller has to state the number of voices it means to pay for; an absent count is refused
  // like a wrong one.
  if (!req.count || *req.count != static_cast<int64_t>(req.voices.size())) {
    return base::Error::New(
        base::Sprintf("count must equal the number of voices named (%d): each costs one audition line",
                      static_cast<int64_t>(req.voices.size())));
  }
  std::set<std::string> seen;
  for (const RequestedVoice& v : req.voices) {
    // The zero byte keeps the two parts apart; without it, provider "ab" with voice "c" and
    // provider "a" with voice "bc" would give the same key.
    if (!seen.insert(v.provider + '\0' + v.voice_id).second) {
      return base::Error::New(base::Sprintf("voice %q is named twice", v.voice_id));
    }
  }
  // RequestCost reads the policy from a GenerationRequest, so the cost is put into an otherwise
  // empty one. voices[0] exists because an empty list was refused above.
  synthd::GenerationRequest probe;
  probe.cost = req.cost;
  base::Result<synth::CostPolicy> cost = synthd::RequestCost({req.voices[0].provider, "", ""}, probe);
  if (!cost.ok()) {
    return base::Error::New("adding a built-in voice requires an explicit cost policy: each costs one audition line");
  }
  return cost;
}

// All or nothing: one voice that is not offered refuses the whole request before a job exists. The
// result keeps the order of the request and holds copies of the offered references, so it can
// outlive the offer.
base::Result<std::vector<NamedBuiltin>> matchOffered(const AddRequest& req,
                                                     const std::vector<synth::ProviderVoiceRef>& offered) {
  std::vector<NamedBuiltin> out;
  for (const RequestedVoice& v : req.voices) {
    const synth::ProviderVoiceRef* found = nullptr;
    for (const synth::ProviderVoiceRef& o : offered) {
      if (o.provider == v.provider && o.id == v.voice_id) {
        found = &o;
        break;
      }
    }
    if (found == nullptr) {
      return base::Error::New(base::Sprintf("%q is not a built-in voice this engine can speak", v.voice_id));
    }
    out.push_back({*found, v.name.empty() ? v.voice_id : v.name});
  }
  return out;
}

// The draft waiting for voice and the id of a profile that already has it.
struct InLibrary {
  std::optional<voice::Profile> draft;
  std::string added_id;
};

// Looks for a finished profile first and for a draft only if there is none, so a leftover draft
// can't cause a second audition of a voice that is already bound. At most one of the two results
// is set.
base::Result<InLibrary> inLibrary(const std::string& dir, const synth::ProviderVoiceRef& v) {
  base::Result<std::vector<voice::Profile>> profiles = voice::LoadProfiles(dir);
  if (!profiles.ok()) return profiles.error();
  InLibrary found;
  for (const voice::Profile& p : *profiles) {
    const auto& b = p.provider_binding;
    // A binding of another origin or in another state does not count as added.
    if (b && b->origin == voice::kOriginStock && b->state == voice::kStateActive && b->voice.provider == v.provider &&
        b->voice.id == v.id) {
      found.added_id = p.id;
      return found;
    }
  }
  for (const voice::Profile& p : *profiles) {
    // A draft is a profile without a binding whose recorded selection names exactly this voice. If
    // several match, the last one is used.
    if (!p.provider_binding && p.pending_stock_selection && p.pending_stock_selection->intent.voice == v) {
      found.draft = p;
    }
  }
  return found;
}

// Returns the generation in whatever final state it reached, failure included; an error means that
// it could not be read, that time ran out or that ctx ended. Running out of time cancels nothing,
// so the generation and its draft stay for the next request.
base::Result<synth::Generation> await(BuiltinAdd& add, const base::Context& ctx, const std::string& id) {
  base::Time start = nowOf(add.clock);
  while (true) {
    // Read before the time check and the sleep, so an audition that finished between two requests
    // is returned at once.
    base::Result<synth::Generation> g = add.engine->Get(ctx, id);
    if (!g.ok()) return g.error();
    const std::string& s = g->state;
    if (s == synth::kFailed || s == synth::kExpired || s == synth::kCancelled || s == synth::kSucceeded ||
        s == synth::kIndeterminate) {
      return g;
    }
    // The limit must be exceeded: with exact 250 ms sleeps, 720 of them make 180 s and the loop
    // goes on, and the check after the next one, at 180.25 s, ends it.
    if (since(start, nowOf(add.clock)) > kAuditionWait) {
      return base::Error::New("audition still running; asking again resumes it");
    }
    if (sleepFor(add.clock, ctx, kPoll)) return ctx.Err();
  }
}

// Runs after the voice is bound, so a problem here is logged and does not undo the voice or fail
// the job. Consume comes last: if an earlier step fails, the generation is left unconsumed.
void keepSample(BuiltinAdd& add, const base::Context& ctx, const std::string& profile_id, const std::string& gen_id,
                const std::string& artifact_id) {
  auto fail = [&](const base::Error& err) {
    synthd::Logf("voices: built-in voice %s: sample not kept: %v", profile_id, err);
  };
  base::Result<synth::Blob> clip = add.engine->Artifact(ctx, artifact_id);
  if (!clip.ok()) return fail(clip.error());
  if (!add.save_sample) return fail(base::Error::New("no sample store"));
  base::Result<std::pair<std::string, int64_t>> saved = add.save_sample(add.voices_dir, profile_id, clip->bytes);
  if (!saved.ok()) return fail(saved.error());
  // second is the profile's sample count after the save, not the number of samples added.
  base::Result<std::string> patch = jsonx::Marshal(SampleCount{saved->second});
  if (!patch.ok()) return fail(patch.error());
  base::Result<voice::Profile> updated = voice::UpdateProfile(add.voices_dir, profile_id, *patch);
  if (!updated.ok()) return fail(updated.error());
  base::Result<synth::Generation> consumed = add.engine->Consume(ctx, gen_id);
  if (!consumed.ok()) {
    synthd::Logf("voices: built-in voice %s: audition not consumed: %v", profile_id, consumed.error());
  }
}

// The selection is released before the profile is deleted. If the release fails, the draft is kept
// with its selection, and inLibrary can find it again.
void releaseDraft(BuiltinAdd& add, const std::string& profile_id, const voice::PendingStockSelection& selection) {
  base::Result<voice::Profile> released = voice::ReleaseStockSelection(add.voices_dir, profile_id, selection);
  if (!released.ok()) {
    synthd::Logf("voices: built-in draft %s: selection not released: %v", profile_id, released.error());
    return;
  }
  if (base::Error err = voice::DeleteProfile(add.voices_dir, profile_id)) {
    synthd::Logf("voices: built-in draft %s: not deleted: %v", profile_id, err);
  }
}

// Takes one voice from lookup to bound profile. An error before the audition has ended leaves any
// draft in place; a later request finds it through its selection once that has been recorded.
base::Result<Added> addOne(BuiltinAdd& add, const base::Context& ctx, const NamedBuiltin& named,
                           const synth::CostPolicy& cost, Pacer& pacer) {
  const synth::ProviderVoiceRef& v = named.voice;
  base::Result<InLibrary> found = inLibrary(add.voices_dir, v);
  if (!found.ok()) return found.error();
  // Returns before the pacer, so a voice that is already there costs neither a wait nor an
  // audition.
  if (!found->added_id.empty()) return Added{v.id, found->added_id, true};
  // Asked before a profile is created, so a voice that nothing can speak leaves no draft behind.
  std::optional<synth::ProviderRef> speech = StockSpeechProvider(add.source.hosted, v);
  if (!speech) return base::Error::New("no certified speech profile speaks this voice");
  voice::Profile profile;
  // Reusing the draft keeps its profile id and with it the idempotency key below, which is how a
  // repeated request meets its earlier audition.
  if (found->draft) {
    profile = *found->draft;
  } else {
    voice::Profile draft;
    draft.name = named.name;
    draft.provider = v.provider;
    base::Result<voice::Profile> made = voice::CreateProfile(add.voices_dir, draft);
    if (!made.ok()) return made.error();
    profile = *made;
  }
  synth::Request audition;
  synth::SpeechSynthesis task;
  task.text = kAuditionText;
  task.voice = synth::VoiceRef{};
  task.voice->provider = v;
  audition.task = task;
  audition.provider = *speech;
  audition.cost = cost;
  audition.idempotency_key = "builtin-audition-" + profile.id;
  audition.labels = {{"stock_audition", "1"}, {"hosted_voice_profile", profile.id}};
  // Taken once the request is complete; a field set after this line would be sent to the engine
  // but not be covered by the digest in the intent.
  base::Result<std::string> digest = synth::Digest(audition);
  if (!digest.ok()) return digest.error();
  // Holds a hash of the idempotency key rather than the key itself.
  voice::StockSelectionIntent intent{voice::kStockMode, v, *speech, *digest,
                                     "sha256:" + base::Sha256Hex(audition.idempotency_key)};
  // Recorded before the audition is submitted. If the job stops after that, the draft already
  // names its voice, and inLibrary can find it.
  base::Result<voice::Profile> selected = voice::SelectStockVoice(add.voices_dir, profile.id, intent);
  if (!selected.ok()) return base::Errorf("select: %w", selected.error());
  // Placed right before Accept so that the gap is measured between submissions, not between the
  // file work before them.
  if (base::Error err = pacer.wait(add.clock, ctx)) return err;
  base::Result<synth::Generation> accepted = add.engine->Accept(ctx, audition);
  if (!accepted.ok()) return base::Errorf("accept: %w", accepted.error());
  base::Result<synth::Generation> done = await(add, ctx, accepted->id);
  if (!done.ok()) return done.error();
  const synth::Artifact* clip = nullptr;
  // The first WAV with the output role is used; other artifacts are passed over.
  for (const synth::Artifact& a : done->artifacts) {
    if (a.role == synth::kRoleOutput && a.media_type == "audio/wav") {
      clip = &a;
      break;
    }
  }
  if (done->state == synth::kSucceeded && clip != nullptr && selected->pending_stock_selection) {
    // Ties the selection to the generation that spoke it and to the exact audio, by id and hash.
    voice::StockAuditionProof proof{*selected->pending_stock_selection, done->id, clip->id, clip->sha256};
    base::Result<voice::Profile> bound = voice::AcceptStockVoice(add.voices_dir, profile.id, proof);
    if (!bound.ok()) return base::Errorf("accept the voice: %w", bound.error());
    keepSample(add, ctx, profile.id, done->id, clip->id);
    return Added{v.id, profile.id, false};
  }
  // Only a failed audition gives up its draft. After an expired, cancelled or indeterminate one
  // the draft stays, and asking again uses the same profile and key.
  if (done->state == synth::kFailed && selected->pending_stock_selection) {
    releaseDraft(add, profile.id, *selected->pending_stock_selection);
  }
  return auditionEnded(done->state);
}

template <class T>
jsonx::RawValue raw(const T& value) {
  // A value that can't be written becomes null, so the text is JSON in either case.
  base::Result<std::string> json = jsonx::Marshal(value);
  return jsonx::RawValue{json.ok() ? *json : "null"};
}

jobs::Progress progress(int64_t completed, int64_t total, const std::string& current) {
  return {{"completed", raw(completed)}, {"total", raw(total)}, {"current", raw(current)}};
}

}  // namespace

SampleSaver ProfileSampleSaver() {
  return [](const std::string& voices_dir, const std::string& profile_id,
            const std::string& wav) -> base::Result<std::pair<std::string, int64_t>> {
    base::Result<api::SavedSample> saved = api::SaveProfileSample(voices_dir, profile_id, wav);
    if (!saved.ok()) return saved.error();
    return std::make_pair(saved->id, int64_t{saved->count});
  };
}

void RunBuiltinAdd(BuiltinAdd& add, const base::Context& ctx, const jobs::Job& job,
                   const std::vector<NamedBuiltin>& voices, const synth::CostPolicy& cost) {
  add.executor->MarkRunning(job);
  // Shared by the whole loop; a new one per voice would have no last submission and would never
  // wait.
  Pacer pacer;
  AddResult result;
  const int64_t total = static_cast<int64_t>(voices.size());
  for (int64_t i = 0; i < total; ++i) {
    const NamedBuiltin& named = voices[i];
    // Published before the voice is worked on, so completed counts the finished ones: for 3 voices
    // it reads 0, 1, 2, and then 3 after the loop with an empty current.
    add.executor->PublishProgress(job, progress(i, total, named.voice.id));
    base::Result<Added> one = addOne(add, ctx, named, cost, pacer);
    if (!one.ok()) {
      synthd::Logf("voices: add built-in voice %s: %v", named.voice.id, one.error());
      result.failed_voice_id = named.voice.id;
      // Set only if the audition reached a final state. A timeout or a registry error carries no
      // such payload, and the field is then missing from the result.
      if (const AuditionEnded* ended = base::As<AuditionEnded>(one.error())) result.audition = ended->state;
      add.executor->CompleteJob(job, jobs::kFailed, raw(result), 1,
                                "a built-in voice's audition did not complete: " + one.error().message());
      return;
    }
    result.added.push_back(*one);
  }
  add.executor->PublishProgress(job, progress(total, total, ""));
  add.executor->CompleteJob(job, jobs::kCompleted, raw(result), 0, "");
}

// The checks run from cheap to costly: engine, body and request rules first, then Discover, and
// the semaphore only when all else has passed. The handler and the job both hold the shared
// pointer, so the record lives as long as either needs it.
api::Endpoint BuiltinAddHandler(std::shared_ptr<BuiltinAdd> add) {
  return api::Methods({"POST"}, "POST only", [add](server::ResponseWriter& w, server::Request& r) {
    if (!add->engine) {
      synthd::SynthUnavailable(w);
      return;
    }
    AddRequest req;
    // DecodeRequest has already written the error answer when it returns false.
    if (!api::DecodeRequest(w, r, &req, api::Lenient(kMaxAddBody, api::InvalidBody("invalid JSON")))) return;
    base::Result<synth::CostPolicy> cost = validate(req);
    if (!cost.ok()) {
      server::WriteError(w, 400, "INVALID_REQUEST", cost.error().message());
      return;
    }
    base::Result<BuiltinOffer> offer = add->source.Discover(r.ctx);
    if (!offer.ok()) {
      synthd::Logf("voices: built-in voices: %v", offer.error());
      server::WriteError(w, 502, "BUILTIN_VOICES_UNAVAILABLE", "the provider's voice list could not be read");
      return;
    }
    if (!offer->reason.empty()) {
      server::WriteError(w, 409, "BUILTIN_VOICES_NOT_READY", offer->reason);
      return;
    }
    base::Result<std::vector<NamedBuiltin>> named = matchOffered(req, offer->voices);
    if (!named.ok()) {
      server::WriteError(w, 400, "INVALID_REQUEST", named.error().message());
      return;
    }
    // Does not block: a second request is refused while a job runs. From here on, each return that
    // leaves no job behind must release the semaphore, or no voice could be added again.
    if (!add->adding.try_acquire()) {
      server::WriteError(w, 409, "BUILTIN_VOICES_ADDING", "built-in voices are already being added");
      return;
    }
    jobs::Job job;
    base::Result<std::string> id = base::GenerateULID();
    if (!id.ok() || add->executor == nullptr) {
      add->adding.release();
      server::WriteError(w, 500, "DISPATCH_ERROR", id.ok() ? "no job executor" : id.error().message());
      return;
    }
    job.ID = *id;
    job.Type = "builtin-voices";
    job.Status = jobs::kQueued;
    job.Params = raw(std::map<std::string, int64_t>{{"count", static_cast<int64_t>(named->size())}});
    job.CreatedAt = nowOf(add->clock);
    std::vector<NamedBuiltin> voices = std::move(*named);
    synth::CostPolicy policy = *cost;
    // The voices and the policy are captured by value, because the request is gone by the time the
    // job runs.
    base::Error err =
        add->executor->SubmitFunc(job, [add, voices, policy](const base::Context& ctx, const jobs::Job& running) {
          // A destructor, so the semaphore is given back however RunBuiltinAdd is left.
          struct Release {
            BuiltinAdd* add;
            ~Release() { add->adding.release(); }
          } release{add.get()};
          RunBuiltinAdd(*add, ctx, running, voices, policy);
        });
    if (err) {
      add->adding.release();
      server::WriteError(w, 500, "DISPATCH_ERROR", err.message());
      return;
    }
    // raw adds the quotes and escapes of a JSON string, so the id needs none here.
    server::WriteJSON(w, 201, R"({"success":true,"job_id":)" + raw(job.ID).text + "}");
  });
}

}  // namespace zarnud::voicesd
