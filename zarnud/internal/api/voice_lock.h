// The refusal of a read whose designed voices are not locked to a kept
// take yet: the voices that block it and the answer that names them.
// Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_API_VOICE_LOCK_H_
#define ZARNUD_INTERNAL_API_VOICE_LOCK_H_

#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// A designed voice that blocks a read until it is locked to a take
// ("voiceProfileId", and "voiceName", "characterIds" and "narrator", each
// left out when empty).
struct UnlockedVoice {
  std::string VoiceProfileID;
  std::string VoiceName;
  std::vector<std::string> CharacterIDs;
  bool Narrator = false;
  bool operator==(const UnlockedVoice&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// "designed voice " + each voice's name (its profile id when the name is
// empty) quoted, joined by ", ", + " is not locked to a take; keep a take
// of it first".
std::string VoiceNotLockedMessage(const std::vector<UnlockedVoice>& voices);

// 422 "VOICE_NOT_LOCKED" with that message and the voices in the error
// object's "voices".
void WriteVoiceNotLocked(server::ResponseWriter& w, const std::vector<UnlockedVoice>& voices);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_VOICE_LOCK_H_
