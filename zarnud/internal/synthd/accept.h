// Accepting a generation request: the request's kind picks a task
// builder, the task is validated against the adapter that would run it,
// the cost policy and labels are settled and the engine admits the request
// under its idempotency key (the client's "idempotency_key" when given).
// Every refusal is a Rejection. Also the POST handler of
// "/api/synth/generations". Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_ACCEPT_H_
#define ZARNUD_INTERNAL_SYNTHD_ACCEPT_H_

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "synth/hosted.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/request.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// The generation the engine admitted for the request: a new one in state
// "queued", or the stored one for a repeated key with the same request.
base::Result<synth::Generation> AcceptGeneration(const base::Context& ctx, synth::Engine& engine,
                                                 VoiceResolver& resolver, const GenerationRequest& req);

// Whether an adapter of SynthServices (with hosted in place of its hosted
// wiring, when given) would run the task: "selected task has no available
// reviewed adapter" (cause "unconfigured"), or the adapter's refusal.
base::Error ValidateTask(const std::shared_ptr<const synth::Hosted>& hosted, const synth::Task& task,
                         const synth::ProviderRef& provider);

// Decodes the body ("invalid JSON body"), accepts it and answers the
// generation's view.
void AcceptSynthGeneration(synth::Engine& engine, VoiceResolver& resolver, server::ResponseWriter& w,
                           server::Request& r);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_ACCEPT_H_
