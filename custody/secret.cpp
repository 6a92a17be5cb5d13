/*
 * Keeps plain bytes from lingering in memory: the destructor, both assignments and the source side
 * of a move all go through Wipe. A move therefore copies and then wipes its source, as moving a
 * std::string can leave a short value behind in the old object. The printing and JSON functions
 * work from fixed texts and do not read value_.
 */
#include "custody/secret.h"

#include <openssl/crypto.h>

#include "base/encoding.h"
#include "base/sha256.h"

namespace custody {

Secret::Secret(Secret&& other) noexcept : value_(other.value_) { other.Wipe(); }

// The old bytes are wiped first because assigning may free their buffer unwiped. Without the self
// check, that wipe would destroy the value about to be copied.
Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
    other.Wipe();
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

void Secret::Wipe() {
  // Must precede clear(), which resets the size but leaves the bytes. OPENSSL_cleanse is used
  // because a compiler may drop a plain memset.
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
  value_.clear();
}

std::string Secret::Fingerprint() const {
  if (value_.empty()) return "";
  base::Sha256 h;
  h.Update("zarnu-custody/fingerprint/v1");
  // The explicit length is needed: built from the bare literal, the view would end at the zero
  // byte and be empty.
  h.Update(std::string_view("\0", 1));
  h.Update(value_);
  base::Sha256Digest d = h.Final();
  std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return "zc1:" + hex.substr(0, 8);
}

base::Error Secret::MarshalJSON(std::string* out) const {
  *out = "\"[redacted]\"";
  return {};
}

base::Error Secret::UnmarshalJSON(std::string_view, const jsonx::DecodeOptions&) {
  return base::Error::New("custody: a secret cannot be decoded from JSON");
}

std::ostream& operator<<(std::ostream& out, const Secret& secret) { return out << secret.String(); }

void PrintTo(const Secret& secret, std::ostream* out) { *out << secret.DebugString(); }

}  // namespace custody
