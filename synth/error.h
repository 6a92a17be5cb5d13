// The failure record of the synthesis engine: a stable lower-case category,
// a short detail word that never carries a provider's free text, and a flag
// telling that no provider work was done. It travels as the payload of a
// base::Error whose text is "synth: <category>[: <detail>]"; callers find it
// with Find and decide by category and flag, never by text. Plain data.
//
//   return synth::Fail(synth::kInternal, "store");
//   if (const synth::Error* e = synth::Find(err); e && e->category == synth::kNotFound) ...
#ifndef SYNTH_ERROR_H_
#define SYNTH_ERROR_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace synth {

// The categories used across the engine.
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kInvalidInput = "invalid_input";
inline constexpr const char* kNotFound = "not_found";
inline constexpr const char* kConflict = "conflict";
inline constexpr const char* kIdempotencyConflict = "idempotency_conflict";
inline constexpr const char* kUnsupportedProfile = "unsupported_profile";
inline constexpr const char* kUnsupportedTask = "unsupported_task";
inline constexpr const char* kCatalogueUnavailable = "catalogue_unavailable";
inline constexpr const char* kCostPolicyRejected = "cost_policy_rejected";
inline constexpr const char* kIndeterminate = "indeterminate";
inline constexpr const char* kContractDrift = "contract_drift";
inline constexpr const char* kProviderUnavailable = "provider_unavailable";
inline constexpr const char* kProviderRejected = "provider_rejected";
inline constexpr const char* kModelMissing = "model_missing";
inline constexpr const char* kCustodyMissing = "custody_missing";
inline constexpr const char* kCustodyInvalid = "custody_invalid";
inline constexpr const char* kCustodyUnavailable = "custody_unavailable";
inline constexpr const char* kCapacityExhausted = "capacity_exhausted";

struct Error {
  std::string category;
  std::string detail;
  bool no_provider_work = false;

  // "synth: " + category, then ": " + detail when the detail is not empty.
  std::string Text() const;
  bool operator==(const Error&) const = default;
};

// The record as a base::Error (its text is e.Text()).
base::Error AsError(const Error& e);
// Shorthand for AsError({category, detail, no_provider_work}).
base::Error Fail(std::string_view category, std::string_view detail = {}, bool no_provider_work = false);
// The first Error record in err's chain, or null.
const Error* Find(const base::Error& err);
// Whether err carries an Error record of the given category.
bool IsCategory(const base::Error& err, std::string_view category);

}  // namespace synth

#endif  // SYNTH_ERROR_H_
