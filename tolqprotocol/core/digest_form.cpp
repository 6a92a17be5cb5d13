#include "tolqprotocol/core/digest_form.h"

#include <cstdint>

namespace tolq {

bool WellFormedDigest(std::string_view text) {
  if (text.size() != kDigestPrefix.size() + 64 || !text.starts_with(kDigestPrefix)) return false;
  // Every ledger record carries digests, so the test runs without branches
  // per character (the compiler vectorises it).
  unsigned hex = 1;
  for (char c : text.substr(kDigestPrefix.size())) {
    const auto u = static_cast<uint8_t>(c);
    hex &= static_cast<unsigned>(static_cast<uint8_t>(u - '0') < 10) |
           static_cast<unsigned>(static_cast<uint8_t>(u - 'a') < 6);
  }
  return hex != 0;
}

}  // namespace tolq
