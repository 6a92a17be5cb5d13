// What a voice-profile reference and a provider's voice id mean to the
// daemon: the form check of a provider voice id, and the resolution of a
// reference (a profile id or a hosted voice-gateway id) to a profile of the
// tool's registry. Stateless; safe from any thread.
//
//   base::Result<ResolvedVoice> v = resolveVoiceProfile(ctx, runner, "vp_01...");
//   if (base::Error err = ValidateProviderVoiceID("Azure", "en-US-AriaNeural")) { ... }
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_IDS_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_IDS_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::api {

// Checks voice_id against the form of the provider, whose id is first made
// canonical through the provider catalogue ("azure-speech" and "Azure" are
// azure): azure and azure_tts ids like en-US-AriaNeural, polly capitalised
// names (Latin-1 letters allowed), kittentts one of its eight voices. An
// empty id, and a provider with no form, always pass. The error names the
// expected form and quotes the id.
base::Error ValidateProviderVoiceID(const std::string& provider, const std::string& voice_id);

// A profile found for a reference; name is "" when the reference was taken
// as it stands.
struct ResolvedVoice {
  std::string id;
  std::string name;
  bool operator==(const ResolvedVoice&) const = default;
};

// Resolves reference over `zarnu-tools voice list`: the profile whose "id"
// it is, else the last profile whose "druboId" it is. When the list cannot
// be read, is no array of profiles or is empty, the reference comes back
// unchanged with no name. When profiles exist and none matches, the error
// "voiceProfileId %q matches no voice profile; ...".
base::Result<ResolvedVoice> resolveVoiceProfile(const base::Context& ctx, query::Runner* runner,
                                                const std::string& reference);

// Whether a tool failure means the registry has no such profile: its text
// holds "not found".
bool isProfileNotFound(const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_IDS_H_
