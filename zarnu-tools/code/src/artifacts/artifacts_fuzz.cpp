// Fuzz target: a stored file either fails to read or reads to a result that
// encodes and reads back to the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/artifacts/artifacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<tools::artifacts::Result> r = tools::artifacts::DecodeStored(text);
  if (!r.ok()) return 0;
  base::Result<std::string> bytes = tools::artifacts::EncodeStored(*r);
  if (!bytes.ok()) return 0;  // envelope or texts that are not valid UTF-8
  base::Result<tools::artifacts::Result> again = tools::artifacts::DecodeStored(*bytes);
  if (!again.ok() || !tools::artifacts::SameResult(*r, *again)) std::abort();
  return 0;
}
