/*
 * Encrypts spool entries with AES-256-GCM and derives keyed names for them. Make turns the
 * caller's key into two separate keys, one for Seal and Open and one for NameFor. Seal binds each
 * entry to its name as authenticated data, so Open succeeds only with the same name and key.
 */
#include "synth/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "base/encoding.h"

namespace synth {

namespace {

// A sealed entry is nonce, ciphertext, tag, which adds 28 bytes. Twelve is OpenSSL's default GCM
// nonce length, so neither direction sets it.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

std::string hmac(std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const base::Error& errSealFailed() {
  static const base::Error e = base::Error::New("synth spool: sealing failed");
  return e;
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
Sealer::~Sealer() {
  OPENSSL_cleanse(seal_key_.data(), seal_key_.size());
  OPENSSL_cleanse(name_key_.data(), name_key_.size());
}

base::Result<Sealer> Sealer::Make(std::string_view key) {
  if (key.size() < 16) return base::Error::New("synth spool: key shorter than 16 bytes");
  Sealer s;
  // HMAC-SHA256 yields the 32 bytes AES-256 needs. Changing either label changes its key: existing
  // entries would no longer open, or names no longer match.
  s.seal_key_ = hmac(key, "zarnu synth spool: sealing");
  s.name_key_ = hmac(key, "zarnu synth spool: binding names");
  return s;
}

std::string Sealer::NameFor(std::string_view text) const { return base::HexEncode(hmac(name_key_, text)); }

base::Result<std::string> Sealer::Seal(std::string_view name, std::string_view plaintext) const {
  std::string out(kNonce + plaintext.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // A fresh nonce per call, so sealing the same text twice gives different bytes. It is stored in
  // front for Open to read.
  if (RAND_bytes(o, kNonce) != 1) return errSealFailed();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order is fixed: the name goes in first, with a null output, then the plaintext; the tag
  // exists only after the final step.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(seal_key_.data()), o) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kNonce, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + kNonce + plaintext.size()) != 1) {
    return errSealFailed();
  }
  return out;
}

base::Result<std::string> Sealer::Open(std::string_view name, std::string_view sealed) const {
  static const base::Error kBad = base::Error::New("entry does not authenticate under the spool key");
  // Exactly 28 bytes is allowed and holds an empty plaintext. The check also keeps the subtraction
  // below from wrapping.
  if (sealed.size() < kNonce + kTag) return kBad;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t n = sealed.size() - kNonce - kTag;
  std::string out(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // Copied because the control call takes a non-const pointer.
  std::string tag(sealed.substr(kNonce + n));
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(seal_key_.data()), in) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1) {
    // Decryption writes output before the final step checks the tag, so unverified plaintext is
    // wiped.
    OPENSSL_cleanse(out.data(), out.size());
    return kBad;
  }
  return out;
}

}  // namespace synth
