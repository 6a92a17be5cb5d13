/*
 * Refuses a request whose voice must first be locked, by asking the lister about that one id.
 */
#include "zarnud/internal/routes/voices/cast_voices.h"

#include "base/format.h"
#include "zarnud/internal/api/log.h"

namespace zarnud::api {

bool refuseUnlockedVoice(server::ResponseWriter& w, const server::Request& r, const CastVoices& lister,
                         UnlockedVoice voice) {
  // True means the response is already written and the caller must stop; a missing lister or
  // unknown id lets the request go on.
  if (!lister) return false;
  base::Result<std::map<std::string, CastVoice>> voices = lister(r.ctx, {voice.VoiceProfileID});
  if (!voices.ok()) {
    logLine(base::Sprintf("voice lock: describe %s: %v", voice.VoiceProfileID, voices.error()));
    return false;
  }
  auto it = voices->find(voice.VoiceProfileID);
  if (it == voices->end() || !it->second.NeedsLock) return false;
  voice.VoiceName = it->second.Name;
  WriteVoiceNotLocked(w, {voice});
  return true;
}

}  // namespace zarnud::api
