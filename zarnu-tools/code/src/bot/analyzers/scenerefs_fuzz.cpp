// Fuzz target: labelling scene references of any JSON value never fails and
// is idempotent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tolqprotocol/jsonx/reader.h"
#include "zarnu-tools/code/src/bot/analyzers/scenerefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolq::JsonValue v;
  if (v.UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size), jsonx::Strict())) return 0;
  std::string once, twice;
  if (tools::bot::analyzers::labelSceneRefs(&v, &once)) std::abort();
  if (tools::bot::analyzers::labelSceneRefs(&v, &twice)) std::abort();
  if (once != twice) std::abort();
  return 0;
}
