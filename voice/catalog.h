// The hosted drubo voice catalogue and its mapping onto voice profiles.
// ParseDruboCatalog reads the gateway's JSON document; each usable voice maps
// onto one Profile whose id is derived from the catalogue id, so it is the
// same on every machine and run; voices whose provider the provider
// catalogue does not know are dropped; MergeByDruboID adds new voices to a
// profile list and refreshes a fixed set of descriptive fields of the ones
// already there, keeping every other field (a user's edits survive). Pure
// functions over lists, except that the provider catalogue is loaded once
// per process and the mapping stamps the current time. Safe from several
// threads.
//
//   base::Result<std::vector<voice::DruboVoice>> voices = voice::ParseDruboCatalog(bytes);
//   voice::KeptProfiles kept = voice::KeepCatalogProviders(voice::MapDruboCatalog(*voices));
//   voice::Merge merged = voice::MergeByDruboID(stored, kept.profiles);
#ifndef VOICE_CATALOG_H_
#define VOICE_CATALOG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "providercatalog/catalog.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/reader.h"
#include "voice/profile.h"

namespace voice {

// A text that reads any JSON value: null is empty, a string its content, a
// number its plain decimal text (an integral value as an integer, -0 as 0,
// any other in the shortest form without an exponent), and true, false, an
// object or a list their raw JSON text. Always written as a JSON string.
struct FlexString {
  std::string text;

  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view json, const jsonx::DecodeOptions& options);
  bool operator==(const FlexString&) const = default;
};

// The technical description of a voice's model; written back out as compact
// JSON in this order, the optional texts and lists left out when empty.
struct DruboModelCard {
  std::string provider_type;                   // "providerType"
  std::string provider_name;                   // "providerName"
  std::string provider_url;                    // "providerUrl"
  std::string model_family;                    // "modelFamily"
  std::string model_name;                      // "modelName", optional
  std::string model_id;                        // "modelId", optional
  std::string model_size;                      // "modelSize", optional
  std::string architecture;                    // "architecture"
  int64_t sample_rate = 0;                     // "sampleRate"
  int64_t channels = 0;                        // "channels"
  int64_t bit_depth = 0;                       // "bitDepth"
  int64_t max_input_length = 0;                // "maxInputLength"
  FlexString latency_ms;                       // "latencyMs"
  bool ssml_support = false;                   // "ssmlSupport"
  bool voice_cloning = false;                  // "voiceCloning"
  bool multilingual = false;                   // "multilingual"
  bool emotion_control = false;                // "emotionControl"
  bool streaming_support = false;              // "streamingSupport"
  bool word_timestamps = false;                // "wordTimestamps"
  std::string hardware_requirements;           // "hardwareRequirements", optional
  std::string runtime_framework;               // "runtimeFramework", optional
  std::string disk_size;                       // "diskSize", optional
  std::string memory_required;                 // "memoryRequired", optional
  std::string quantization;                    // "quantization", optional
  std::string realtime_factor;                 // "realtimeFactor", optional
  std::string api_endpoint;                    // "apiEndpoint", optional
  std::string license;                         // "license"
  std::string license_url;                     // "licenseUrl", optional
  bool commercial_use = false;                 // "commercialUse"
  bool attribution_required = false;           // "attributionRequired"
  std::string data_retention;                  // "dataRetention", optional
  std::vector<std::string> known_limitations;  // "knownLimitations", optional
  std::string notes;                           // "notes", optional
  std::string release_date;                    // "releaseDate", optional
  static const jsonx::RecordDesc& JsonFields();
};

struct DruboMetadata {
  std::vector<std::string> tone_tags;      // "toneTags"
  std::string gender_presentation;         // "genderPresentation"
  std::string age_presentation;            // "agePresentation"
  std::string short_label;                 // "shortLabel"
  std::vector<std::string> use_cases;      // "useCases"
  std::vector<std::string> audience_tags;  // "audienceTags"
  std::string search_description;          // "searchDescription"
  std::string metadata_quality;            // "metadataQuality"
  std::vector<std::string> machine_tags;   // "machineTags"
  static const jsonx::RecordDesc& JsonFields();
};

struct DruboSample {
  std::string id;          // "id"
  std::string script_key;  // "scriptKey"
  std::string audio_url;   // "audioUrl"
  std::string transcript;  // "transcript"
  std::string label;       // "label"
  static const jsonx::RecordDesc& JsonFields();
};

struct DruboVariant {
  std::string id;                           // "id"
  std::string source_key;                   // "sourceKey"
  bool runnable = false;                    // "runnable"
  std::vector<std::string> output_formats;  // "outputFormats"
  int64_t max_input_chars = 0;              // "maxInputChars"
  bool preview_only = false;                // "previewOnly"
  std::string source_type;                  // "sourceType"
  bool supports_ssml = false;               // "supportsSsml"
  static const jsonx::RecordDesc& JsonFields();
};

struct DruboSteering {
  std::string kind;  // "kind"
  static const jsonx::RecordDesc& JsonFields();
};

// One voice of the catalogue.
struct DruboVoice {
  std::string id;                      // "id"
  std::string name;                    // "name"
  std::string provider;                // "provider"
  std::string provider_id;             // "providerId": the provider spelling
  std::string provider_voice_id;       // "providerVoiceId"
  std::string description;             // "description"
  std::vector<std::string> tags;       // "tags"
  std::vector<std::string> languages;  // "languages"
  std::string quality_tier;            // "qualityTier"
  std::string license_notes;           // "licenseNotes"
  DruboMetadata metadata;              // "metadata"
  DruboModelCard model_card;           // "modelCard"
  std::string image_url;               // "imageUrl"
  std::string audio_url;               // "audioUrl": a path on the gateway's web site
  std::vector<DruboSample> samples;    // "samples"
  std::vector<DruboVariant> variants;  // "variants"
  DruboSteering steering;              // "steering"
  static const jsonx::RecordDesc& JsonFields();
};

// The voices of a catalogue document in document order; a document without
// "voices" has none. Failure: "parse drubo catalog: %w" (strict decoding:
// exact names, unknown members ignored, repeats, wrong types and invalid
// UTF-8 refused).
base::Result<std::vector<DruboVoice>> ParseDruboCatalog(std::string_view bytes);

// One profile per voice with a non-empty name and providerId, in order.
std::vector<Profile> MapDruboCatalog(const std::vector<DruboVoice>& voices);

// The profile of one voice: the stable id, the seed mark, both times now
// (UTC, whole seconds), the catalogue's descriptive fields and model card.
Profile MapDruboVoice(const DruboVoice& voice);

// "voice_profile_" and the ULID made of the fixed time 2026-01-01T00:00:00Z
// and the first 10 bytes of the SHA-256 of "drubo:" and the catalogue id.
std::string GenerateStableVPID(std::string_view catalog_id);

// The provider catalogue's canonical id of a spelling (trimmed, lower-cased,
// matched against ids and aliases); the spelling itself, trimmed and
// lower-cased, when no provider matches.
std::string MapProviderID(std::string_view spelling);

// The profiles whose provider the catalogue knows, and per provider value
// the number dropped.
struct KeptProfiles {
  std::vector<Profile> profiles;
  std::map<std::string, int64_t> dropped;
};
KeptProfiles KeepCatalogProviders(const std::vector<Profile>& profiles);

// The merged list (stored profiles first, then the new ones in catalogue
// order) and whether anything was added or refreshed.
struct Merge {
  std::vector<Profile> profiles;
  bool changed = false;
};
Merge MergeByDruboID(const std::vector<Profile>& existing, const std::vector<Profile>& incoming);

// Copies incoming's gender, age range, tone, voice quality, quality tier and
// steering kind where they are not empty and differ, and its tone tags where
// they are not empty and differ; stamps "updatedAt" when anything changed.
bool refreshCatalogFields(Profile& existing, const Profile& incoming);

// The provider catalogue, loaded once per process; an empty one when the
// load failed.
const providercatalog::Catalog& providerCatalog();

}  // namespace voice

#endif  // VOICE_CATALOG_H_
