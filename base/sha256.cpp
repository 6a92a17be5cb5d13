/*
 * Hashes bytes through OpenSSL's EVP calls, either piece by piece in a context the object owns or
 * in one call. Both ways share the algorithm object that Md() returns, and the text forms are
 * built on the one-call digest. A failed OpenSSL call ends the process, so callers have no error
 * to check.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/encoding.h"

namespace base {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "base::Sha256: OpenSSL %s failed\n", what);
  std::abort();
}

// The SHA-256 implementation, fetched once: passing Md() to each call
// makes OpenSSL 3 look the algorithm up again every time.
const EVP_MD* Md() {
  // A function-local static is initialised once even when threads race here; the fetched object is
  // kept until the process ends.
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) Fail("EVP_MD_fetch");
    return fetched;
  }();
  return md;
}

std::string_view AsText(const Sha256Digest& d) {
  return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr) Fail("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(ctx_->md, Md(), nullptr) != 1) Fail("EVP_DigestInit_ex");
}

// Defaulted here, where Ctx is complete, because unique_ptr needs the whole type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) Fail("EVP_DigestUpdate");
}

Sha256Digest Sha256::Final() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1 || len != out.size()) {
    Fail("EVP_DigestFinal_ex");
  }
  // A finished context takes no more updates until it is initialised again.
  if (EVP_DigestInit_ex(ctx_->md, Md(), nullptr) != 1) Fail("EVP_DigestInit_ex");
  return out;
}

Sha256Digest Sha256Bytes(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, Md(), nullptr) != 1 || len != out.size()) {
    Fail("EVP_Digest");
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) { return HexEncode(AsText(Sha256Bytes(bytes))); }

std::string DigestText(std::string_view bytes) { return "sha256:" + Sha256Hex(bytes); }

}  // namespace base
