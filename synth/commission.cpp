#include "synth/commission.h"

#include <algorithm>

#include "base/context.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

bool validRef(const ProviderRef& p) {
  return ValidCommissionText(p.provider, 256) && ValidCommissionText(p.model, 256) &&
         ValidCommissionText(p.profile, 256);
}

bool validDigest(const std::string& hex) {
  base::Result<std::string> b = base::HexDecode(hex);
  return b.ok() && b->size() == 32;
}

bool validSources(const DesignCommissionSources& s, bool stock) {
  if (!(stock && s.voice_design.empty()) && !validDigest(s.voice_design)) return false;
  for (const std::string* d : {&s.speech_generation, &s.voices, &s.changelog, &s.pricing, &s.interactions_openapi}) {
    if (!validDigest(*d)) return false;
  }
  return true;
}

}  // namespace

const std::vector<DesignCommissionStep>& DesignSteps() {
  static const auto* s = new std::vector<DesignCommissionStep>{kStepCreate, kStepGet, kStepList, kStepSpeech, kStepDelete};
  return *s;
}

const std::vector<DesignCommissionStep>& StockSteps() {
  static const auto* s = new std::vector<DesignCommissionStep>{kStepList, kStepSpeech};
  return *s;
}

bool ValidCommissionText(std::string_view text, size_t max) {
  if (text.size() > max || !base::ValidUTF8(text)) return false;
  return text.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
}

bool DesignCommissionProfile::Valid(const Instant& now) const {
  if (!ValidCommissionText(id, 256) || !validRef(provider)) return false;
  if (!ValidCommissionText(scope.account, 256) || !ValidCommissionText(scope.project, 256)) return false;
  if (reviewed_at.IsZero() || Compare(reviewed_at, now) > 0) return false;
  if (!validSources(sources, stock)) return false;
  if (stock ? !description.empty() : !ValidCommissionText(description, 512)) return false;
  if (!ValidCommissionText(speech_text, 512) || speech_text.find_first_of("<>") != std::string::npos) return false;
  if (direction.size() > 256 || !base::ValidUTF8(direction)) return false;
  if (max_response_bytes < 1 || max_response_bytes > 8 << 20) return false;
  if (max_audio_bytes < 1 || max_audio_bytes > 4 << 20) return false;
  if (call_timeout <= std::chrono::nanoseconds(0) || call_timeout > std::chrono::seconds(90)) return false;
  return list_page_size >= 1 && list_page_size <= 10;
}

size_t DesignCommissionProfile::CleanupCursor() const {
  const std::vector<DesignCommissionStep>& steps = Steps();
  return static_cast<size_t>(std::find(steps.begin(), steps.end(), kStepDelete) - steps.begin());
}

bool DesignCommissionRequest::Valid(const Instant& now) const {
  if (!ValidCommissionText(idempotency_key, 256) || idempotency_key[0] == '\0') return false;
  if (profile.empty() || !ValidCommissionText(permission.authorization_ref, 256)) return false;
  return Compare(expires_at, now) > 0 && Compare(expires_at, Add(now, std::chrono::hours(24))) <= 0;
}

DesignCommissionStatus CommissionStatus(const DesignCommissionRecord& r) {
  DesignCommissionStatus s;
  s.id = r.id;
  const std::vector<DesignCommissionStep>& steps = r.profile.Steps();
  if (r.cursor < steps.size()) s.next = steps[r.cursor];
  s.in_flight = !r.intent.empty();
  s.indeterminate = r.indeterminate;
  s.cleanup_pending = !r.voice.id.empty() && !r.cleanup_confirmed && !r.profile.stock;
  s.cleanup_confirmed = r.cleanup_confirmed;
  s.expired = r.expired;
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

DesignCommissionUsage ParseCommissionUsage(std::string_view body) {
  UsageBody b;
  jsonx::DecodeOptions ordinary = jsonx::Strict();
  ordinary.case_insensitive = true;
  if (jsonx::Unmarshal(body, &b, ordinary) || !b.usage) return {};
  const UsageCounts& u = *b.usage;
  for (const auto* c : {&u.total_input_tokens, &u.total_output_tokens, &u.total_tokens}) {
    if (*c && **c < 0) return {};
  }
  return DesignCommissionUsage{u.total_input_tokens, u.total_output_tokens, u.total_tokens};
}

}  // namespace synth
