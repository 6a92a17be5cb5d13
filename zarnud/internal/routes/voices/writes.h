// The daemon's own voice-profile writes: keeping a finished spoken line as
// a profile's reference take (which turns a design into a clone), and
// deleting a profile's custom hosted voice at the provider while the
// registry records each deletion state. Refusals are KeepErrors, which a
// handler answers with exactly their status, code and message. Safe from
// any thread as far as the registry and engine are.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_WRITES_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_WRITES_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "synth/engine.h"
#include "synth/hosted.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/candidates.h"
#include "zarnud/internal/synthd/registry.h"

namespace zarnud::voicesd {

using synthd::FindKeepError;
using synthd::Keep;
using synthd::KeepError;
using synthd::WriteKeepError;

// Stores the audio and text of a succeeded local speech generation as the
// profile's reference recording; the tool's output.
base::Result<std::string> KeepTake(const base::Context& ctx, synthd::VoiceRegistry& registry, synth::Engine& engine,
                                   const synth::Hosted* hosted, const std::string& profile_id,
                                   const std::string& generation_id);

// Deletes the profile's active custom voice through deleter, recording
// "deleting", then "deleted" or "cleanup_pending"; the last transition's
// output. The transitions outlive a client that goes away.
base::Result<std::string> DeleteProviderVoice(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                              const std::string& profile_id, synth::VoiceDeleter& deleter);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_WRITES_H_
