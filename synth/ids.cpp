/*
 * Draws random ids and tests id text by length and alphabet.
 */
#include "synth/ids.h"

#include <openssl/rand.h>

#include "base/encoding.h"

namespace synth {

base::Result<std::string> NewID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return base::Error::New("synth: read random bytes failed");
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

bool IsHexID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// 37 is the 5 characters of "lora-" plus 32 digits; the length test comes first so that substr(5)
// stays in range.
bool IsLoRAID(std::string_view id) { return id.size() == 37 && id.substr(0, 5) == "lora-" && IsHexID(id.substr(5)); }

bool IsArtifactID(std::string_view id) { return IsHexID(id) || IsLoRAID(id) || id == kLoRAIndexID; }

}  // namespace synth
