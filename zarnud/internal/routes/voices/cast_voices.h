// How voice profiles read for casting: the shape of the cast-voice lister
// that the casting and narrator endpoints are given, and the voice-lock
// refusal that asks it whether a designed voice must first be locked to a
// kept take. Stateless; safe from any thread (the lister must be too).
//
//   if (refuseUnlockedVoice(w, r, lister, {.VoiceProfileID = id, .Narrator = true})) return;
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/api/voice_lock.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One voice profile as casting sees it.
struct CastVoice {
  std::string Name;
  std::string Kind;  // "design", "preset", "clone", ...
  std::string Language;
  bool Voiceable = false;  // some engine of the daemon can voice it
  bool NeedsLock = false;  // a designed local voice not yet locked to a kept take
  bool operator==(const CastVoice&) const = default;
};

// The cast-voice lister: the profiles of the ids it knows (unknown ids are
// absent), or an error when the profiles cannot be read at all.
using CastVoices = std::function<base::Result<std::map<std::string, CastVoice>>(
    const base::Context& ctx, const std::vector<std::string>& profile_ids)>;

// Asks lister for voice.VoiceProfileID alone. When its entry needs a lock,
// answers 422 "VOICE_NOT_LOCKED" with voice (its name filled in) and
// returns true. A lister that fails is logged ("voice lock: describe %s:
// %v") and refuses nothing.
bool refuseUnlockedVoice(server::ResponseWriter& w, const server::Request& r, const CastVoices& lister,
                         UnlockedVoice voice);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_H_
