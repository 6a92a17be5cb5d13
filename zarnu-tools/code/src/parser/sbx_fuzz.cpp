// Fuzz target: any bytes as an SBX document; what converts must parse as
// Fountain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/sbx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tools::parser;
  base::Result<std::string> text = ConvertSBXToFountain(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.ok()) {
    static const FountainParser parser;
    parser.Parse(*text, nullptr);
  }
  return 0;
}
