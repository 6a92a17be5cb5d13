// Sealing of spool entries: AES-256-GCM under a key derived from the spool
// key, a fresh random nonce per seal, and the entry's name as associated
// data, so an entry copied over another's name fails to open. Binding names
// are an HMAC of the idempotency key under a second derived key. A Sealer is
// immutable once made and safe from several threads.
#ifndef SYNTH_SEAL_H_
#define SYNTH_SEAL_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace synth {

class Sealer {
 public:
  // Derives the sealing and naming keys from key (any length, at least 16).
  static base::Result<Sealer> Make(std::string_view key);

  // nonce (12 bytes) || ciphertext || tag (16 bytes).
  base::Result<std::string> Seal(std::string_view name, std::string_view plaintext) const;
  // The plaintext, or an error when the bytes do not authenticate under name.
  base::Result<std::string> Open(std::string_view name, std::string_view sealed) const;
  // 64 lower-case hexadecimal digits of HMAC-SHA256(naming key, text).
  std::string NameFor(std::string_view text) const;

  ~Sealer();
  Sealer(const Sealer&) = default;
  Sealer& operator=(const Sealer&) = default;

 private:
  Sealer() = default;
  std::string seal_key_;
  std::string name_key_;
};

}  // namespace synth

#endif  // SYNTH_SEAL_H_
