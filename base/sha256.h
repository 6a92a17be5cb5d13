// SHA-256 digests, computed with OpenSSL. A Sha256 object hashes a stream of
// bytes; one object is used by one thread at a time. The free functions are
// stateless and safe from several threads.
//
//   base::Sha256 h;
//   h.Update("ab");
//   h.Update("c");
//   base::Sha256Digest d = h.Final();         // the digest of "abc"
//   base::Sha256Hex("abc");                    // "ba7816bf8f01cfea..."
//   base::DigestText("abc");                   // "sha256:ba7816bf..."
#ifndef BASE_SHA256_H_
#define BASE_SHA256_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// The 32 bytes of a SHA-256 digest.
using Sha256Digest = std::array<uint8_t, 32>;

// A streaming SHA-256 hash. OpenSSL failing to hash (it only can when out of
// memory) ends the process. A moved-from object may only be destroyed or
// assigned to.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the hashed stream.
  void Update(std::string_view bytes);

  // The digest of everything added since construction or the last Final;
  // the object then starts a new, empty stream.
  Sha256Digest Final();

 private:
  struct Ctx;  // the OpenSSL digest context
  std::unique_ptr<Ctx> ctx_;
};

// The digest of bytes.
Sha256Digest Sha256Bytes(std::string_view bytes);

// The digest of bytes as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of bytes as "sha256:" and 64 lowercase hexadecimal digits.
std::string DigestText(std::string_view bytes);

}  // namespace base

#endif  // BASE_SHA256_H_
