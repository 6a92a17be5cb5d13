/*
 * Builds the 422 answer about voices that block a read, naming them in a sentence and listing them
 * as JSON, both from the same vector.
 */
#include "zarnud/internal/api/voice_lock.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

const jsonx::RecordDesc& UnlockedVoice::JsonFields() {
  // Built on first use and never deleted, so the returned reference stays valid even while other
  // statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("voiceProfileId", &UnlockedVoice::VoiceProfileID),
      jsonx::Field("voiceName", &UnlockedVoice::VoiceName, jsonx::kOmitZero),
      jsonx::Field("characterIds", &UnlockedVoice::CharacterIDs, jsonx::kOmitZero),
      jsonx::Field("narrator", &UnlockedVoice::Narrator, jsonx::kOmitZero),
  });
  return *d;
}

std::string VoiceNotLockedMessage(const std::vector<UnlockedVoice>& voices) {
  std::string names;
  for (const UnlockedVoice& v : voices) {
    if (!names.empty()) names += ", ";
    names += base::Sprintf("%q", v.VoiceName.empty() ? v.VoiceProfileID : v.VoiceName);
  }
  return "designed voice " + names + " is not locked to a take; keep a take of it first";
}

void WriteVoiceNotLocked(server::ResponseWriter& w, const std::vector<UnlockedVoice>& voices) {
  base::Result<std::string> list = jsonx::Marshal(voices);
  std::map<std::string, jsonx::RawValue> details;
  // The list is JSON text already, so it goes in as a raw value; if marshalling fails, the answer
  // still goes out with an empty list.
  details["voices"] = jsonx::RawValue{list.ok() ? *list : "[]"};
  server::WriteErrorWithDetails(w, 422, "VOICE_NOT_LOCKED", VoiceNotLockedMessage(voices), details);
}

}  // namespace zarnud::api
