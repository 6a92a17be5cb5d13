// Secret carries one credential value so that it never prints: String(), the
// base formatter (%s, %v, %q, %#v), streams, gtest, MarshalText and the JSON
// encoder all show only "[redacted]"; Expose() is the one way to read the
// value. A fingerprint identifies a value without revealing it. The held bytes
// are wiped when a Secret is destroyed or overwritten. A Secret is a plain
// value; const operations are safe from several threads.
//
//   custody::Secret key("sk-...");
//   base::Sprintf("key %v", key);         // "key [redacted]"
//   key.Fingerprint();                    // "zc1:" and 8 hex digits
//   Send(key.Expose());
#ifndef CUSTODY_SECRET_H_
#define CUSTODY_SECRET_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/reader.h"

namespace custody {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // The plain value.
  const std::string& Expose() const { return value_; }
  // True when the value is empty.
  bool IsZero() const { return value_.empty(); }
  // The value's length in bytes.
  size_t Len() const { return value_.size(); }
  // Empty for an empty value, else "zc1:" and the first 8 hex digits of the
  // SHA-256 of "zarnu-custody/fingerprint/v1", a zero byte and the value.
  std::string Fingerprint() const;

  // "[redacted]".
  std::string String() const { return "[redacted]"; }
  // "custody.Secret[redacted]" (printed by %#v).
  std::string DebugString() const { return "custody.Secret[redacted]"; }
  // The 10 bytes "[redacted]".
  std::string MarshalText() const { return String(); }
  // The JSON string "[redacted]".
  base::Error MarshalJSON(std::string* out) const;
  // Refuses: a redacted text never becomes a credential value.
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);

  bool operator==(const Secret& other) const { return value_ == other.value_; }

 private:
  void Wipe();
  std::string value_;
};

// Streams "[redacted]".
std::ostream& operator<<(std::ostream& out, const Secret& secret);
// gtest's printer: "custody.Secret[redacted]".
void PrintTo(const Secret& secret, std::ostream* out);

}  // namespace custody

#endif  // CUSTODY_SECRET_H_
