// Word-at-a-time scanning of JSON string text, shared by the reader and the
// writer. Internal to jsonx.
#ifndef TOLQPROTOCOL_JSONX_SCAN_H_
#define TOLQPROTOCOL_JSONX_SCAN_H_

#include <cstdint>

namespace jsonx::internal {

// Whether any of the eight bytes of w ends a plain run of string text: a
// byte below 0x20, a quotation mark, a reverse solidus or a high bit (the
// start of a multi-byte character, which needs a UTF-8 check).
inline bool WordNeedsAttention(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) != 0;
}

}  // namespace jsonx::internal

#endif  // TOLQPROTOCOL_JSONX_SCAN_H_
