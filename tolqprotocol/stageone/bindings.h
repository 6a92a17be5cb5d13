// The bind-only entry to batched decisions, with which stage-one extraction
// binds the characters it parsed: every verdict must be "bound", checked
// before the package is opened, and all of them land as one story
// transaction under the package's exclusive story-transaction lock. Safe
// from several threads and processes.
//
//   base::Result<std::vector<tolq::LedgerChange>> c = tolq::AdjudicateBindings(ctx, root, entities, {}, {}, {});
#ifndef TOLQPROTOCOL_STAGEONE_BINDINGS_H_
#define TOLQPROTOCOL_STAGEONE_BINDINGS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// The committed changes, one per decision in the order entities, objects,
// locations, references. Before anything is read (ErrNotConform()): "%w:
// verdict %q is not a bind", "%w: a run mixes binds and terminal
// verdicts", "%w: change ID %s is named twice", "%w: record is decided
// twice", "%w: a batch of decisions needs at least one"; then "%w:
// decisions need committed story data" and the errors of the batched run.
base::Result<std::vector<LedgerChange>> AdjudicateBindings(const base::Context& ctx, const std::string& root,
                                                           const std::vector<EntityAppearanceAdjudication>& entities,
                                                           const std::vector<ObjectAppearanceAdjudication>& objects,
                                                           const std::vector<LocationAppearanceAdjudication>& locations,
                                                           const std::vector<ReferenceAdjudication>& references);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_BINDINGS_H_
