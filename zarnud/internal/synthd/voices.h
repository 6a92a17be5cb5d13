// Voice resolution: a request names its voice by a voice profile (or an
// engine preset id, "preset:<provider>:<voice>") or inline (a description,
// a named speaker, a reference clip), and either form becomes one
// VoiceSelection: the voice of the speech task, the kind of voice, the
// profile's language and the engine route the voice needs. Every refusal
// is a Rejection with step "select_voice". Each profile read runs the
// resolver once; preset ids need none. Safe from any thread as far as the
// resolver is.
#ifndef ZARNUD_INTERNAL_SYNTHD_VOICES_H_
#define ZARNUD_INTERNAL_SYNTHD_VOICES_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "synth/hosted.h"
#include "synth/record.h"
#include "voice/profile.h"

namespace zarnud::synthd {

// Reads one registry profile as the tool prints it ("voice get").
class VoiceResolver {
 public:
  virtual ~VoiceResolver() = default;
  // The raw JSON of the profile, or the tool's failure.
  virtual base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& id) = 0;
};

// The engine routes of voices.
synth::ProviderRef LocalSpeechProvider();   // {local, qwen3-tts, local-qwen3-tts}: the default
synth::ProviderRef KittenSpeechProvider();  // {local, kitten-tts, local-kitten-tts}
synth::ProviderRef PilotSpeechProvider();   // {local, pilot-tts, local-pilot-tts}

// Kinds of voice: a named speaker or stock voice, a voice from a reference
// clip, a voice described in words; empty for an inline voice.
inline constexpr const char* kKindPreset = "preset";
inline constexpr const char* kKindClone = "clone";
inline constexpr const char* kKindDesign = "design";

// Whether a voice of this kind must be locked to a kept take before a
// table read uses it (designs only).
bool NeedsLock(const std::string& kind);

struct VoiceSelection {
  synth::VoiceRef voice;
  std::string kind;
  std::string language;         // the profile's; empty for inline voices and presets
  synth::ProviderRef provider;  // zero: the default local speech route
};

// The hosted wiring the request-side resolution uses: the certified
// profiles, keys from custody.
const synth::Hosted& DefaultHosted();

// Resolves a request's voice; hosted may be null (no bound profile then
// resolves). The inline fields are "instruct", "voice", "ref_audio_b64" and
// "ref_text".
base::Result<VoiceSelection> SelectVoiceForHosted(const base::Context& ctx, VoiceResolver& resolver,
                                                  const synth::Hosted* hosted, const std::string& profile_id,
                                                  const std::string& instruct, const std::string& voice,
                                                  const std::string& ref_audio_b64, const std::string& ref_text);
// The same over DefaultHosted().
base::Result<VoiceSelection> SelectVoice(const base::Context& ctx, VoiceResolver& resolver,
                                         const std::string& profile_id, const std::string& instruct,
                                         const std::string& voice, const std::string& ref_audio_b64,
                                         const std::string& ref_text);

// An inline voice: "invalid ref_audio_b64: %w", "ref_text is required with
// ref_audio_b64".
base::Result<synth::VoiceRef> ParseVoice(const std::string& instruct, const std::string& voice,
                                         const std::string& ref_audio_b64, const std::string& ref_text);

// The profile of a preset id (name, provider and voice id only), or none
// when id is not one.
std::optional<voice::Profile> PresetProfile(const std::string& id);
// "expr_voice_2" -> "Expr Voice 2".
std::string PresetName(const std::string& voice_id);

// The profile behind id: a preset, or the registry's through the resolver
// (UNKNOWN_VOICE_PROFILE, VOICE_RESOLVE_FAILED).
base::Result<voice::Profile> ReadVoiceProfile(const base::Context& ctx, VoiceResolver& resolver, const std::string& id);

// How a profile is voiced (without its language): a bound provider voice,
// a clone, a voicebox or kittentts speaker, or a design; else
// UNSUPPORTED_VOICE_PROFILE or INVALID_VOICE_PROFILE.
base::Result<VoiceSelection> VoiceFromProfileForHosted(const std::string& id, const synth::Hosted* hosted,
                                                       const voice::Profile& profile);
base::Result<VoiceSelection> VoiceFromProfile(const std::string& id, const voice::Profile& profile);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_VOICES_H_
