/*
 * Turns the catalogue's JSON into voice profiles and folds them into a stored list. The bytes are
 * decoded through the field tables that the record types supply, with FlexString absorbing a
 * member whose JSON type varies. The voices are then mapped, filtered by known provider and
 * merged, in that order. Mapping has to precede filtering, because it puts the provider spelling
 * into the canonical form that the filter looks up. Catalogue ids, and the ids derived from them,
 * let a later run find the profiles an earlier one added. The field tables and the provider
 * catalogue are shared across calls and handed out as const.
 */
#include "voice/catalog.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/format.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/endpoints.h"

namespace voice {

using jsonx::Field;
using jsonx::kOmitEmpty;

namespace {

// The shortest digits of v that read back, laid out without an exponent:
// 1e300 is "1" and 300 zeros, 1e-7 is "0.0000001".
std::string plainDecimal(double v) {
  // The longest shortest-form double in scientific notation takes 24 characters, so 64 bytes
  // always suffice and the result code needs no test.
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (!text.empty() && text[0] == '-') {
    out = "-";
    text.remove_prefix(1);
  }
  // Needs a finite v: the text of an infinity or a NaN has no 'e' to split at.
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, which a string_view does not promise, hence the copy; it
  // accepts the sign and leading zero in "+02" and "-07".
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  // No digit stands before the point: 0.05 is 5e-02, so point is -1 and one zero goes between "0."
  // and "5".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= n) {
    // All digits stand before the point, and zeros fill the gap: 1.5e+20 has digits "15" and point
    // 21, so 19 zeros follow.
    out += digits + std::string(static_cast<size_t>(point - n), '0');
  } else {
    // The point falls inside the digits: 12.5 is 1.25e+01, so "125" is cut after two digits.
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// The text of a number lexeme: an integral value as an integer, any other
// as plainDecimal; a lexeme past the range of a double as it stands.
std::string numberText(std::string_view lexeme) {
  // The integer reading comes first because a double holds only 53 significant bits: by way of a
  // double, 9007199254740993 would turn into 9007199254740992.
  base::Result<int64_t> whole =
      jsonx::ParseInt(lexeme, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (whole.ok()) return std::to_string(*whole);
  base::Result<double> value = jsonx::ParseFloat(lexeme);
  if (!value.ok()) return std::string(lexeme);
  const double v = *value;
  // -2^63 <= v < 2^63: the range of a signed 64-bit integer.
  if (std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    // The range test must come before this cast, since converting a double outside the target
    // range is undefined. Negative zero passes the test and prints as "0".
    return std::to_string(static_cast<int64_t>(v));
  }
  // Reached by fractions and by whole numbers beyond 64 bits, such as 1e20.
  return plainDecimal(v);
}

}  // namespace

// Leaves *out untouched on failure. A value read as the number 120 goes back out as "120" in
// quotes, so a round trip keeps the text but not the JSON type.
base::Error FlexString::MarshalJSON(std::string* out) const {
  base::Result<std::string> json = jsonx::Marshal(text);
  if (!json.ok()) return json.error();
  *out = std::move(*json);
  return base::Error();
}

base::Error FlexString::UnmarshalJSON(std::string_view json, const jsonx::DecodeOptions& options) {
  jsonx::Reader r(json, options);
  switch (r.Peek()) {
    case jsonx::Token::kNull:
      text.clear();
      return base::Error();
    case jsonx::Token::kString:
      if (!r.ReadString(&text)) return r.error();
      return base::Error();
    case jsonx::Token::kNumber: {
      std::string_view lexeme;
      if (!r.ReadNumber(&lexeme)) return r.error();
      // numberText returns its own string, so text does not depend on the input buffer that lexeme
      // may point into. Both 250.0 and 2.5e2 become "250".
      text = numberText(lexeme);
      return base::Error();
    }
    default:
      // The value's text is copied as it was handed over, so spacing inside an object or a list is
      // kept.
      text.assign(json);
      return base::Error();
  }
}

const jsonx::RecordDesc& DruboModelCard::JsonFields() {
  using M = DruboModelCard;
  // Built on the first call, which the language makes safe between threads, and never freed, so
  // the returned reference stays valid even while other statics are being destroyed at exit. The
  // other record types do the same.
  static const auto* d = new jsonx::RecordDesc({
      Field("providerType", &M::provider_type),
      Field("providerName", &M::provider_name),
      Field("providerUrl", &M::provider_url),
      Field("modelFamily", &M::model_family),
      Field("modelName", &M::model_name, kOmitEmpty),
      Field("modelId", &M::model_id, kOmitEmpty),
      Field("modelSize", &M::model_size, kOmitEmpty),
      Field("architecture", &M::architecture),
      Field("sampleRate", &M::sample_rate),
      Field("channels", &M::channels),
      Field("bitDepth", &M::bit_depth),
      Field("maxInputLength", &M::max_input_length),
      Field("latencyMs", &M::latency_ms),
      Field("ssmlSupport", &M::ssml_support),
      Field("voiceCloning", &M::voice_cloning),
      Field("multilingual", &M::multilingual),
      Field("emotionControl", &M::emotion_control),
      Field("streamingSupport", &M::streaming_support),
      Field("wordTimestamps", &M::word_timestamps),
      Field("hardwareRequirements", &M::hardware_requirements, kOmitEmpty),
      Field("runtimeFramework", &M::runtime_framework, kOmitEmpty),
      Field("diskSize", &M::disk_size, kOmitEmpty),
      Field("memoryRequired", &M::memory_required, kOmitEmpty),
      Field("quantization", &M::quantization, kOmitEmpty),
      Field("realtimeFactor", &M::realtime_factor, kOmitEmpty),
      Field("apiEndpoint", &M::api_endpoint, kOmitEmpty),
      Field("license", &M::license),
      Field("licenseUrl", &M::license_url, kOmitEmpty),
      Field("commercialUse", &M::commercial_use),
      Field("attributionRequired", &M::attribution_required),
      Field("dataRetention", &M::data_retention, kOmitEmpty),
      Field("knownLimitations", &M::known_limitations, kOmitEmpty),
      Field("notes", &M::notes, kOmitEmpty),
      Field("releaseDate", &M::release_date, kOmitEmpty),
  });
  return *d;
}

// MapDruboVoice uses the tone tags, gender, age and use cases; the remaining members are decoded
// but do not reach the profile.
const jsonx::RecordDesc& DruboMetadata::JsonFields() {
  using M = DruboMetadata;
  static const auto* d = new jsonx::RecordDesc({
      Field("toneTags", &M::tone_tags),
      Field("genderPresentation", &M::gender_presentation),
      Field("agePresentation", &M::age_presentation),
      Field("shortLabel", &M::short_label),
      Field("useCases", &M::use_cases),
      Field("audienceTags", &M::audience_tags),
      Field("searchDescription", &M::search_description),
      Field("metadataQuality", &M::metadata_quality),
      Field("machineTags", &M::machine_tags),
  });
  return *d;
}

const jsonx::RecordDesc& DruboSample::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &DruboSample::id),
      Field("scriptKey", &DruboSample::script_key),
      Field("audioUrl", &DruboSample::audio_url),
      Field("transcript", &DruboSample::transcript),
      Field("label", &DruboSample::label),
  });
  return *d;
}

const jsonx::RecordDesc& DruboVariant::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &DruboVariant::id),
      Field("sourceKey", &DruboVariant::source_key),
      Field("runnable", &DruboVariant::runnable),
      Field("outputFormats", &DruboVariant::output_formats),
      Field("maxInputChars", &DruboVariant::max_input_chars),
      Field("previewOnly", &DruboVariant::preview_only),
      Field("sourceType", &DruboVariant::source_type),
      Field("supportsSsml", &DruboVariant::supports_ssml),
  });
  return *d;
}

const jsonx::RecordDesc& DruboSteering::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("kind", &DruboSteering::kind)});
  return *d;
}

const jsonx::RecordDesc& DruboVoice::JsonFields() {
  using V = DruboVoice;
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &V::id),
      Field("name", &V::name),
      Field("provider", &V::provider),
      Field("providerId", &V::provider_id),
      Field("providerVoiceId", &V::provider_voice_id),
      Field("description", &V::description),
      Field("tags", &V::tags),
      Field("languages", &V::languages),
      Field("qualityTier", &V::quality_tier),
      Field("licenseNotes", &V::license_notes),
      Field("metadata", &V::metadata),
      Field("modelCard", &V::model_card),
      Field("imageUrl", &V::image_url),
      Field("audioUrl", &V::audio_url),
      Field("samples", &V::samples),
      Field("variants", &V::variants),
      Field("steering", &V::steering),
  });
  return *d;
}

namespace {

// The catalogue document.
struct druboCatalogWrapper {
  std::vector<DruboVoice> voices;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("voices", &druboCatalogWrapper::voices)});
    return *d;
  }
};

std::string utcNow() { return base::FormatRFC3339(base::Now()); }

}  // namespace

base::Result<std::vector<DruboVoice>> ParseDruboCatalog(std::string_view bytes) {
  druboCatalogWrapper doc;
  if (base::Error err = jsonx::Unmarshal(bytes, &doc)) return base::Errorf("parse drubo catalog: %w", err);
  // A member of a local is not moved implicitly on return, so std::move spares copying the whole
  // list.
  return std::move(doc.voices);
}

std::string GenerateStableVPID(std::string_view catalog_id) {
  // Changing the prefix or the fixed time below would change every derived id, and stored profiles
  // without a drubo id would no longer be matched by MergeByDruboID.
  const base::Sha256Digest digest = base::Sha256Bytes("drubo:" + std::string(catalog_id));
  base::ULIDSource source;
  source.clock = [] { return base::FromUnixMillis(1767225600000); };
  // Stands in for a random source by copying digest bytes, bounded by both lengths. Capturing
  // digest by reference is fine because source does not outlive this function.
  source.random = [&digest](std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size() && i < digest.size(); ++i) out[i] = digest[i];
    return base::Error();
  };
  // Neither source can fail, so neither can the encoding.
  return "voice_profile_" + *base::GenerateULID(source);
}

const providercatalog::Catalog& providerCatalog() {
  // The fallback has no providers, so after a failed load KeepCatalogProviders drops every profile
  // instead of reporting an error.
  static const providercatalog::Catalog* empty = new providercatalog::Catalog();
  const base::Result<providercatalog::Catalog>& cached = providercatalog::Cached();
  return cached.ok() ? *cached : *empty;
}

std::string MapProviderID(std::string_view spelling) { return providerCatalog().Canonical(spelling); }

Profile MapDruboVoice(const DruboVoice& v) {
  Profile p;
  p.id = GenerateStableVPID(v.id);
  p.name = v.name;
  p.description = v.description;
  // The first listed language wins, with "en" when the list is empty.
  p.language = v.languages.empty() ? "en" : v.languages.front();
  p.gender = v.metadata.gender_presentation;
  p.age_range = v.metadata.age_presentation;
  p.tone = v.metadata.tone_tags.empty() ? "" : v.metadata.tone_tags.front();
  p.personality_tags = v.tags;
  // Only this field renames "premium" to "neural"; quality_tier below keeps the catalogue's own
  // word.
  p.voice_quality = v.quality_tier == "premium" ? "neural" : v.quality_tier;
  // Origin and path are joined with nothing between them, so the separating slash must come from
  // one of the two. Without audio the URL stays unset, not a bare origin.
  if (!v.audio_url.empty()) p.preview_url = std::string(DruboWebOrigin()) + v.audio_url;
  p.recommended_for = v.metadata.use_cases;
  p.provider = MapProviderID(v.provider_id);
  p.provider_voice_id = v.provider_voice_id;
  p.seed = true;
  p.created_at = utcNow();
  // Copied, not read from the clock again, so a new profile's two times are always equal.
  p.updated_at = p.created_at;
  p.drubo_id = v.id;
  p.provider_type = v.model_card.provider_type;
  p.tone_tags = v.metadata.tone_tags;
  // Must follow the preview_url assignment above, whose value it repeats.
  p.sample_audio_url = p.preview_url;
  if (!v.samples.empty()) p.sample_transcript = v.samples.front().transcript;
  base::Result<std::string> card = jsonx::Marshal(v.model_card);
  // A card that cannot be encoded does not fail the mapping; the profile just goes without its
  // JSON.
  if (card.ok()) p.model_card_json = std::move(*card);
  p.setup_notes = v.model_card.notes;
  p.quality_tier = v.quality_tier;
  p.known_limitations = v.model_card.known_limitations;
  // The first variant in document order speaks for the voice; with none, these four fields keep
  // the defaults of Profile.
  if (!v.variants.empty()) {
    const DruboVariant& first = v.variants.front();
    p.source_key = first.source_key;
    p.supports_ssml = first.supports_ssml;
    p.output_formats = first.output_formats;
    p.max_input_chars = first.max_input_chars;
  }
  p.drubo_browse_url = std::string(DruboWebOrigin()) + "/voices/" + v.id;
  p.steering_kind = v.steering.kind;
  return p;
}

std::vector<Profile> MapDruboCatalog(const std::vector<DruboVoice>& voices) {
  std::vector<Profile> profiles;
  for (const DruboVoice& v : voices) {
    // Voices skipped here leave no trace, unlike those KeepCatalogProviders drops and counts.
    if (v.name.empty() || v.provider_id.empty()) continue;
    profiles.push_back(MapDruboVoice(v));
  }
  return profiles;
}

KeptProfiles KeepCatalogProviders(const std::vector<Profile>& profiles) {
  KeptProfiles kept;
  for (const Profile& p : profiles) {
    if (providerCatalog().Get(p.provider)) {
      kept.profiles.push_back(p);
    } else {
      // A provider's first drop creates its entry at zero. For mapped profiles the key is already
      // trimmed and lower-cased, so unknown spellings differing only in case or outer spaces share
      // one count.
      ++kept.dropped[p.provider];
    }
  }
  return kept;
}

bool refreshCatalogFields(Profile& existing, const Profile& incoming) {
  bool changed = false;
  // An empty incoming value never erases a stored one: a stored tone "warm" survives "" but is
  // replaced by "calm".
  auto take = [&changed](std::string& stored, const std::string& value) {
    if (value.empty() || value == stored) return;
    stored = value;
    changed = true;
  };
  take(existing.gender, incoming.gender);
  take(existing.age_range, incoming.age_range);
  take(existing.tone, incoming.tone);
  take(existing.voice_quality, incoming.voice_quality);
  take(existing.quality_tier, incoming.quality_tier);
  take(existing.steering_kind, incoming.steering_kind);
  // The list is replaced whole, not merged, and order counts: the same tags in another order are a
  // change.
  if (!incoming.tone_tags.empty() && incoming.tone_tags != existing.tone_tags) {
    existing.tone_tags = incoming.tone_tags;
    changed = true;
  }
  // Stamping only on a change means that merging an identical catalogue again alters nothing and
  // reports false.
  if (changed) existing.updated_at = utcNow();
  return changed;
}

Merge MergeByDruboID(const std::vector<Profile>& existing, const std::vector<Profile>& incoming) {
  Merge merge{existing, false};
  // The maps hold positions, not pointers, because push_back may move the profiles. Refreshing
  // changes neither id, so the entries stay valid throughout.
  std::unordered_map<std::string, size_t> by_id, by_drubo;
  auto index = [&](size_t i) {
    // When two stored profiles share an id, the later position overwrites the earlier, so only the
    // later one gets refreshed.
    by_id[merge.profiles[i].id] = i;
    if (!merge.profiles[i].drubo_id.empty()) by_drubo[merge.profiles[i].drubo_id] = i;
  };
  for (size_t i = 0; i < merge.profiles.size(); ++i) index(i);
  for (const Profile& in : incoming) {
    std::optional<size_t> match;
    // The drubo id is tried first. The profile id is the fallback, which catches a stored profile
    // that has the derived id but no drubo id; refreshing does not fill that in, so it goes on
    // matching this way.
    if (auto d = by_drubo.find(in.drubo_id); !in.drubo_id.empty() && d != by_drubo.end()) {
      match = d->second;
    } else if (auto i = by_id.find(in.id); i != by_id.end()) {
      match = i->second;
    }
    if (!match) {
      merge.profiles.push_back(in);
      // Indexing at once lets a repeat within incoming find the new entry: with three stored
      // profiles the first new one takes position 3, and a second with the same id refreshes it
      // instead of being added.
      index(merge.profiles.size() - 1);
      merge.changed = true;
    } else if (refreshCatalogFields(merge.profiles[*match], in)) {
      merge.changed = true;
    }
  }
  return merge;
}

}  // namespace voice
