/*
 * Defines the JSON form of a voice profile and its nested records, and the checks that decide
 * whether claim and stock-selection data is well formed. The validators build on each other:
 * hashes are the base, an admission adds its id, an intent adds the voice and provider rules, and
 * a pending selection combines the last two. They look only at the values passed in and return a
 * plain bool, so a caller learns that something is wrong but not what.
 */
#include "voice/profile.h"

#include <re2/re2.h>

#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace voice {

using jsonx::Embed;
using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// The quoted names are the JSON form and the member pointers the C++ side: a C++ member can be
// renamed freely, but changing a quoted name changes the data format. The same holds for the other
// descriptors here.
const jsonx::RecordDesc& ProviderBinding::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("voice", &ProviderBinding::voice),
      Field("state", &ProviderBinding::state),
      Field("acceptedAt", &ProviderBinding::accepted_at),
      Field("origin", &ProviderBinding::origin),
  });
  return *d;
}

const jsonx::RecordDesc& CandidateAdmission::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &CandidateAdmission::id),
      Field("fingerprint", &CandidateAdmission::fingerprint),
      Field("keyHash", &CandidateAdmission::key_hash),
  });
  return *d;
}

const jsonx::RecordDesc& StockSelectionIntent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("mode", &StockSelectionIntent::mode),
      Field("voice", &StockSelectionIntent::voice),
      Field("speechProvider", &StockSelectionIntent::speech_provider),
      Field("requestDigest", &StockSelectionIntent::request_digest),
      Field("keyHash", &StockSelectionIntent::key_hash),
  });
  return *d;
}

// Embed takes no member name: the intent's mode, voice, speechProvider, requestDigest and keyHash
// stand directly beside admissionId. A new member of either record must not reuse a name of the
// other.
const jsonx::RecordDesc& PendingStockSelection::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Embed(&PendingStockSelection::intent),
      Field("admissionId", &PendingStockSelection::admission_id),
  });
  return *d;
}

// Here the selection is a nested object under its own name, unlike the embedded intent above.
const jsonx::RecordDesc& StockAuditionProof::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("selection", &StockAuditionProof::selection),
      Field("generationId", &StockAuditionProof::generation_id),
      Field("artifactId", &StockAuditionProof::artifact_id),
      Field("artifactSha256", &StockAuditionProof::artifact_sha256),
  });
  return *d;
}

// Fields without an omit flag, such as id, language, sampleCount, seed and maxInputChars, are
// written even when empty or zero. Adding kOmitEmpty to one of them would change the output for
// existing profiles.
const jsonx::RecordDesc& Profile::JsonFields() {
  // A nested record that is present is written whole, even when all its
  // members are empty: kOmitZero leaves out only an absent one.
  static const auto* d = new jsonx::RecordDesc({
      Field("pendingStockSelection", &Profile::pending_stock_selection, kOmitZero),
      Field("stockAuditionProof", &Profile::stock_audition_proof, kOmitZero),
      Field("candidateAdmission", &Profile::candidate_admission, kOmitZero),
      Field("providerBinding", &Profile::provider_binding, kOmitZero),
      Field("id", &Profile::id),
      Field("name", &Profile::name),
      Field("description", &Profile::description, kOmitEmpty),
      Field("language", &Profile::language),
      Field("gender", &Profile::gender, kOmitEmpty),
      Field("ageRange", &Profile::age_range, kOmitEmpty),
      Field("tone", &Profile::tone, kOmitEmpty),
      Field("accent", &Profile::accent, kOmitEmpty),
      Field("personalityTags", &Profile::personality_tags, kOmitEmpty),
      Field("emotionalRange", &Profile::emotional_range, kOmitEmpty),
      Field("voiceQuality", &Profile::voice_quality, kOmitEmpty),
      Field("previewUrl", &Profile::preview_url, kOmitEmpty),
      Field("recommendedFor", &Profile::recommended_for, kOmitEmpty),
      Field("sampleCount", &Profile::sample_count),
      Field("provider", &Profile::provider, kOmitEmpty),
      Field("providerVoiceId", &Profile::provider_voice_id, kOmitEmpty),
      Field("seed", &Profile::seed),
      Field("createdAt", &Profile::created_at),
      Field("updatedAt", &Profile::updated_at),
      Field("druboId", &Profile::drubo_id, kOmitEmpty),
      Field("providerType", &Profile::provider_type, kOmitEmpty),
      Field("toneTags", &Profile::tone_tags, kOmitEmpty),
      Field("sampleAudioUrl", &Profile::sample_audio_url, kOmitEmpty),
      Field("sampleTranscript", &Profile::sample_transcript, kOmitEmpty),
      Field("modelCard", &Profile::model_card_json, kOmitEmpty),
      Field("setupNotes", &Profile::setup_notes, kOmitEmpty),
      Field("qualityTier", &Profile::quality_tier, kOmitEmpty),
      Field("knownLimitations", &Profile::known_limitations, kOmitEmpty),
      Field("sourceKey", &Profile::source_key, kOmitEmpty),
      Field("supportsSsml", &Profile::supports_ssml),
      Field("outputFormats", &Profile::output_formats, kOmitEmpty),
      Field("maxInputChars", &Profile::max_input_chars),
      Field("druboBrowseUrl", &Profile::drubo_browse_url, kOmitEmpty),
      Field("steeringKind", &Profile::steering_kind, kOmitEmpty),
      Field("referenceAudioB64", &Profile::reference_audio_b64, kOmitEmpty),
      Field("referenceText", &Profile::reference_text, kOmitEmpty),
  });
  return *d;
}

// One present record is enough. Presence decides, not content, so a binding whose members are
// empty still protects the profile.
bool Profile::Protected() const {
  return provider_binding || candidate_admission || pending_stock_selection || stock_audition_proof;
}

namespace {

// Accepts both letter cases, and also an empty text, so callers must check the length themselves.
bool isHex(std::string_view s) {
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// substr shortens its count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The shape of a provider's own voice id; compiled once.
const re2::RE2& stockVoiceIDPattern() {
  // One letter and up to 127 further characters give a length of 1 to 128. A leading digit, a
  // space or a dot is refused.
  static const re2::RE2* pattern = new re2::RE2("^[A-Za-z][A-Za-z0-9_-]{0,127}$");
  return *pattern;
}

}  // namespace

// The total must be 7 + 64 = 71 characters. The length is tested first, which keeps the later
// substr within the text. Upper-case digits pass as well, so two valid spellings of one hash can
// differ as strings.
bool ValidHash(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  return text.size() == kPrefix.size() + 64 && hasPrefix(text, kPrefix) && isHex(text.substr(kPrefix.size()));
}

bool ValidHashes(const CandidateAdmission& admission) {
  return ValidHash(admission.fingerprint) && ValidHash(admission.key_hash);
}

// The id is "claim_" and 32 hex digits, 38 characters in total. As with hashes, the length check
// has to come before the substr.
bool ValidAdmission(const CandidateAdmission& admission) {
  constexpr std::string_view kPrefix = "claim_";
  const std::string& id = admission.id;
  return ValidHashes(admission) && id.size() == kPrefix.size() + 32 && hasPrefix(id, kPrefix) &&
         isHex(std::string_view(id).substr(kPrefix.size()));
}

// Accepts only a provider's own stock voice that has no expiry time. The pattern by itself would
// also match ids like "voice_profile_x", so the "voice_" and "voicekey_" prefixes are excluded
// separately; the second does not begin with the first, hence two checks. The voice and the speech
// provider must name the same provider, while their profiles need only be non-empty and may
// differ.
bool ValidIntent(const StockSelectionIntent& intent) {
  const synth::ProviderVoiceRef& v = intent.voice;
  const synth::ProviderRef& sp = intent.speech_provider;
  return intent.mode == kStockMode && v.ownership == synth::kOwnershipStock &&
         re2::RE2::FullMatch(v.id, stockVoiceIDPattern()) && !hasPrefix(v.id, "voice_") &&
         !hasPrefix(v.id, "voicekey_") && v.expires_at.IsZero() && !v.provider.empty() && !v.profile.empty() &&
         !v.revision.empty() && !v.scope.account.empty() && !v.scope.project.empty() && sp.provider == v.provider &&
         !sp.model.empty() && !sp.profile.empty() && ValidHash(intent.request_digest) && ValidHash(intent.key_hash);
}

bool ValidSelection(const PendingStockSelection& selection) {
  // Reuses the admission check by placing the request digest where the fingerprint goes. The
  // initialiser is positional, so it depends on the members being declared as id, fingerprint,
  // key_hash.
  CandidateAdmission admission{selection.admission_id, selection.intent.request_digest, selection.intent.key_hash};
  // Both hashes are already covered by ValidIntent; what ValidAdmission adds here is the form of
  // the admission id.
  return ValidIntent(selection.intent) && ValidAdmission(admission);
}

}  // namespace voice
