// Fuzz target: a relation answer either is refused with the malformed-answer
// code or gives relations whose four members are all non-empty; resolving
// them against an empty roster never resolves one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/relations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<std::vector<tools::bot::LLMSceneRelation>> r = tools::bot::DecodeSceneRelationExtraction(text);
  if (!r.ok()) {
    if (tools::bot::errors::CodeOf(r.error()) != tools::bot::errors::kCodeMalformed) std::abort();
    return 0;
  }
  for (const auto& rel : *r) {
    if (rel.from.empty() || rel.to.empty() || rel.relation.empty() || rel.statement.empty()) std::abort();
  }
  tools::bot::RelationRoster roster;
  for (const auto& o : tools::bot::ResolveRelationEndpoints(roster, *r)) {
    if (o.resolved || o.reason.empty()) std::abort();
  }
  return 0;
}
