/*
 * Turns a generation request into one the engine has admitted, and answers the POST that carried
 * it. AcceptGeneration builds the task, validates it, settles cost and labels and then asks for
 * admission, returning at the first step that fails, so the engine is not asked to admit a task
 * its adapter refuses. Voice design and clone requests are first reserved in the candidate
 * registry. The handler adds decoding in front and the choice of answer behind.
 */
#include "zarnud/internal/synthd/accept.h"

#include "base/format.h"
#include "synth/adapters.h"
#include "synth/error.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/authorized.h"
#include "zarnud/internal/synthd/builders.h"
#include "zarnud/internal/synthd/candidates.h"
#include "zarnud/internal/synthd/services.h"

namespace zarnud::synthd {

namespace {

base::Error refuse(const char* step, const char* reason, std::string message, std::string cause = "") {
  Rejection r;
  r.step = step;
  r.reason = reason;
  r.message = std::move(message);
  r.cause = std::move(cause);
  return Reject(std::move(r));
}

}  // namespace

base::Error ValidateTask(const std::shared_ptr<const synth::Hosted>& hosted, const synth::Task& task,
                         const synth::ProviderRef& provider) {
  synth::Services services = SynthServices();
  // services is a local object, so the replacement holds for this one check.
  if (hosted) services.hosted = hosted;
  synth::Generation probe;
  probe.task = task;
  probe.provider = provider;
  std::unique_ptr<synth::Adapter> adapter = synth::AdapterFor(services, probe);
  if (adapter == nullptr) {
    return refuse("validate", "INVALID_INPUT", "selected task has no available reviewed adapter", "unconfigured");
  }
  base::Error err = adapter->Validate(task);
  if (!err) return {};
  if (const synth::Error* e = synth::Find(err); e != nullptr && e->category == synth::kInvalidInput) {
    // A detail with a sentence of its own gets that sentence, as "steps" does; one that is not in
    // the table, say "prompt", becomes "invalid prompt".
    std::string message = RefusalReason(e);
    if (message.empty()) message = base::Sprintf("invalid %s", e->detail);
    return refuse("validate", "INVALID_INPUT", message);
  }
  return refuse("validate", "SYNTH_REJECTED", err.message());
}

base::Result<synth::Generation> AcceptGeneration(const base::Context& ctx, synth::Engine& engine,
                                                 VoiceResolver& resolver, const GenerationRequest& req) {
  const TaskBuilder* builder = TaskBuilderFor(req.kind);
  if (builder == nullptr) {
    return refuse("build_task", "INVALID_INPUT", "kind must be image, speech, dialogue, sfx, or music");
  }
  base::Result<BuiltTask> built = (*builder)(ctx, resolver, req);
  if (!built.ok()) return built.error();
  // The client's key wins over the one the builder set, and it does so before the key is copied
  // into the request.
  if (!req.idempotency_key.empty()) built->key = req.idempotency_key;
  if (base::Error err = ValidateTask(built->hosted, built->task, built->provider)) return err;
  base::Result<synth::CostPolicy> cost = RequestCost(built->provider, req);
  if (!cost.ok()) return cost.error();
  base::Result<std::map<std::string, std::string>> labels = CandidateLabels(ctx, engine, resolver, req);
  if (!labels.ok()) return labels.error();
  synth::Request request;
  request.labels = std::move(*labels);
  // HostedVoiceSpeech takes a generation, so a bare one carries the task. The check must come
  // before the task is moved into the request. AuthorizedSpeechAdapter later finds the profile to
  // consult through this label.
  synth::Generation probe;
  probe.task = built->task;
  if (HostedVoiceSpeech(probe)) request.labels["hosted_voice_profile"] = req.voice_profile_id;
  request.task = std::move(built->task);
  request.provider = built->provider;
  request.cost = *cost;
  request.idempotency_key = built->key;
  if (req.kind == "voice.design" || req.kind == "voice.clone") {
    auto* registry = dynamic_cast<CandidateRegistry*>(&resolver);
    if (registry == nullptr) return refuse("accept", "SYNTH_REJECTED", "candidate registry unavailable");
    base::Result<ClaimedCandidate> claimed = ReserveCandidateRequest(ctx, *registry, request);
    if (!claimed.ok()) return claimed.error();
    base::Result<synth::Generation> g = AcceptAdmittedCandidate(ctx, engine, *claimed, request);
    // A Rejection passes through with its own reason and status. Any other error is wrapped here,
    // since WriteGenerationError would answer it as a 500 instead of the 400 of SYNTH_REJECTED.
    if (!g.ok() && FindRejection(g.error()) == nullptr) return refuse("accept", "SYNTH_REJECTED", g.error().message());
    return g;
  }
  base::Result<synth::Generation> g = engine.Accept(ctx, request);
  if (!g.ok()) return refuse("accept", "SYNTH_REJECTED", g.error().message());
  return g;
}

void AcceptSynthGeneration(synth::Engine& engine, VoiceResolver& resolver, server::ResponseWriter& w,
                           server::Request& r) {
  base::Result<GenerationRequest> req = DecodeGenerationRequest(r);
  if (!req.ok()) {
    WriteGenerationError(w, refuse("decode", "INVALID_INPUT", "invalid JSON body"));
    return;
  }
  base::Result<synth::Generation> g = AcceptGeneration(r.ctx, engine, resolver, *req);
  if (!g.ok()) {
    // The kind is known only once the body is decoded, so the decode refusal above goes out
    // without a feature.
    WriteGenerationError(w, ForFeature(req->kind, g.error()));
    return;
  }
  WriteGeneration(w, *g);
}

}  // namespace zarnud::synthd
