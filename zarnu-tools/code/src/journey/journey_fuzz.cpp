// Fuzz target: the strict answer decoders of the chunk summary and the
// journey merge never crash, and whatever they accept cites only allowed
// scene ids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/journey/merge.h"
#include "zarnu-tools/code/src/journey/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tools::journey::JourneyChunk chunk;
  chunk.CharacterID = "ann";
  tools::journey::AppearanceEvidence a;
  a.SceneID = "s1";
  chunk.Appearances.push_back(a);
  base::Result<tools::journey::ChunkSummary> s = tools::journey::ParseChunkSummary(text, chunk);
  if (s.ok()) {
    for (const std::string& id : *s->EvidenceSceneIDs) {
      if (id != "s1") std::abort();
    }
  }
  base::Result<tools::journey::CharacterJourney> j = tools::journey::ParseCharacterJourney(text, {"s1"}, "ann");
  if (j.ok()) {
    for (const std::string& id : *j->EvidenceSceneIDs) {
      if (id != "s1") std::abort();
    }
  }
  return 0;
}
