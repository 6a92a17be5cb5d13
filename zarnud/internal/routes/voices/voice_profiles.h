// The voice-profile endpoints: creating, reading, updating and deleting the
// profiles of the tool's registry (each through one `zarnu-tools voice`
// command, whose JSON is answered unchanged) and the profiles' samples,
// whose count is pushed back into the registry after each change. The
// daemon's voice routes stand in front of these handlers. Stateless; safe
// from any thread.
//
//   mux.Handle("/api/voices", VoiceProfileHandlerWithAvailability(runner, nullptr));
//   mux.Handle("/api/voices/", VoiceProfileDetailHandler(runner, home + "/.zarnu/voices"));
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROFILES_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROFILES_H_

#include <functional>
#include <map>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The speech providers usable right now, by id (the form of
// CheckTTSProviderAvailability).
using ProviderAvailability = std::function<std::map<std::string, bool>()>;

// "/api/voices": POST creates a profile (createVoiceProfile); GET answers
// `voice list`, keeping, when availability is given, only the profiles
// without a provider or with an available one; any other method 405
// "use GET or POST".
Endpoint VoiceProfileHandlerWithAvailability(query::Runner* runner, ProviderAvailability availability);

// POST /api/voices: the body (one JSON object, at most 32 MiB) needs a
// "name"; a "provider" and "providerVoiceId" given together are checked
// with ValidateProviderVoiceID (400 "INVALID_VOICE_ID"); then `voice
// create` gets the body on its input and the answer is 201 with its output.
void createVoiceProfile(server::ResponseWriter& w, server::Request& r, query::Runner* runner);

// "/api/voices/": <id> (GET, PUT, DELETE), <id>/samples (POST) and
// <id>/samples/<sample id> (GET, DELETE); anything else 404 "unknown
// route". voices is the folder that holds "samples". An id holding a NUL
// byte names no profile or sample (404) before any command runs.
Endpoint VoiceProfileDetailHandler(query::Runner* runner, std::string voices);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROFILES_H_
