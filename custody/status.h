// The status of one account: whether a usable credential is stored, without
// any secret value (values appear only as fingerprints, except the fields the
// definition marks public). Plain data; safe to copy.
#ifndef CUSTODY_STATUS_H_
#define CUSTODY_STATUS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"

namespace custody {

inline constexpr const char* kStatePresent = "present";
inline constexpr const char* kStateExpired = "expired";
inline constexpr const char* kStateAbsent = "absent";
inline constexpr const char* kStateMisconfigured = "misconfigured";
inline constexpr const char* kStateUnavailable = "unavailable";

// True for "present" and "expired": a credential is stored.
bool Held(std::string_view state);

struct Status {
  std::string account;
  std::string title;
  std::string cls;
  std::string state;
  std::string keeper;
  std::map<std::string, std::string> fingerprints;
  std::map<std::string, std::string> details;
  std::vector<std::string> env_names;
  std::vector<std::string> missing_fields;
  std::string subject;
  std::string expires_at;  // RFC 3339, UTC; empty when none
  std::string reason;
  std::string remedy;
  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace custody

#endif  // CUSTODY_STATUS_H_
