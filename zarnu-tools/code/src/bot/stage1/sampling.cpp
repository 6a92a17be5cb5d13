/*
 * Derives a repeatable-answer copy of a provider by probing it with dynamic_cast for optional
 * interfaces; a provider lacking one simply skips that step.
 */
#include "zarnu-tools/code/src/bot/stage1/sampling.h"

#include <utility>

#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::bot::stage1 {
namespace {

// An empty result means "no override", which differs from the explicit off setting returned at the
// end.
std::optional<providers::Reasoning> analysisReasoning(const providers::Provider& provider) {
  const auto* id = dynamic_cast<const providers::Identifiable*>(&provider);
  if (id == nullptr) return std::nullopt;
  std::optional<tools::providercatalog::ModelMatch> m =
      tools::providercatalog::ResolveModel(id->GetName(), id->GetModel());
  if (!m || m->model.publisher != "DeepSeek") return std::nullopt;
  providers::Reasoning off;
  off.enabled = false;
  off.max_tokens = 0;
  return off;
}

}  // namespace

std::shared_ptr<providers::Provider> WithDeterministicSampling(std::shared_ptr<providers::Provider> provider) {
  // Casting a null pointer yields null, so a null provider returns here before it is dereferenced
  // below.
  const auto* tuner = dynamic_cast<const providers::SamplingTuner*>(provider.get());
  if (tuner == nullptr) return provider;
  return tuner->WithSampling(analysisReasoning(*provider), 0.0);
}

}  // namespace tools::bot::stage1
