/*
 * Creates, admits and deletes hosted voice candidates, keeping the engine's generations and the
 * voice registry in agreement. Creation runs through BuildVoiceCandidate, CandidateLabels,
 * ReserveCandidateRequest and AcceptAdmittedCandidate, in that order, as each step relies on
 * labels set before it. The admission, made of id, fingerprint and key hash, is stored both on the
 * profile and in the generation's labels, and comparing the two proves which candidate a profile
 * belongs to. When ownership or outcome is unclear, the code keeps the reservation and reports a
 * conflict instead of calling the provider again. Deletion reserves the cleanup in the registry
 * before it touches the remote voice.
 */
#include "zarnud/internal/synthd/candidates.h"

#include "base/sha256.h"
#include "synth/adapters.h"
#include "synth/json_codec.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/admission.h"
#include "voice/bindings.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"

namespace zarnud::synthd {

namespace {

constexpr const char* kUnavailable = "selected voice creation profile is unavailable or uncertified";

base::Error refuse(const char* step, const char* reason, std::string message) {
  Rejection r;
  r.step = step;
  r.reason = reason;
  r.message = std::move(message);
  return Reject(std::move(r));
}

// Used wherever the state of a candidate is in doubt, so that callers see one reason code for all
// such cases.
base::Error conflict(std::string message) { return refuse("accept", "VOICE_CANDIDATE_CONFLICT", std::move(message)); }

template <class T>
std::string standardJSON(const T& value) {
  jsonx::EncodeOptions o;
  o.standard = true;
  base::Result<std::string> json = jsonx::MarshalWith(value, o);
  return json.ok() ? *json : "null";
}

// Wraps the admission in an object, giving the registry {"admission": ...} as input.
struct ReleaseInput {
  voice::CandidateAdmission admission;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("admission", &ReleaseInput::admission)});
    return d;
  }
};

// Only voice design and voice clone tasks carry a scope; other tasks give none, which
// MatchingCandidateReceipt treats as no match.
std::optional<synth::VoiceScope> taskScope(const synth::Task& task) {
  if (const auto* d = std::get_if<synth::VoiceDesign>(&task)) return d->scope;
  if (const auto* c = std::get_if<synth::VoiceClone>(&task)) return c->scope;
  return std::nullopt;
}

// Requires every identifying part, account and project included, because a partly filled reference
// cannot prove which provider voice is owned.
bool completeCustom(const synth::ProviderVoiceRef& v) {
  return !v.provider.empty() && !v.id.empty() && !v.profile.empty() && !v.revision.empty() &&
         !v.scope.account.empty() && !v.scope.project.empty() && v.ownership == synth::kOwnershipCustom;
}

}  // namespace

const jsonx::RecordDesc& CandidateClaimInput::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("provider", &CandidateClaimInput::provider),
                                    jsonx::Field("admission", &CandidateClaimInput::admission)});
  return d;
}

const jsonx::RecordDesc& ProviderTransition::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("voice", &ProviderTransition::voice),
                                    jsonx::Field("expected", &ProviderTransition::expected),
                                    jsonx::Field("next", &ProviderTransition::next)});
  return d;
}

base::Error Keep(int status, std::string code, std::string message) {
  // The text is copied because the message itself is moved into the payload; both end up with the
  // same words.
  std::string text = message;
  return base::Error::WithPayload(std::move(text), KeepError{status, std::move(code), std::move(message)});
}

const KeepError* FindKeepError(const base::Error& err) { return base::As<KeepError>(err); }

// An error made by Keep brings its own status and code. Anything else becomes a 500 with the
// fallback code, and an empty fallback message lets the error's own text through.
void WriteKeepError(server::ResponseWriter& w, const base::Error& err, const std::string& fallback_code,
                    const std::string& fallback_message) {
  if (const KeepError* k = FindKeepError(err)) {
    server::WriteError(w, k->status, k->code, k->message);
    return;
  }
  server::WriteError(w, 500, fallback_code, fallback_message.empty() ? err.message() : fallback_message);
}

base::Result<std::string> TransitionRequest(const synth::ProviderVoiceRef& voice, const std::string& expected,
                                            const std::string& next) {
  return jsonx::Marshal(ProviderTransition{voice, expected, next});
}

// A missing label and an empty one look the same to callers.
std::string LabelOf(const std::map<std::string, std::string>& labels, const std::string& name) {
  auto it = labels.find(name);
  return it == labels.end() ? std::string() : it->second;
}

std::string CandidateOrigin(const std::map<std::string, std::string>& labels) {
  // Anything but "voice.clone", a missing label included, counts as designed.
  return LabelOf(labels, kCandidateOrigin) == "voice.clone" ? voice::kOriginCloned : voice::kOriginDesigned;
}

// Labels that are absent give empty members, so the result may be incomplete; AdmissionMatches
// rejects such a value.
voice::CandidateAdmission AdmissionOf(const synth::Generation& g) {
  return {LabelOf(g.labels, kCandidateAdmissionID), LabelOf(g.labels, kCandidateFingerprint),
          LabelOf(g.labels, kCandidateKeyHash)};
}

bool AdmissionMatches(const voice::Profile& profile, const synth::Generation& g) {
  voice::CandidateAdmission a = AdmissionOf(g);
  // The checks for empty members matter: without them a generation with no labels would match a
  // profile whose admission is blank.
  return profile.candidate_admission && !a.id.empty() && !a.fingerprint.empty() && !a.key_hash.empty() &&
         *profile.candidate_admission == a;
}

// Walks the eligible hosted profiles and builds the task for the first one that matches the
// requested provider and kind and also has an adapter. The scope comes from that profile, never
// from the request.
base::Result<BuiltTask> BuildVoiceCandidate(std::shared_ptr<const synth::Hosted> hosted, const GenerationRequest& req) {
  if (!req.provider) return refuse("build_task", "INVALID_INPUT", "provider, model and profile are required");
  if (!hosted) return refuse("build_task", "INVALID_INPUT", kUnavailable);
  synth::Services services;
  services.hosted = hosted;
  for (const synth::HostedProfileChoice& choice : hosted->EligibleProfiles()) {
    if (choice.provider != *req.provider || choice.operation != req.kind) continue;
    synth::Task task;
    std::string task_json;
    if (req.kind == "voice.clone") {
      synth::VoiceClone clone;
      clone.source_artifact_id = req.source_artifact_id;
      clone.consent_artifact_id = req.consent_artifact_id;
      clone.source_sha256 = req.source_sha256;
      clone.consent_sha256 = req.consent_sha256;
      if (req.consent) clone.consent = *req.consent;
      clone.scope = choice.scope;
      // The JSON is taken before the move, since the key below needs it and the moved-from task no
      // longer holds its fields.
      task_json = standardJSON(clone);
      task = std::move(clone);
    } else if (req.kind == "voice.design") {
      synth::VoiceDesign design;
      design.description = req.description;
      design.scope = choice.scope;
      task_json = standardJSON(design);
      task = std::move(design);
    } else {
      return refuse("build_task", "INVALID_INPUT", "unknown voice creation kind");
    }
    // A throwaway generation asks whether an adapter exists for this task and provider; if not,
    // the search goes on to the next profile.
    synth::Generation probe;
    probe.task = task;
    probe.provider = *req.provider;
    if (!synth::AdapterFor(services, probe)) continue;
    BuiltTask built;
    built.hosted = hosted;
    built.provider = *req.provider;
    built.key = req.kind;
    built.key += '\0';
    // The target profile id is part of the digest, so the same description requested for two
    // profiles gives two keys and two candidates.
    built.key += ResolvedVoiceDigest({standardJSON(*req.provider), task_json, standardJSON(req.voice_profile_id)});
    built.task = std::move(task);
    return built;
  }
  return refuse("build_task", "INVALID_INPUT", kUnavailable);
}

// Each call gets its own wiring with just the certified profiles set. It travels in the built
// task, so validation sees the same profiles the task was chosen from.
base::Result<BuiltTask> BuildHostedCandidateTask(const base::Context&, VoiceResolver&, const GenerationRequest& req) {
  auto hosted = std::make_shared<synth::Hosted>();
  hosted->profiles = synth::CertifiedGeminiProfiles();
  return BuildVoiceCandidate(std::move(hosted), req);
}

namespace {

// A voice clone's recordings must be the two of one voice-input upload.
base::Error validateCloneUpload(const base::Context& ctx, synth::Engine& engine, const GenerationRequest& req) {
  if (req.kind != "voice.clone") return {};
  base::Result<synth::Generation> upload = engine.Get(ctx, req.input_generation_id);
  // An upload is recognized as a succeeded generation with neither task nor voice and exactly two
  // artifacts.
  if (!upload.ok() || upload->task || upload->voice || upload->state != synth::kSucceeded ||
      upload->artifacts.size() != 2) {
    return refuse("build_task", "INVALID_INPUT", "clone recordings must come from one active voice-input upload");
  }
  int matching = 0;
  for (const synth::Artifact& a : upload->artifacts) {
    if (a.role != synth::kRoleInput || a.media_type != "audio/wav") continue;
    // The id and the hash must agree for the same artifact. If the source matches but the consent
    // hash differs, the count is 1 and the request is refused.
    if ((a.id == req.source_artifact_id && a.sha256 == req.source_sha256) ||
        (a.id == req.consent_artifact_id && a.sha256 == req.consent_sha256)) {
      ++matching;
    }
  }
  if (matching != 2) return refuse("build_task", "INVALID_INPUT", "clone upload ownership or hashes do not match");
  return {};
}

}  // namespace

// Checks the target before anything is reserved and returns the labels the later steps depend on.
// Requests of other kinds pass through with their take labels.
base::Result<std::map<std::string, std::string>> CandidateLabels(const base::Context& ctx, synth::Engine& engine,
                                                                 VoiceResolver& resolver,
                                                                 const GenerationRequest& req) {
  if (base::Error err = validateCloneUpload(ctx, engine, req)) return err;
  if (req.kind != "voice.design" && req.kind != "voice.clone") return TakeLabels(req);
  if (req.voice_profile_id.empty()) {
    return refuse("build_task", "INVALID_INPUT", "voiceProfileId is required for a voice candidate");
  }
  base::Result<std::string> raw = resolver.VoiceGet(ctx, req.voice_profile_id);
  if (!raw.ok()) return refuse("build_task", "INVALID_INPUT", "candidate voice profile not found");
  voice::Profile p;
  // The profile is filled by the unmarshal, so that has to come first in the condition. Besides an
  // unbound draft, a profile that already holds an admission for this provider passes, which lets
  // a repeated request get as far as finding its receipt.
  bool target = req.provider && !jsonx::Unmarshal(*raw, &p, jsonx::Lenient()) &&
                (voice::IsProviderDraft(req.provider->provider, p) ||
                 (p.candidate_admission && p.provider == req.provider->provider));
  if (!target) {
    return refuse("build_task", "INVALID_INPUT",
                  "candidate target must be an unbound draft for the selected hosted provider");
  }
  return std::map<std::string, std::string>{{kCandidateProfile, req.voice_profile_id}, {kCandidateOrigin, req.kind}};
}

// Claims the draft for this request and writes the admission into the request's labels. The
// profile label must already be set by CandidateLabels.
base::Result<ClaimedCandidate> ReserveCandidateRequest(const base::Context& ctx, CandidateRegistry& registry,
                                                       synth::Request& request) {
  // The fingerprint is taken without the three admission labels, because they are derived from it
  // or assigned later. A request that already carries them therefore has the same fingerprint as
  // one that does not.
  synth::Request bare = request;
  bare.labels.erase(kCandidateFingerprint);
  bare.labels.erase(kCandidateKeyHash);
  bare.labels.erase(kCandidateAdmissionID);
  base::Result<std::string> fingerprint = synth::Digest(bare);
  if (!fingerprint.ok()) return refuse("accept", "INVALID_INPUT", "candidate request is invalid");
  // The label holds a hash because the key itself may contain zero bytes. Its length is fixed: 7
  // characters of prefix and 64 hex digits make 71.
  std::string key_hash = "sha256:" + base::Sha256Hex(request.idempotency_key);
  std::string profile_id = LabelOf(request.labels, kCandidateProfile);
  base::Result<std::string> input =
      jsonx::Marshal(CandidateClaimInput{request.provider.provider, {"", *fingerprint, key_hash}});
  if (!input.ok()) return refuse("accept", "INVALID_INPUT", "candidate request is invalid");
  base::Result<std::string> answer = registry.VoiceClaimCandidate(ctx, profile_id, *input);
  if (!answer.ok()) {
    return conflict("this draft already has an unresolved candidate; recover or abandon that candidate");
  }
  // These two labels are set before the answer is checked, so after a refusal below the request
  // already carries them, but not a new admission id.
  request.labels[kCandidateFingerprint] = *fingerprint;
  request.labels[kCandidateKeyHash] = key_hash;
  voice::CandidateClaim claim;
  // The answer has to repeat the profile, provider, fingerprint and key hash that were sent. This
  // keeps a claim on another draft, or for another request, from being taken as this one's.
  bool valid = !jsonx::Unmarshal(*answer, &claim, jsonx::Lenient()) && claim.profile.id == profile_id &&
               claim.profile.provider == request.provider.provider && claim.profile.candidate_admission &&
               claim.profile.candidate_admission->fingerprint == *fingerprint &&
               claim.profile.candidate_admission->key_hash == key_hash &&
               !claim.profile.candidate_admission->id.empty();
  if (!valid) return refuse("accept", "SYNTH_REJECTED", "candidate registry response is invalid");
  request.labels[kCandidateAdmissionID] = claim.profile.candidate_admission->id;
  // The fresh flag decides later whether a new generation may be started at all.
  return ClaimedCandidate{std::move(claim.profile), claim.fresh};
}

// True only if the profile's active binding and the generation's voice describe the same custom
// provider voice under the same admission.
bool OwnsCandidateReceipt(const voice::Profile& profile, const synth::Generation& g) {
  if (!profile.provider_binding || !g.voice || !AdmissionMatches(profile, g)) return false;
  const voice::ProviderBinding& b = *profile.provider_binding;
  const synth::ProviderVoiceRef& v = g.voice->voice;
  if (b.state != voice::kStateActive || b.accepted_at.IsZero() || !(b.voice == v)) return false;
  if (profile.provider != v.provider || profile.provider_voice_id != v.id) return false;
  // Stored reference audio or text would make the profile something other than a pure provider
  // voice, so either one rules it out.
  if (!profile.reference_audio_b64.empty() || !profile.reference_text.empty() || !completeCustom(v)) return false;
  if (b.origin != voice::kOriginDesigned && b.origin != voice::kOriginCloned) return false;
  std::string origin = LabelOf(g.labels, kCandidateOrigin);
  if (origin == "voice.clone") return b.origin == voice::kOriginCloned;
  if (origin == "voice.design") return b.origin == voice::kOriginDesigned;
  // Reached when the origin label is missing or has another value; then either of the two origins
  // is accepted.
  return true;
}

// Decides whether a stored generation is the outcome of this very request, so that it can be
// returned in place of a new dispatch. Cheap comparisons of labels and provider come first, then
// the digests, then the state of the profile's binding.
bool MatchingCandidateReceipt(const voice::Profile& profile, const synth::Generation& g,
                              const synth::Request& request) {
  if (profile.id != LabelOf(request.labels, kCandidateProfile) || profile.provider != request.provider.provider) {
    return false;
  }
  if (!AdmissionMatches(profile, g)) return false;
  // Equal sizes together with the loop below mean equal maps; the loop alone would miss extra
  // labels on the request.
  if (g.labels.size() != request.labels.size()) return false;
  for (const auto& [name, value] : g.labels) {
    auto it = request.labels.find(name);
    if (it == request.labels.end() || it->second != value) return false;
  }
  if (!(g.provider == request.provider)) return false;
  // The request is rebuilt with the stored generation's values and both are digested. Provider and
  // labels are already known to be equal, so a difference here comes from the cost or the task. A
  // generation without a task is compared on the rest.
  synth::Request replayed = request;
  replayed.provider = g.provider;
  replayed.cost = g.cost;
  replayed.labels = g.labels;
  if (g.task) replayed.task = *g.task;
  base::Result<std::string> mine = synth::Digest(request);
  base::Result<std::string> theirs = synth::Digest(replayed);
  if (!mine.ok() || !theirs.ok() || *mine != *theirs) return false;
  if (!profile.provider_binding) {
    if (!voice::IsProviderDraft(request.provider.provider, profile)) return false;
    // A candidate with no voice yet matches while it is queued, running or failed, but a succeeded
    // one without a voice proves nothing.
    if (!g.voice) return g.state != synth::kSucceeded;
    const synth::ProviderVoiceRef& v = g.voice->voice;
    std::optional<synth::VoiceScope> scope = taskScope(request.task);
    return v.provider == request.provider.provider && v.profile == request.provider.profile && scope &&
           v.scope == *scope && !v.id.empty() && !v.revision.empty() && v.ownership == synth::kOwnershipCustom;
  }
  // With a binding in place, the generation must have succeeded and its voice must be waiting for
  // handoff or active, as well as owned by this profile.
  return g.state == synth::kSucceeded && g.voice &&
         (g.voice->state == synth::kVoicePendingHandoff || g.voice->state == synth::kVoiceActive) &&
         OwnsCandidateReceipt(profile, g);
}

// Returns the existing receipt if there is exactly one and starts a generation only for a fresh
// claim without one. A list that cannot be read counts as doubt and stops here, since a receipt
// might exist.
base::Result<synth::Generation> AcceptAdmittedCandidate(const base::Context& ctx, synth::Engine& engine,
                                                        const std::optional<ClaimedCandidate>& claimed,
                                                        const synth::Request& request) {
  if (!claimed) return conflict("candidate admission is unavailable");
  base::Result<std::vector<synth::Generation>> all = engine.List(ctx);
  if (!all.ok()) return conflict("candidate receipt is unavailable; existing target will not be dispatched again");
  const synth::Generation* receipt = nullptr;
  for (const synth::Generation& g : *all) {
    // A fresh claim whose profile, fingerprint and key hash match an older generation under a
    // different admission id means that the key was used before. Accepting could bind the request
    // to that older generation, so it stops.
    if (claimed->fresh && LabelOf(g.labels, kCandidateProfile) == LabelOf(request.labels, kCandidateProfile) &&
        LabelOf(g.labels, kCandidateFingerprint) == LabelOf(request.labels, kCandidateFingerprint) &&
        LabelOf(g.labels, kCandidateKeyHash) == LabelOf(request.labels, kCandidateKeyHash) &&
        LabelOf(g.labels, kCandidateAdmissionID) != LabelOf(request.labels, kCandidateAdmissionID)) {
      return conflict("this request key belongs to a prior candidate; reservation retained for reconciliation");
    }
    if (!MatchingCandidateReceipt(claimed->profile, g, request)) continue;
    // The loop runs on after the first match in order to notice a second one; picking either would
    // be a guess.
    if (receipt != nullptr) return conflict("multiple candidate receipts require reconciliation");
    receipt = &g;
  }
  if (receipt != nullptr) return *receipt;
  // An older claim without a receipt may already have reached the provider, so it is never sent a
  // second time.
  if (!claimed->fresh) {
    return conflict("candidate receipt expired or changed; existing target will not be dispatched again");
  }
  const voice::Profile& p = claimed->profile;
  voice::CandidateAdmission want{LabelOf(request.labels, kCandidateAdmissionID),
                                 LabelOf(request.labels, kCandidateFingerprint),
                                 LabelOf(request.labels, kCandidateKeyHash)};
  // Last check before dispatch: the profile must still be an unbound draft, and its admission must
  // equal the one in the request's labels.
  if (!voice::IsProviderDraft(request.provider.provider, p) || !p.candidate_admission ||
      !(*p.candidate_admission == want)) {
    return conflict("fresh candidate target is unavailable");
  }
  return engine.Accept(ctx, request);
}

// Gives the draft back only if the generation failed, says that the provider did no work, and has
// no voice. An empty error means released; otherwise the reservation stays.
base::Error ReleaseNoWorkCandidate(const base::Context& ctx, CandidateRegistry& registry, const synth::Generation& g) {
  std::string profile_id = LabelOf(g.labels, kCandidateProfile);
  bool qualifies = g.state == synth::kFailed && g.error && g.error->no_provider_work && !g.voice && !profile_id.empty();
  if (!qualifies) return conflict("candidate execution remains unresolved; reservation retained");
  base::Result<std::string> input = jsonx::Marshal(ReleaseInput{AdmissionOf(g)});
  if (!input.ok()) return input.error();
  if (!registry.VoiceReleaseCandidate(ctx, profile_id, *input).ok()) {
    return conflict("candidate reservation could not be released");
  }
  return {};
}

// Works in a strict order: look up, check that deletion is possible, reserve the cleanup, delete
// remotely, record the result. Refusals before the reservation leave the registry unchanged, apart
// from the no-voice case, which may release the draft.
base::Result<synth::Generation> DeleteVoiceCandidate(const base::Context& ctx, synth::Engine& engine,
                                                     CandidateRegistry& registry, const synth::Hosted& hosted,
                                                     const std::string& generation_id) {
  base::Result<synth::Generation> g = engine.Get(ctx, generation_id);
  if (!g.ok()) return Keep(404, "NOT_FOUND", "voice candidate not found");
  if (!g->voice) {
    // A non-empty error means that the release did not happen. On success the generation is
    // returned unchanged, as there is no remote voice to delete.
    if (ReleaseNoWorkCandidate(ctx, registry, *g)) {
      return Keep(409, "VOICE_RECONCILIATION_REQUIRED",
                  "candidate has no confirmed no-work receipt; reservation retained");
    }
    return g;
  }
  if (g->voice->state == synth::kVoiceActive) {
    return Keep(409, "VOICE_ALREADY_ACCEPTED", "delete the accepted provider voice through its profile");
  }
  // Obtained before the reservation, so a missing management profile does not leave the registry
  // marked as deleting.
  std::unique_ptr<synth::GeminiTTS> manager = hosted.VoiceManager(g->voice->voice);
  if (!manager) {
    return Keep(422, "VOICE_MANAGEMENT_UNAVAILABLE", "no reviewed live-certified management profile is installed");
  }
  voice::CandidateBinding cleanup;
  cleanup.binding.voice = g->voice->voice;
  cleanup.binding.state = voice::kStateDeleting;
  cleanup.binding.origin = CandidateOrigin(g->labels);
  cleanup.admission = AdmissionOf(*g);
  base::Result<std::string> binding = jsonx::Marshal(cleanup);
  if (!binding.ok()) return Keep(500, "VOICE_ENCODE_FAILED", "could not reserve cleanup");
  std::string profile_id = LabelOf(g->labels, kCandidateProfile);
  // The reservation comes before the remote call because a deletion cannot be undone; a voice with
  // another owner is stopped here.
  if (!registry.VoiceReserveProviderCleanup(ctx, profile_id, *binding).ok()) {
    return Keep(409, "VOICE_OWNERSHIP_UNRESOLVED", "candidate has another owner; remote deletion was not called");
  }
  base::Result<synth::Generation> deleted = engine.DeleteVoice(ctx, generation_id, manager.get());
  // The registry's final step is recorded even when the client has gone.
  base::Context keep = base::WithoutCancel(ctx);
  // Moves the registry from deleting to the given state and returns an empty error on success.
  auto settle = [&](const char* next) {
    base::Result<std::string> request = TransitionRequest(g->voice->voice, voice::kStateDeleting, next);
    if (!request.ok()) return request.error();
    base::Result<std::string> out = registry.VoiceTransitionProvider(keep, profile_id, *request);
    return out.ok() ? base::Error() : out.error();
  };
  // A successful call is not enough: the returned voice must itself be in the deleted state.
  if (!deleted.ok() || !deleted->voice || deleted->voice->state != synth::kVoiceDeleted) {
    (void)settle(voice::kStateCleanupPending);
    return Keep(409, "VOICE_RECONCILIATION_REQUIRED", "candidate deletion remains unresolved and will not be retried");
  }
  // The remote voice is gone by now, so a failure here concerns only the registry, and the answer
  // says so.
  if (settle(voice::kStateDeleted)) {
    return Keep(409, "VOICE_RECONCILIATION_REQUIRED",
                "remote deletion succeeded; registry cleanup needs reconciliation");
  }
  return deleted;
}

// Without a registry ownership cannot be checked, so the request is answered as unavailable before
// the engine is asked.
void ServeDeleteVoice(synth::Engine& engine, CandidateRegistry* registry, const synth::Hosted& hosted,
                      server::ResponseWriter& w, server::Request& r, const std::string& generation_id) {
  if (registry == nullptr) {
    SynthUnavailable(w);
    return;
  }
  base::Result<synth::Generation> g = DeleteVoiceCandidate(r.ctx, engine, *registry, hosted, generation_id);
  if (!g.ok()) {
    WriteKeepError(w, g.error(), "INTERNAL_ERROR");
    return;
  }
  WriteGeneration(w, *g);
}

}  // namespace zarnud::synthd
