// Fuzz target: the lenient synthesis decoder never crashes, always stamps
// the edge and keeps only scene ids of the evidence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/relationships/synthesis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tools::relationships::EdgeEvidence evidence;
  evidence.a = "a";
  evidence.b = "b";
  evidence.scenes.resize(1);
  evidence.scenes[0].scene_id = "s1";
  base::Result<tools::relationships::Synthesis> s = tools::relationships::DecodeSynthesis(text, evidence);
  if (!s.ok()) return 0;
  if (s->relationship_id != "a__b" || s->characters.size() != 2) std::abort();
  for (const std::string& id : s->evidence_scene_ids) {
    if (id != "s1") std::abort();
  }
  for (const auto& p : s->turning_points) {
    if (p.scene_id != "s1") std::abort();
  }
  return 0;
}
