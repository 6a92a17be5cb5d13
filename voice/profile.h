// The records of the voice profile registry: one voice profile and the
// nested records that tie it to a voice at a hosted speech provider (the
// provider binding, the candidate admission of a hosted voice candidate, the
// pending stock selection and its audition proof), with the pure validity
// tests of the nested records. The JSON form is the one of "profiles.json":
// members in declaration order, the "when set" members left out when empty,
// every other member and every member of a nested record always written.
// Plain values; safe to copy and to share between threads while none writes.
//
//   voice::Profile p;
//   p.name = "Warm Alto";
//   p.provider = "gemini-tts";
//   bool ok = voice::ValidAdmission(admission);
#ifndef VOICE_PROFILE_H_
#define VOICE_PROFILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synth/record.h"
#include "tolqprotocol/jsonx/fields.h"

namespace voice {

// Binding states.
inline constexpr const char* kStateActive = "active";
inline constexpr const char* kStateDeleting = "deleting";
inline constexpr const char* kStateDeleted = "deleted";
inline constexpr const char* kStateCleanupPending = "cleanup_pending";

// Origins of a bound voice.
inline constexpr const char* kOriginDesigned = "designed";
inline constexpr const char* kOriginCloned = "cloned";
inline constexpr const char* kOriginStock = "stock";

// The one stock selection mode.
inline constexpr const char* kStockMode = "stock";

// The provider-side voice bound to a profile.
struct ProviderBinding {
  synth::ProviderVoiceRef voice;  // "voice"
  std::string state;              // "state": a binding state
  synth::Instant accepted_at;     // "acceptedAt": zero until accepted
  std::string origin;             // "origin": "designed", "cloned" or "stock"
  bool operator==(const ProviderBinding&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The claim of a draft by one hosted voice candidate.
struct CandidateAdmission {
  std::string id;           // "id": "claim_" and 32 hexadecimal digits
  std::string fingerprint;  // "fingerprint": "sha256:" and 64 hexadecimal digits
  std::string key_hash;     // "keyHash": the same form
  bool operator==(const CandidateAdmission&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The request to give a profile one of a provider's prebuilt voices.
struct StockSelectionIntent {
  std::string mode;                    // "mode": "stock"
  synth::ProviderVoiceRef voice;       // "voice"
  synth::ProviderRef speech_provider;  // "speechProvider": who auditions it
  std::string request_digest;          // "requestDigest"
  std::string key_hash;                // "keyHash"
  bool operator==(const StockSelectionIntent&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// An intent that has reserved a draft, with the claim id issued for it; the
// intent's members stand inline in the JSON form.
struct PendingStockSelection {
  StockSelectionIntent intent;
  std::string admission_id;  // "admissionId"
  bool operator==(const PendingStockSelection&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Proof that a pending stock selection was auditioned.
struct StockAuditionProof {
  PendingStockSelection selection;  // "selection"
  std::string generation_id;        // "generationId"
  std::string artifact_id;          // "artifactId"
  std::string artifact_sha256;      // "artifactSha256": 64 hexadecimal digits, no prefix
  bool operator==(const StockAuditionProof&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// One voice profile, its members in the file's order.
struct Profile {
  std::optional<PendingStockSelection> pending_stock_selection;  // "pendingStockSelection", when set
  std::optional<StockAuditionProof> stock_audition_proof;        // "stockAuditionProof", when set
  std::optional<CandidateAdmission> candidate_admission;         // "candidateAdmission", when set
  std::optional<ProviderBinding> provider_binding;               // "providerBinding", when set
  std::string id;                                                // "id": "voice_profile_" and a ULID
  std::string name;                                              // "name"
  std::string description;                                       // "description", when set
  std::string language;                                          // "language"
  std::string gender;                                            // "gender", when set
  std::string age_range;                                         // "ageRange", when set
  std::string tone;                                              // "tone", when set
  std::string accent;                                            // "accent", when set
  std::vector<std::string> personality_tags;                     // "personalityTags", when set
  std::vector<std::string> emotional_range;                      // "emotionalRange", when set
  std::string voice_quality;                                     // "voiceQuality", when set
  std::string preview_url;                                       // "previewUrl", when set
  std::vector<std::string> recommended_for;                      // "recommendedFor", when set
  int64_t sample_count = 0;                                      // "sampleCount"
  std::string provider;                                          // "provider", when set: a catalogue id
  std::string provider_voice_id;                                 // "providerVoiceId", when set
  bool seed = false;                                             // "seed": from the hosted catalogue
  std::string created_at;                                        // "createdAt": RFC 3339, local offset
  std::string updated_at;                                        // "updatedAt": the same form
  std::string drubo_id;                                          // "druboId", when set
  std::string provider_type;                                     // "providerType", when set
  std::vector<std::string> tone_tags;                            // "toneTags", when set
  std::string sample_audio_url;                                  // "sampleAudioUrl", when set
  std::string sample_transcript;                                 // "sampleTranscript", when set
  std::string model_card_json;                                   // "modelCard", when set: one JSON text
  std::string setup_notes;                                       // "setupNotes", when set
  std::string quality_tier;                                      // "qualityTier", when set
  std::vector<std::string> known_limitations;                    // "knownLimitations", when set
  std::string source_key;                                        // "sourceKey", when set
  bool supports_ssml = false;                                    // "supportsSsml"
  std::vector<std::string> output_formats;                       // "outputFormats", when set
  int64_t max_input_chars = 0;                                   // "maxInputChars": 0 = not stated
  std::string drubo_browse_url;                                  // "druboBrowseUrl", when set
  std::string steering_kind;                                     // "steeringKind", when set
  std::string reference_audio_b64;                               // "referenceAudioB64", when set
  std::string reference_text;                                    // "referenceText", when set

  // Whether it holds a provider binding, a candidate admission, a pending
  // stock selection or an audition proof.
  bool Protected() const;

  bool operator==(const Profile&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Whether text is "sha256:" and exactly 64 hexadecimal digits of either case.
bool ValidHash(std::string_view text);

// Whether the fingerprint and the key hash are hash texts.
bool ValidHashes(const CandidateAdmission& admission);
// ValidHashes, and an id of "claim_" and exactly 32 hexadecimal digits of
// either case.
bool ValidAdmission(const CandidateAdmission& admission);
// Mode "stock"; a stock voice with a well-formed id that begins neither with
// "voice_" nor with "voicekey_", no expiry and provider, profile, revision
// and scope set; a speech provider of the voice's provider with model and
// profile; a request digest and key hash of the hash form.
bool ValidIntent(const StockSelectionIntent& intent);
// ValidIntent, and the admission made of the admission id, the request
// digest and the key hash is valid.
bool ValidSelection(const PendingStockSelection& selection);

}  // namespace voice

#endif  // VOICE_PROFILE_H_
