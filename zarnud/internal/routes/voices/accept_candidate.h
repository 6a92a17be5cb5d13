// Accepting a finished hosted voice candidate into its draft profile as
// the profile's active provider binding; a repeated acceptance of the
// candidate the profile already owns only acknowledges the hand-off again.
// Refusals are KeepErrors. Safe from any thread as far as the registry and
// engine are.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_ACCEPT_CANDIDATE_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_ACCEPT_CANDIDATE_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::voicesd {

// The profile JSON the registry printed after the acceptance.
base::Result<std::string> AcceptVoiceCandidate(const base::Context& ctx, synth::Engine& engine,
                                               synthd::CandidateRegistry& registry, const std::string& profile_id,
                                               const std::string& generation_id);

// POST /api/voices/<id>/accept-candidate with {"generationId"} (4096 bytes
// at most); engine and registry may be null (503).
void ServeAcceptCandidate(synth::Engine* engine, synthd::CandidateRegistry* registry, const std::string& profile_id,
                          server::ResponseWriter& w, server::Request& r);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_ACCEPT_CANDIDATE_H_
