/*
 * Holds the rules and the stored form of a voice commission, a short run of provider steps whose
 * progress is kept in a DesignCommissionRecord. Profile and request are checked against a given
 * time, and CommissionDigest ties the two together in one hash. The record's cursor indexes the
 * profile's step list, from which CommissionStatus derives the next step and whether a voice still
 * has to be deleted. The JsonFields tables define the JSON used both for storing and for hashing.
 * Nothing here calls a provider.
 */
#include "synth/commission.h"

#include <algorithm>

#include "base/context.h"
#include "base/encoding.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "synth/error.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace jsonx {
// A duration as a whole count of nanoseconds.
template <>
struct Codec<std::chrono::nanoseconds> {
  // A call timeout of 90 s is written as 90000000000.
  static void Encode(Writer& w, const std::chrono::nanoseconds& v) { Codec<int64_t>::Encode(w, v.count()); }
  static void Decode(Reader& r, std::chrono::nanoseconds* v) {
    int64_t n = 0;
    Codec<int64_t>::Decode(r, &n);
    *v = std::chrono::nanoseconds(n);
  }
  // Zero counts as empty only when standard is true; IsZero reports it in either case.
  static bool IsEmpty(const std::chrono::nanoseconds& v, bool standard) { return standard && v.count() == 0; }
  static bool IsZero(const std::chrono::nanoseconds& v) { return v.count() == 0; }
};
}  // namespace jsonx

namespace synth {

namespace {

// All three parts must be present: a ref with an empty profile is refused here.
bool validRef(const ProviderRef& p) {
  return ValidCommissionText(p.provider, 256) && ValidCommissionText(p.model, 256) &&
         ValidCommissionText(p.profile, 256);
}

// A SHA-256 digest in hex: 64 digits that decode to 32 bytes. An empty string fails.
bool validDigest(const std::string& hex) {
  base::Result<std::string> b = base::HexDecode(hex);
  return b.ok() && b->size() == 32;
}

bool validSources(const DesignCommissionSources& s, bool stock) {
  // A stock profile may leave the voice_design digest empty, but one that is given must still be
  // well formed. The other five are required either way.
  if (!(stock && s.voice_design.empty()) && !validDigest(s.voice_design)) return false;
  for (const std::string* d : {&s.speech_generation, &s.voices, &s.changelog, &s.pricing, &s.interactions_openapi}) {
    if (!validDigest(*d)) return false;
  }
  return true;
}

}  // namespace

const jsonx::RecordDesc& DesignCommissionSources::JsonFields() {
  using S = DesignCommissionSources;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("VoiceDesign", &S::voice_design),
      jsonx::Field("SpeechGeneration", &S::speech_generation),
      jsonx::Field("Voices", &S::voices),
      jsonx::Field("Changelog", &S::changelog),
      jsonx::Field("Pricing", &S::pricing),
      jsonx::Field("InteractionsOpenAPI", &S::interactions_openapi),
  });
  return *d;
}

// These names are part of the text that CommissionDigest hashes, together with those of the
// sources and the request. Renaming a member changes the digest of an otherwise equal commission.
const jsonx::RecordDesc& DesignCommissionProfile::JsonFields() {
  using P = DesignCommissionProfile;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("ID", &P::id),
      jsonx::Field("Provider", &P::provider),
      jsonx::Field("Scope", &P::scope),
      jsonx::Field("ReviewedAt", &P::reviewed_at),
      jsonx::Field("Sources", &P::sources),
      jsonx::Field("Description", &P::description),
      jsonx::Field("SpeechText", &P::speech_text),
      jsonx::Field("Direction", &P::direction),
      jsonx::Field("MaxResponseBytes", &P::max_response_bytes),
      jsonx::Field("MaxAudioBytes", &P::max_audio_bytes),
      jsonx::Field("CallTimeout", &P::call_timeout),
      jsonx::Field("ListPageSize", &P::list_page_size),
      jsonx::Field("Stock", &P::stock),
  });
  return *d;
}

const jsonx::RecordDesc& DesignCommissionPermission::JsonFields() {
  using P = DesignCommissionPermission;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("AuthorizationRef", &P::authorization_ref),
      jsonx::Field("CreateUnpriced", &P::create_unpriced),
      jsonx::Field("SpeechUnpriced", &P::speech_unpriced),
      jsonx::Field("Cleanup", &P::cleanup),
  });
  return *d;
}

const jsonx::RecordDesc& DesignCommissionRequest::JsonFields() {
  using R = DesignCommissionRequest;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("IdempotencyKey", &R::idempotency_key),
      jsonx::Field("Profile", &R::profile),
      jsonx::Field("Permission", &R::permission),
      jsonx::Field("ExpiresAt", &R::expires_at),
  });
  return *d;
}

const jsonx::RecordDesc& DesignCommissionUsage::JsonFields() {
  using U = DesignCommissionUsage;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("InputTokens", &U::input_tokens),
      jsonx::Field("OutputTokens", &U::output_tokens),
      jsonx::Field("TotalTokens", &U::total_tokens),
  });
  return *d;
}

// The full stored state, written by EncodeCommission and read back by DecodeCommission. A member
// left out of this table would be lost between the two.
const jsonx::RecordDesc& DesignCommissionRecord::JsonFields() {
  using R = DesignCommissionRecord;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("ID", &R::id),
      jsonx::Field("BindingHash", &R::binding_hash),
      jsonx::Field("Digest", &R::digest),
      jsonx::Field("Request", &R::request),
      jsonx::Field("Profile", &R::profile),
      jsonx::Field("Cursor", &R::cursor),
      jsonx::Field("Intent", &R::intent),
      jsonx::Field("Voice", &R::voice),
      jsonx::Field("CleanupConfirmed", &R::cleanup_confirmed),
      jsonx::Field("Indeterminate", &R::indeterminate),
      jsonx::Field("Expired", &R::expired),
      jsonx::Field("ErrorCategory", &R::error_category),
      jsonx::Field("ErrorStep", &R::error_step),
      jsonx::Field("ProviderStatus", &R::provider_status),
      jsonx::Field("ErrorDetail", &R::error_detail),
      jsonx::Field("ProviderMessage", &R::provider_message),
      jsonx::Field("PreviewArtifactID", &R::preview_artifact_id),
      jsonx::Field("SpeechArtifactID", &R::speech_artifact_id),
      jsonx::Field("Preview", &R::preview),
      jsonx::Field("Speech", &R::speech),
      jsonx::Field("CreateUsage", &R::create_usage),
      jsonx::Field("SpeechUsage", &R::speech_usage),
  });
  return *d;
}

base::Result<std::string> EncodeCommission(const DesignCommissionRecord& r) { return jsonx::Marshal(r); }

// The record is reset first, so a member absent from text gets its default and not a value from an
// earlier use of r. This also means that the old content is gone when decoding fails.
base::Error DecodeCommission(std::string_view text, DesignCommissionRecord* r) {
  *r = DesignCommissionRecord{};
  return jsonx::Unmarshal(text, r, jsonx::Lenient());
}

// Hashes the JSON of both values as one object and returns 64 hex digits. Equal pairs give equal
// digests, and a change in either the request or the profile shows, even if the other stays the
// same.
base::Result<std::string> CommissionDigest(const DesignCommissionRequest& request,
                                           const DesignCommissionProfile& profile) {
  struct Pair {
    DesignCommissionRequest request;
    DesignCommissionProfile profile;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({
          jsonx::Field("Request", &Pair::request),
          jsonx::Field("Profile", &Pair::profile),
      });
      return *d;
    }
  };
  base::Result<std::string> text = jsonx::Marshal(Pair{request, profile});
  if (!text.ok()) return text.error();
  return base::Sha256Hex(*text);
}

// Order matters: a record stores its position as an index into this list, so cursor 3 means
// kStepSpeech. Inserting or moving a step would change the meaning of cursors already stored.
const std::vector<DesignCommissionStep>& DesignSteps() {
  static const auto* s =
      new std::vector<DesignCommissionStep>{kStepCreate, kStepGet, kStepList, kStepSpeech, kStepDelete};
  return *s;
}

// Has no create step, and so no delete step either: a stock voice is listed and used, and nothing
// has to be removed afterwards.
const std::vector<DesignCommissionStep>& StockSteps() {
  static const auto* s = new std::vector<DesignCommissionStep>{kStepList, kStepSpeech};
  return *s;
}

// The limit counts bytes, not characters, so 256 allows only 128 two-byte letters. Empty text and
// text of nothing but ASCII white space fail, since no other character is found; a NUL byte does
// count as one.
bool ValidCommissionText(std::string_view text, size_t max) {
  if (text.size() > max || !base::ValidUTF8(text)) return false;
  return text.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
}

bool DesignCommissionProfile::Valid(const Instant& now) const {
  if (!ValidCommissionText(id, 256) || !validRef(provider)) return false;
  if (!ValidCommissionText(scope.account, 256) || !ValidCommissionText(scope.project, 256)) return false;
  // The review time must be set and may equal now, but may not lie after it.
  if (reviewed_at.IsZero() || Compare(reviewed_at, now) > 0) return false;
  if (!validSources(sources, stock)) return false;
  // A stock profile must have no description, as no voice is designed from it; otherwise one of up
  // to 512 bytes is required.
  if (stock ? !description.empty() : !ValidCommissionText(description, 512)) return false;
  if (!ValidCommissionText(speech_text, 512) || speech_text.find_first_of("<>") != std::string::npos) return false;
  // Unlike the other texts, the direction may be empty or blank, so it is checked by hand and not
  // with ValidCommissionText.
  if (direction.size() > 256 || !base::ValidUTF8(direction)) return false;
  // The shift binds tighter than the comparison: the limits are 8 MiB (8388608 bytes) for a
  // response and, below, 4 MiB for audio, both inclusive.
  if (max_response_bytes < 1 || max_response_bytes > 8 << 20) return false;
  if (max_audio_bytes < 1 || max_audio_bytes > 4 << 20) return false;
  // Zero is refused and exactly 90 s is allowed.
  if (call_timeout <= std::chrono::nanoseconds(0) || call_timeout > std::chrono::seconds(90)) return false;
  return list_page_size >= 1 && list_page_size <= 10;
}

// The index of the delete step: 4 in the list of DesignSteps. For a list without one, find returns
// the end, so the result is the list's size, 2 for StockSteps, which is no valid index.
size_t DesignCommissionProfile::CleanupCursor() const {
  const std::vector<DesignCommissionStep>& steps = Steps();
  return static_cast<size_t>(std::find(steps.begin(), steps.end(), kStepDelete) - steps.begin());
}

bool DesignCommissionRequest::Valid(const Instant& now) const {
  // The first test guarantees a non-empty key, which the index relies on; the second is needed
  // because a leading NUL passes as text.
  if (!ValidCommissionText(idempotency_key, 256) || idempotency_key[0] == '\0') return false;
  if (profile.empty() || !ValidCommissionText(permission.authorization_ref, 256)) return false;
  // The expiry must lie after now and at most 24 hours ahead: exactly 24 hours passes, a request
  // that expires at now does not.
  return Compare(expires_at, now) > 0 && Compare(expires_at, Add(now, std::chrono::hours(24))) <= 0;
}

DesignCommissionStatus CommissionStatus(const DesignCommissionRecord& r) {
  DesignCommissionStatus s;
  s.id = r.id;
  const std::vector<DesignCommissionStep>& steps = r.profile.Steps();
  // A cursor at or past the end means that no step is left; next then keeps its default.
  if (r.cursor < steps.size()) s.next = steps[r.cursor];
  // A non-empty intent marks a step that was begun and whose outcome is not yet recorded.
  s.in_flight = !r.intent.empty();
  s.indeterminate = r.indeterminate;
  // Deletion is owed once a voice id is recorded and until its removal is confirmed. A stock voice
  // has an id too but was not created by the commission, so it is left out.
  s.cleanup_pending = !r.voice.id.empty() && !r.cleanup_confirmed && !r.profile.stock;
  s.cleanup_confirmed = r.cleanup_confirmed;
  s.expired = r.expired;
  // The status tells only whether a preview or speech exists, not its content.
  s.preview_captured = r.preview.has_value();
  s.speech_captured = r.speech.has_value();
  s.error_category = r.error_category;
  s.error_step = r.error_step;
  s.provider_status = r.provider_status;
  s.error_detail = r.error_detail;
  s.provider_message = r.provider_message;
  s.create_usage = r.create_usage;
  s.speech_usage = r.speech_usage;
  return s;
}

// Reduces an error of the store to a small fixed set, dropping its text and detail. Plain
// cancellation and deadline errors pass unchanged, two categories are rebuilt from scratch, and
// all else becomes internal with "commission_store".
base::Error SafeCommissionError(const base::Error& err) {
  for (const base::Error* own : {&base::ErrCanceled(), &base::ErrDeadlineExceeded()}) {
    // The values themselves, not errors that merely wrap them.
    if (base::Is(err, *own) && err.message() == own->message()) return err;
  }
  if (IsCategory(err, kCapacityExhausted)) return Fail(kCapacityExhausted, "", true);
  if (IsCategory(err, kNotFound)) return Fail(kNotFound);
  return Fail(kInternal, "commission_store");
}

namespace {

// Optional counts keep "not reported" apart from a reported 0.
struct UsageCounts {
  std::optional<int32_t> total_input_tokens, total_output_tokens, total_tokens;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("total_input_tokens", &UsageCounts::total_input_tokens),
        jsonx::Field("total_output_tokens", &UsageCounts::total_output_tokens),
        jsonx::Field("total_tokens", &UsageCounts::total_tokens),
    });
    return *d;
  }
};

struct UsageBody {
  std::optional<UsageCounts> usage;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("usage", &UsageBody::usage)});
    return *d;
  }
};

}  // namespace

// All or nothing: a body that does not decode, lacks usage or holds a negative count gives an
// empty result. With 12 input tokens and -1 output tokens, the 12 is dropped as well.
DesignCommissionUsage ParseCommissionUsage(std::string_view body) {
  UsageBody b;
  // Strict decoding, except that member names match in any case.
  jsonx::DecodeOptions ordinary = jsonx::Strict();
  ordinary.case_insensitive = true;
  if (jsonx::Unmarshal(body, &b, ordinary) || !b.usage) return {};
  const UsageCounts& u = *b.usage;
  for (const auto* c : {&u.total_input_tokens, &u.total_output_tokens, &u.total_tokens}) {
    // c points to an optional: the first test skips a count that is absent, the second reads its
    // value.
    if (*c && **c < 0) return {};
  }
  return DesignCommissionUsage{u.total_input_tokens, u.total_output_tokens, u.total_tokens};
}

}  // namespace synth
