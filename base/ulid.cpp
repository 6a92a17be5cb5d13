#include "base/ulid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "base/format.h"

namespace base {

Error SecureRandom(std::span<uint8_t> out) {
  ERR_clear_error();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return Error();
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
  return Errorf("RAND_bytes: %s", reason);
}

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kTimeChars = 10;
constexpr size_t kRandomChars = 16;
constexpr size_t kRandomBytes = 10;

// Writes length characters of value to out from right to left, each the
// alphabet character of the lowest 5 bits.
void EncodeBase32(uint64_t value, size_t length, char* out) {
  for (size_t i = length; i-- > 0;) {
    out[i] = kAlphabet[value & 31];
    value >>= 5;
  }
}

// Reads bytes as one big-endian number and writes length characters of it
// from right to left; once the bytes run out the leading characters hold the
// leftover high bits and then '0'; bits beyond length are dropped.
void EncodeBase32Bytes(std::span<const uint8_t> bytes, size_t length, char* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t next = bytes.size();
  for (size_t i = length; i-- > 0;) {
    while (bits < 5 && next > 0) {
      acc |= static_cast<uint32_t>(bytes[--next]) << bits;
      bits += 8;
    }
    out[i] = kAlphabet[acc & 31];
    acc >>= 5;
    bits = bits >= 5 ? bits - 5 : 0;
  }
}

}  // namespace

Result<std::string> GenerateULID() { return GenerateULID(ULIDSource()); }

Result<std::string> GenerateULID(const ULIDSource& source) {
  std::array<uint8_t, kRandomBytes> random{};
  Error err = source.random ? source.random(random) : SecureRandom(random);
  if (err) return Errorf("failed to generate random bytes: %w", err);
  // A time before the epoch wraps like an unsigned conversion would; the
  // clocks in use never give one.
  const uint64_t millis = static_cast<uint64_t>(UnixMillis(Now(source.clock)));
  std::string id(kTimeChars + kRandomChars, '0');
  EncodeBase32(millis, kTimeChars, id.data());
  EncodeBase32Bytes(random, kRandomChars, id.data() + kTimeChars);
  return id;
}

Result<std::string> GenerateEntityID(std::string_view prefix) { return GenerateEntityID(prefix, ULIDSource()); }

Result<std::string> GenerateEntityID(std::string_view prefix, const ULIDSource& source) {
  Result<std::string> ulid = GenerateULID(source);
  if (!ulid.ok()) return Errorf("GenerateEntityID: %w", ulid.error());
  std::string id(prefix);
  id += *ulid;
  return id;
}

bool ValidateULID(std::string_view s) {
  if (s.size() != kTimeChars + kRandomChars) return false;
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const bool letter = upper >= 'A' && upper <= 'Z';
    if (!digit && !letter) return false;
    if (upper == 'I' || upper == 'L' || upper == 'O' || upper == 'U') return false;
  }
  return true;
}

}  // namespace base
