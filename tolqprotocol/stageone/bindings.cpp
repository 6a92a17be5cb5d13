/*
 * Forwards the four verdict lists unchanged to the batched decision run, where the true argument
 * selects bind-only; nothing is checked, locked or committed here, so every refusal a caller sees
 * is the one the run returned.
 */
#include "tolqprotocol/stageone/bindings.h"

#include "tolqprotocol/decisionrun/decision_run.h"

namespace tolq {

base::Result<std::vector<LedgerChange>> AdjudicateBindings(const base::Context& ctx, const std::string& root,
                                                           const std::vector<EntityAppearanceAdjudication>& entities,
                                                           const std::vector<ObjectAppearanceAdjudication>& objects,
                                                           const std::vector<LocationAppearanceAdjudication>& locations,
                                                           const std::vector<ReferenceAdjudication>& references) {
  return adjudicateRunWithIO(ctx, root, true, {}, {}, entities, objects, locations, references);
}

}  // namespace tolq
