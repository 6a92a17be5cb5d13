// Any bytes given to the WAV reader are read or refused, never more: the
// fuzzer looks for reads past the input and for sizes that overflow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zarnud/internal/synthd/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)zarnud::synthd::ReadWAV(bytes);
  (void)zarnud::synthd::JoinWAVs({bytes, bytes}, 0.01);
  return 0;
}
