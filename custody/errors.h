// The errors of the custody module. Every text begins "custody: "; callers
// test the four sentinels with base::Is after any wrapping, and read the typed
// details with base::As<UnavailableError>(err) and the like. All are plain
// values, safe to share between threads.
//
//   if (base::Is(err, custody::ErrStoreUnavailable())) {
//     const custody::UnavailableError* u = base::As<custody::UnavailableError>(err);
//     Show(u->remedy);
//   }
#ifndef CUSTODY_ERRORS_H_
#define CUSTODY_ERRORS_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace custody {

// "custody: store unavailable".
const base::Error& ErrStoreUnavailable();
// "custody: credential absent".
const base::Error& ErrCredentialAbsent();
// "custody: credential class mismatch".
const base::Error& ErrClassMismatch();
// "custody: account misconfigured".
const base::Error& ErrAccountMisconfigured();

// Why the store cannot be used.
inline constexpr const char* kReasonUnreadable = "unreadable";
inline constexpr const char* kReasonCorrupt = "corrupt";
inline constexpr const char* kReasonInsecure = "insecure_permissions";
inline constexpr const char* kReasonLocked = "store_locked";
inline constexpr const char* kReasonWriteVerification = "write_verification_failed";

// The store file or its directory cannot be used. Text:
// "custody: <source> unavailable (<reason>)[: <detail>][; remedy: <remedy>]".
struct UnavailableError {
  std::string reason;
  std::string source;
  std::string remedy;
  std::string detail;
  std::string Text() const;
};
// The error value of u; it wraps cause (may be none) and matches
// ErrStoreUnavailable.
base::Error Unavailable(UnavailableError u, base::Error cause = {});

// An account definition that cannot be used:
// "custody: <account> is misconfigured: <detail>; remedy: <remedy>".
struct MisconfiguredError {
  std::string account;
  std::string detail;
  std::string remedy;
};
base::Error Misconfigured(MisconfiguredError m);

// A credential or one of its fields is missing: "custody: <a> is missing
// field <q>" or "custody: <a> has no credential".
struct AbsentError {
  std::string account;
  std::string field;
};
base::Error Absent(AbsentError a);

// An account cannot hold the class that was to be stored.
struct ClassMismatchError {
  std::string account;
  std::string account_class;
  std::string attempted;
};
base::Error ClassMismatch(ClassMismatchError c);

// Several accounts could not be resolved: "custody: resolution failed; ..."
// listing unknown and absent ids and each unavailable store error. Matches
// ErrStoreUnavailable when `unavailable` is not empty, else
// ErrCredentialAbsent when `absent` is not empty.
struct ResolveError {
  std::vector<std::string> absent;
  std::vector<base::Error> unavailable;  // each an UnavailableError
  std::vector<std::string> unknown;
};
base::Error Resolution(ResolveError r);

}  // namespace custody

#endif  // CUSTODY_ERRORS_H_
