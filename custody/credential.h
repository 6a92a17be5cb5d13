// A resolved credential: one account's stored values as Secrets, with its
// class, expiry and subject. Plain data; safe to copy and share.
#ifndef CUSTODY_CREDENTIAL_H_
#define CUSTODY_CREDENTIAL_H_

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/timefmt.h"
#include "custody/secret.h"

namespace custody {

struct Credential {
  std::string account;
  std::string cls;
  std::map<std::string, Secret> values;  // the non-empty values of its fields
  std::optional<base::Time> expires_at;  // UTC; none when the record has none
  std::string subject;
  std::set<std::string> public_fields;  // fields of `values` shown in the clear

  // Field name to fingerprint, for every value.
  std::map<std::string, std::string> Fingerprints() const;
  // True only for a token set with an expiry not after now + skew.
  bool Expired(const base::Time& now, std::chrono::seconds skew) const;
  // Field name to plain value for every public field with a value.
  std::map<std::string, std::string> Details() const;
};

}  // namespace custody

#endif  // CUSTODY_CREDENTIAL_H_
