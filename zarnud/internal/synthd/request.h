// The body of a generation request, as a client posts it to
// "/api/synth/generations" (and as the takes and table reads build it):
// one JSON object whose keys are matched without regard to letter case,
// unknown keys ignored, a member of the wrong type refusing the whole body.
// Which keys a kind reads is the task builders' business (builders.h).
// Plain values; safe to share between threads while none writes.
#ifndef ZARNUD_INTERNAL_SYNTHD_REQUEST_H_
#define ZARNUD_INTERNAL_SYNTHD_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "synth/record.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::synthd {

// One LoRA of an image request ("id", "scale").
struct ImageLoRA {
  std::string id;
  double scale = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// One line of a dialogue request. Written back (for the dialogue's key)
// with "clone_model", "voiceProfileId", "lang" and "direction" left out
// when empty.
struct DialogueRow {
  std::string role;
  std::string text;
  std::string instruct;
  std::string voice;
  std::string ref_audio_b64;
  std::string ref_text;
  std::string clone_model;
  std::string voice_profile_id;
  std::string lang;
  std::string direction;
  static const jsonx::RecordDesc& JsonFields();
};

// A cost ceiling ("amount", "unit").
struct GenerationCeiling {
  double amount = 0;
  std::string unit;
  static const jsonx::RecordDesc& JsonFields();
};

// The cost a request consents to ("unpriced_consent", "ceiling").
struct GenerationCost {
  bool unpriced_consent = false;
  std::optional<GenerationCeiling> ceiling;
  static const jsonx::RecordDesc& JsonFields();
};

// The request body; every key optional. JSON keys are the names below
// unless noted.
struct GenerationRequest {
  std::string kind;  // "image" (also empty), "speech", "dialogue", "sfx", "music", "voice.design", "voice.clone"
  std::string prompt;
  std::string model;
  int64_t steps = 0;
  std::optional<int64_t> seed;
  int64_t width = 0;
  int64_t height = 0;
  double guidance = 0;
  std::vector<ImageLoRA> loras;
  double duration_seconds = 0;
  std::string caption;
  std::string lyrics;
  std::optional<bool> instrumental;
  int64_t duration = 0;
  std::string text;
  std::string instruct;
  std::string voice;
  std::string ref_audio_b64;
  std::string ref_text;
  std::string clone_model;
  std::string direction;
  std::string lang;
  double temperature = 0;
  double top_p = 0;
  double repetition_penalty = 0;
  int64_t top_k = 0;
  double speed = 0;
  std::string voice_profile_id;  // "voiceProfileId"
  std::vector<DialogueRow> lines;
  double pause_seconds = 0;
  std::string project;
  std::string event_id;  // "eventId"
  std::string idempotency_key;
  std::optional<GenerationCost> cost;
  std::optional<synth::ProviderRef> provider;  // "Provider", "Model", "Profile"
  std::string description;
  std::string input_generation_id;
  std::string source_artifact_id;
  std::string consent_artifact_id;
  std::string source_sha256;
  std::string consent_sha256;
  std::optional<synth::VoiceConsent> consent;
  static const jsonx::RecordDesc& JsonFields();
};

// The largest body read: a reference clip of 32 MiB fits in base64.
inline constexpr size_t kMaxGenerationBody = 64 << 20;

// Decodes one JSON value (null and {} are requests of the empty kind).
base::Result<GenerationRequest> ParseGenerationRequest(std::string_view body);

// Reads at most kMaxGenerationBody bytes of the request's body and decodes
// it; any failure is an error (the caller answers "invalid JSON body").
base::Result<GenerationRequest> DecodeGenerationRequest(const server::Request& r);

// The JSON text of the rows as a client sent them, for the dialogue key.
base::Result<std::string> RowsJSON(const std::vector<DialogueRow>& rows);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_REQUEST_H_
