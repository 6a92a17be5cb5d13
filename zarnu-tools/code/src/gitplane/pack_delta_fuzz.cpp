// Fuzz target: any bytes as a base and a delta on it (the first byte says
// how long the base is, in 16-byte steps); an applied delta is exactly the
// size its header names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/gitplane/packfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t base_size = std::min<size_t>(in.size(), size_t{data[0]} * 16);
  const std::string_view base = in.substr(0, base_size);
  const std::string_view delta = in.substr(base_size);
  base::Result<std::string> out = tools::gitplane::ApplyDelta(base, delta);
  if (!out.ok()) return 0;
  // The target's size is the second varint of the delta.
  size_t at = 0;
  uint64_t sizes[2] = {0, 0};
  for (uint64_t& v : sizes) {
    int shift = 0;
    while (true) {
      const auto c = static_cast<unsigned char>(delta[at++]);
      v |= uint64_t{c & 0x7fu} << shift;
      shift += 7;
      if ((c & 0x80u) == 0) break;
    }
  }
  if (sizes[0] != base.size() || sizes[1] != out->size()) std::abort();
  return 0;
}
