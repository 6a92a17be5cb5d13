// ULIDs and prefixed entity identifiers. A ULID is 26 characters of the
// Crockford base-32 alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ": 10 for the
// creation time in milliseconds since the Unix epoch (48 bits, so the first
// character is 0 to 7), then 16 for 80 random bits, the most significant
// 5-bit group first in each part. Identifiers made here are always upper
// case; ValidateULID also accepts lower case. Identifiers made in the same
// millisecond share their first 10 characters and are ordered only by chance.
// Every function is safe from several threads (a ULIDSource is as safe as
// the functions in it; the default one is).
//
//   base::Result<std::string> id = base::GenerateEntityID("scene_");
//   if (!id.ok()) return id.error();
//   base::ValidateULID(id->substr(6));   // true
#ifndef BASE_ULID_H_
#define BASE_ULID_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timefmt.h"

namespace base {

// Fills out with bytes from a cryptographically secure source, or fails.
using RandomSource = std::function<Error(std::span<uint8_t> out)>;

// Fills out from the operating system's secure random source (through
// OpenSSL's generator): "RAND_bytes: <reason>" when it cannot.
Error SecureRandom(std::span<uint8_t> out);

// What a ULID is made from. Empty members mean the system clock and the
// operating system's secure random source; tests set both to get known text.
struct ULIDSource {
  Clock clock;
  RandomSource random;
};

// A new ULID from the current time and 10 secure random bytes. Fails with
// "failed to generate random bytes: %w" when the random source fails.
Result<std::string> GenerateULID();
// As GenerateULID, with the time and the bytes taken from source.
Result<std::string> GenerateULID(const ULIDSource& source);

// prefix followed by a new ULID; the prefix is not checked. A failure of the
// random source is wrapped as "GenerateEntityID: %w".
Result<std::string> GenerateEntityID(std::string_view prefix);
// As GenerateEntityID, with the time and the bytes taken from source.
Result<std::string> GenerateEntityID(std::string_view prefix, const ULIDSource& source);

// Whether s is exactly 26 characters, each an ASCII digit or an ASCII letter
// of either case other than I, L, O and U. The time part is not checked.
bool ValidateULID(std::string_view s);

}  // namespace base

#endif  // BASE_ULID_H_
