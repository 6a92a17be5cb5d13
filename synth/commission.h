// Voice-design commission records: the reviewed profiles, the approved
// requests and their checks, the record the store keeps, the status view
// that callers receive, the sanitising of store errors and the parsing of
// usage counts from hosted replies. Plain values; the functions keep no
// state and are safe from several threads.
#ifndef SYNTH_COMMISSION_H_
#define SYNTH_COMMISSION_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "synth/record.h"
#include "tolqprotocol/jsonx/fields.h"

namespace synth {

// One step of a commission.
using DesignCommissionStep = std::string;
inline constexpr const char* kStepCreate = "create";
inline constexpr const char* kStepGet = "get";
inline constexpr const char* kStepList = "list";
inline constexpr const char* kStepSpeech = "speech";
inline constexpr const char* kStepDelete = "delete";

// "create", "get", "list", "speech", "delete".
const std::vector<DesignCommissionStep>& DesignSteps();
// "list", "speech".
const std::vector<DesignCommissionStep>& StockSteps();

// Digests (64 hexadecimal digits) of the reviewed provider documents.
struct DesignCommissionSources {
  std::string voice_design, speech_generation, voices, changelog, pricing, interactions_openapi;
  bool operator==(const DesignCommissionSources&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The reviewed, fixed description of one kind of commission.
struct DesignCommissionProfile {
  std::string id;
  ProviderRef provider;
  VoiceScope scope;
  Instant reviewed_at;
  DesignCommissionSources sources;
  std::string description;  // design only
  std::string speech_text;
  std::string direction;
  int64_t max_response_bytes = 0;
  int64_t max_audio_bytes = 0;
  std::chrono::nanoseconds call_timeout{0};
  int list_page_size = 0;
  bool stock = false;

  // Whether every field passes the review check at now.
  bool Valid(const Instant& now) const;
  // The profile's step table.
  const std::vector<DesignCommissionStep>& Steps() const { return stock ? StockSteps() : DesignSteps(); }
  // The index of "delete" in the table, else the table's length.
  size_t CleanupCursor() const;
  bool operator==(const DesignCommissionProfile&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The approval a request carries.
struct DesignCommissionPermission {
  std::string authorization_ref;
  bool create_unpriced = false;
  bool speech_unpriced = false;
  bool cleanup = false;
  bool operator==(const DesignCommissionPermission&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct DesignCommissionRequest {
  std::string idempotency_key;
  std::string profile;
  DesignCommissionPermission permission;
  Instant expires_at;

  // Key, profile, approval reference and a deadline within 24 hours of now.
  bool Valid(const Instant& now) const;
  bool operator==(const DesignCommissionRequest&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Token counts a hosted reply reported; each absent when not reported.
struct DesignCommissionUsage {
  std::optional<int32_t> input_tokens, output_tokens, total_tokens;
  bool operator==(const DesignCommissionUsage&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// One commission as the store keeps it.
struct DesignCommissionRecord {
  std::string id;
  std::string binding_hash;         // SHA-256 hex of the idempotency key
  std::string digest;               // SHA-256 hex of {Request, Profile} at begin
  DesignCommissionRequest request;  // its idempotency key stored empty
  DesignCommissionProfile profile;
  size_t cursor = 0;
  DesignCommissionStep intent;
  ProviderVoiceRef voice;
  bool cleanup_confirmed = false;
  bool indeterminate = false;
  bool expired = false;
  std::string error_category, error_step, provider_status, error_detail, provider_message;
  std::string preview_artifact_id, speech_artifact_id;
  std::optional<Artifact> preview, speech;
  DesignCommissionUsage create_usage, speech_usage;
  static const jsonx::RecordDesc& JsonFields();
};

// The only view of a commission that callers receive.
struct DesignCommissionStatus {
  std::string id;
  DesignCommissionStep next;
  bool in_flight = false;
  bool indeterminate = false;
  bool cleanup_pending = false;
  bool cleanup_confirmed = false;
  bool expired = false;
  bool preview_captured = false;
  bool speech_captured = false;
  std::string error_category, error_step, provider_status, error_detail, provider_message;
  DesignCommissionUsage create_usage, speech_usage;
  bool operator==(const DesignCommissionStatus&) const = default;
};

// The record's JSON form, members named after the fields, as the spool
// keeps it; decoding is lenient.
base::Result<std::string> EncodeCommission(const DesignCommissionRecord& r);
base::Error DecodeCommission(std::string_view text, DesignCommissionRecord* r);

// The commission digest: SHA-256 hex of {"Request": request, "Profile":
// profile} in that JSON form (the duration as nanoseconds).
base::Result<std::string> CommissionDigest(const DesignCommissionRequest& request,
                                           const DesignCommissionProfile& profile);

// Whether text is valid UTF-8 of at most max bytes, not blank once trimmed.
bool ValidCommissionText(std::string_view text, size_t max);

// The status of a record.
DesignCommissionStatus CommissionStatus(const DesignCommissionRecord& r);

// A store error made safe for callers: the context's own errors unchanged,
// "capacity_exhausted" (no provider work) and "not_found" kept without
// detail, anything else "internal" / "commission_store".
base::Error SafeCommissionError(const base::Error& err);

// The "usage" counts of a hosted reply body; all absent when the body does
// not parse, has no usage, or a count is negative.
DesignCommissionUsage ParseCommissionUsage(std::string_view body);

}  // namespace synth

#endif  // SYNTH_COMMISSION_H_
