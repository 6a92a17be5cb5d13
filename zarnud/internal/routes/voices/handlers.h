// The voice library's HTTP handlers: the voice lists under "/api/synth/"
// ("voices", "voices/builtin", "voice-providers") and, under "/api/voices",
// the library list, guarded profile creation, the write protocol, and the
// daemon's own layer in front of the profile detail handler (provider-voice
// deletion, candidate acceptance, keeping a take, the guarded PUT). Each
// handler keeps the dependencies it was built with; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_HANDLERS_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_HANDLERS_H_

#include <functional>
#include <memory>
#include <string>

#include "synth/engine.h"
#include "synth/hosted.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/voices/builtin_source.h"
#include "zarnud/internal/routes/voices/listing.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/registry.h"

namespace zarnud::voicesd {

// What the voice handlers are built with.
struct VoiceRouteDeps {
  std::shared_ptr<synthd::VoiceRegistry> registry;  // null: no query runner
  std::shared_ptr<synth::Engine> engine;            // null: no synthesis
  std::shared_ptr<const synth::Hosted> hosted;      // the certified hosted wiring
  CapabilitiesFunc capabilities;                    // the local engines' report
  // Whether the scene-read runtime serves now; empty: it does not.
  std::function<bool()> scene_reads_available;
};

// "/api/synth/voices": GET, every voice a speech request can use.
api::Endpoint SynthVoicesHandler(VoiceRouteDeps deps);
// "/api/synth/voices/builtin": GET, the stock voices that may be added.
api::Endpoint BuiltinVoicesHandler(BuiltinVoiceSource source);
// "/api/synth/voice-providers": GET, the hosted voice-provider choices.
api::Endpoint VoiceProvidersHandler(std::shared_ptr<const synth::Hosted> hosted);
// "/api/voices/protocol": GET {"protocol":1}.
api::Endpoint VoiceProtocolHandler();
// "/api/voices": GET lists the library's profiles (create lists them
// without a registry); POST checks the new profile and hands it to create
// (the api package's collection handler, whose methods and refusal the
// endpoint takes as its own); any other method is create's.
api::Endpoint VoiceProfilesHandler(VoiceRouteDeps deps, api::Endpoint create);
// The same over a create that answers every method itself.
api::Endpoint VoiceProfilesHandler(VoiceRouteDeps deps, server::Handler create);
// "/api/voices/": POST ".../delete-provider", ".../accept-candidate" and
// ".../keep" ("POST only" to another method), the guarded PUT of a profile;
// everything else goes to detail (the api package's profile handler).
api::Endpoint VoiceDetailHandler(VoiceRouteDeps deps, server::Handler detail);
// The same with the profile rows of detail's own table (when it has one)
// after the library's: one table for the whole prefix.
api::Endpoint VoiceDetailHandler(VoiceRouteDeps deps, api::Endpoint detail);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_HANDLERS_H_
