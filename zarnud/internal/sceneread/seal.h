// Inside the scene-read journal: the sealed file's bytes. "SRJ1", a 12-byte
// nonce, the AES-256-GCM ciphertext of the plaintext and its 16-byte tag,
// with the journal label and the journal's identity as additional data, so
// that a file sealed for another journal, key or format does not open. Pure
// functions, safe from several threads.
#ifndef ZARNUD_INTERNAL_SCENEREAD_SEAL_H_
#define ZARNUD_INTERNAL_SCENEREAD_SEAL_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sceneread::internal {

inline constexpr std::string_view kMagic = "SRJ1";
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
// The bytes a sealed file holds besides its ciphertext.
inline constexpr size_t kFraming = 4 + kNonceSize + kTagSize;

using Key = std::array<unsigned char, 32>;

// The additional data: the 28-byte journal label, then the identity.
std::string additionalData(std::string_view identity);

// The sealed file of plaintext under a fresh nonce from the secure random
// source; an error when the source or the cipher fails.
base::Result<std::string> sealFile(const Key& key, std::string_view identity, std::string_view plaintext);

// The plaintext of a sealed file; an error when it is too short, carries
// other magic or does not authenticate.
base::Result<std::string> openFile(const Key& key, std::string_view identity, std::string_view file);

}  // namespace sceneread::internal

#endif  // ZARNUD_INTERNAL_SCENEREAD_SEAL_H_
