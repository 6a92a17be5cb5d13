// Fuzz target: any scene answer is decoded, converted and validated without
// failing; a decoded answer converts to a record whose full answer decodes
// again, and the validator finds structure issues exactly when the checks do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/bot/validation/schemas/scene.h"
#include "zarnu-tools/code/src/bot/validation/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<tools::bot::LLMSceneAnalysis> a = tools::bot::ParseSceneAnalysisResponse(text);
  if (a.ok()) {
    tools::bot::SceneAnalysis r = tools::bot::ConvertToSceneAnalysis(&*a);
    if (r.full_analysis_json.text.empty() || !tools::bot::ParseSceneAnalysisResponse(r.full_analysis_json.text).ok()) {
      std::abort();
    }
  }
  tools::bot::validation::ValidationResult v = tools::bot::validation::SceneAnalysisValidator{}.Validate(text);
  bool structural = !tools::bot::validation::schemas::ValidateSceneAnalysis(text).empty();
  if (structural == v.IsValid()) std::abort();
  if (structural && v.HasWarnings()) std::abort();
  return 0;
}
