// Fuzz target: an entity-extraction text decodes or gives empty lists, and
// resolving its names gives either the text unchanged or JSON whose
// resolution is stable (resolving again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zarnu-tools/code/src/bot/nameresolution.h"
#include "zarnu-tools/code/src/bot/relations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)tools::bot::decodeSceneEntities(text);
  std::vector<tools::tolqpkg::CastMember> cast(2);
  cast[0].id = "character_a";
  cast[0].name = "Anna";
  cast[1].id = "character_b";
  cast[1].name = "Ben";
  cast[1].short_name = "anna";
  std::string once = tools::bot::ResolveEntityExtractionText(cast, text);
  std::string twice = tools::bot::ResolveEntityExtractionText(cast, once);
  if (once != text && twice != once) std::abort();
  return 0;
}
