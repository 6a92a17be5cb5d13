// Fuzz target: any bytes as a Final Draft XML document; what converts must
// parse as Fountain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zarnu-tools/code/src/parser/fdx.h"
#include "zarnu-tools/code/src/parser/fountain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tools::parser;
  base::Result<std::string> text = ConvertFDXToFountain(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.ok()) {
    static const FountainParser parser;
    parser.Parse(*text, nullptr);
  }
  return 0;
}
