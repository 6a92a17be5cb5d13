// Fuzz target: the embedded-prompt reader takes any user prompt of any kind;
// a record it gives has collapsed text and the kind's relation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/bot/binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view kind : {"scene", "character", "location", "beat"}) {
    std::optional<tools::bot::Recorded> r = tools::bot::EmbeddedPromptEvidence(kind, text);
    if (!r) continue;
    if (kind == "beat" || r->kind != "embedded-prompt") std::abort();
    if (r->relation != (kind == "scene" ? "prefix" : "equal")) std::abort();
    if (tools::bot::CollapseWhiteSpace(r->text) != r->text) std::abort();
    if (kind != "scene" && r->text.empty()) std::abort();
  }
  return 0;
}
