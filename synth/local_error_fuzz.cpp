// Fuzz target: any error body maps to an Error record whose detail is empty
// or a shaped name, never free text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "synth/error.h"
#include "synth/local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  base::Error err = synth::LocalError(in);
  const synth::Error* e = synth::Find(err);
  if (e == nullptr) std::abort();
  for (char c : e->detail) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-' || c == '/';
    if (!ok) std::abort();
  }
  return 0;
}
