// The hosted voice-provider choices a client may offer (speech, voice
// design, voice clone per catalogue model), each ready when a certified
// hosted profile serves it, with the consent text and recording rules of
// voice cloning. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_PROVIDERS_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_PROVIDERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/hosted.h"
#include "tolqprotocol/jsonx/fields.h"

namespace zarnud::voicesd {

// The hosted provider's public page on voice replication; a build setting.
#ifndef ZARNU_VOICE_CLONE_DOCS_URL
#define ZARNU_VOICE_CLONE_DOCS_URL "https://ai.google.dev/gemini-api/docs/speech-generation"
#endif

// What a voice-clone recording must be; fixed values.
struct VoiceCloneRequirements {
  std::string consent_statement;     // "consentStatement"
  std::string source_instructions;   // "sourceInstructions"
  std::string consent_instructions;  // "consentInstructions"
  std::string consent_locale;        // "consentLocale"
  std::string documentation_url;     // "documentationUrl"
  int64_t source_min_seconds = 0;    // "sourceMinSeconds"
  int64_t source_max_seconds = 0;    // "sourceMaxSeconds"
  std::string mime_type;             // "mimeType"
  int64_t sample_rate = 0;           // "sampleRate"
  int64_t channels = 0;              // "channels"
  int64_t bits_per_sample = 0;       // "bitsPerSample"
  static const jsonx::RecordDesc& JsonFields();
};

// The recording rules of the hosted provider's voice cloning.
VoiceCloneRequirements CloneRequirements();

// One choice; "cloneRequirements", "profile" and "reason" left out when empty.
struct VoiceProviderChoice {
  std::optional<VoiceCloneRequirements> clone_requirements;
  std::string provider;
  std::string title;
  std::string model;
  std::string model_title;  // "modelTitle"
  std::string operation;    // "speech", "voice.design", "voice.clone"
  std::string profile;
  bool ready = false;
  std::string reason;
  static const jsonx::RecordDesc& JsonFields();
};

// Every cloud voice provider's models and operations from the catalogue:
// one ready choice per certified profile that serves it, else one unready.
std::vector<VoiceProviderChoice> VoiceProviderChoices(const synth::Hosted* hosted);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_PROVIDERS_H_
