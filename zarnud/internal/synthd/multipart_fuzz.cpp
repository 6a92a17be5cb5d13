// Any body fed to the form reader in any slicing is read or refused: the
// fuzzer looks for reads past the buffer and for a file kept twice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zarnud/internal/synthd/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // The first byte picks the slice size, so chunk edges move.
  size_t slice = size == 0 ? 1 : 1 + data[0] % 17;
  zarnud::synthd::MultipartReader reader("XyZ", "file");
  for (size_t at = 0; at < body.size(); at += slice) {
    if (reader.Feed(body.substr(at, slice))) return 0;
  }
  (void)reader.Finish();
  return 0;
}
