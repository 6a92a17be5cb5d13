/*
 * Converts a journal's plaintext to its file bytes and back with OpenSSL's AES-256-GCM. Both
 * directions use one layout (magic, nonce, ciphertext, tag) and feed the cipher the same
 * additional data before the body, so a change to either must be mirrored in the other. Each call
 * makes its own cipher context, so calls share no state.
 */
#include "zarnud/internal/sceneread/seal.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/ulid.h"

namespace sceneread::internal {

namespace {

// The label that names the journal format, with its terminating zero byte.
constexpr std::string_view kLabel{"zarnud.scene-read.journal.1\0", 28};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Runs the cipher over n bytes in pieces that an int can count.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out, const unsigned char* in, size_t n) {
  // OpenSSL counts in int; 2^30 fits one, while a larger size_t could be cut short by the cast.
  constexpr size_t kPiece = size_t{1} << 30;
  while (n > 0) {
    int piece = static_cast<int>(n < kPiece ? n : kPiece);
    int len = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &len, in, piece) : EVP_DecryptUpdate(ctx, out, &len, in, piece);
    // GCM gives out as many bytes as it takes in, so any other length is a failure and both
    // pointers can move by the same piece.
    if (ok != 1 || len != piece) return false;
    out += piece;
    in += piece;
    n -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace

// The label has a fixed length, so different identities cannot yield the same bytes and no length
// field is needed.
std::string additionalData(std::string_view identity) {
  std::string aad(kLabel);
  aad.append(identity);
  return aad;
}

base::Result<std::string> sealFile(const Key& key, std::string_view identity, std::string_view plaintext) {
  // Sized once, so the pointers into it below stay valid. A 26-byte plaintext gives 58 bytes:
  // nonce at 4, ciphertext at 16, tag at 42.
  std::string out(kFraming + plaintext.size(), '\0');
  out.replace(0, kMagic.size(), kMagic);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // GCM loses its protection when a nonce repeats under one key, so every seal draws a new one,
  // even for equal plaintext.
  if (base::Error err = base::SecureRandom(std::span<uint8_t>(o + kMagic.size(), kNonceSize))) return err;
  std::string aad = additionalData(identity);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  unsigned char* nonce = o + kMagic.size();
  unsigned char* body = nonce + kNonceSize;
  int len = 0;
  int tail = 0;
  // The order matters: cipher, nonce length, key and nonce, additional data (a null output marks
  // it), body. The tag exists only after the final step, which adds no bytes in GCM.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) != 1 ||
      !update(ctx.get(), true, body, bytesOf(plaintext), plaintext.size()) ||
      EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) != 1) {
    return base::Error::New("scene-read journal: seal failed");
  }
  return out;
}

base::Result<std::string> openFile(const Key& key, std::string_view identity, std::string_view file) {
  // The size test comes first because the subtraction below would wrap for a shorter file. Exactly
  // 32 bytes passes, with an empty ciphertext.
  if (file.size() < kFraming || file.substr(0, kMagic.size()) != kMagic) {
    return base::Error::New("scene-read journal: not a sealed journal");
  }
  size_t n = file.size() - kFraming;
  const unsigned char* nonce = bytesOf(file) + kMagic.size();
  const unsigned char* body = nonce + kNonceSize;
  // The control call takes a non-const pointer, so the tag is copied out of the view.
  std::string tag(file.substr(kMagic.size() + kNonceSize + n));
  std::string aad = additionalData(identity);
  std::string out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // Decryption fills out before anything is verified; the final step compares the tag, and out is
  // returned only after that succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) != 1 ||
      !update(ctx.get(), false, o, body, n) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return base::Error::New("scene-read journal: the seal does not open");
  }
  return out;
}

}  // namespace sceneread::internal
