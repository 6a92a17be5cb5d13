// The stage-one relations that hold in a package's committed state: an
// accepted relation candidate whose single model assertion was landed by a
// linked "relationDeposit" change (the candidate as committed then, or
// differing only in its pins), whose correction chain does not retract it,
// which still grounds in the current screenplay text and whose endpoints
// still validate against the current assertion. The same read checks that
// every model relation assertion belongs to exactly one accepted candidate
// and every graph correction lies on an accepted relation's chain; a breach
// fails the whole read (ErrNotConform()), a relation that merely no longer
// holds is left out. Writes nothing; the committed read takes the shared
// story-transaction lock, history snapshots are read after it without one.
// Safe from several threads and processes.
//
//   base::Result<std::vector<tolq::CurrentStageOneRelation>> r =
//       tolq::ReadCurrentStageOneRelations(ctx, root);
#ifndef TOLQPROTOCOL_STAGEONE_CURRENT_RELATIONS_H_
#define TOLQPROTOCOL_STAGEONE_CURRENT_RELATIONS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/ledger.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One current relation.
struct CurrentStageOneRelation {
  RelationCandidate candidate;               // "candidate": as committed
  GraphAssertion assertion;                  // "assertion": the end of the correction chain
  std::vector<GraphCorrection> corrections;  // "corrections": in chain order
  std::string resolved_from_id;              // "resolvedFromId": from, a location redirect-resolved
  std::string resolved_to_id;                // "resolvedToId"
  LedgerAction decision;                     // "decision": the accepting action
  LedgerOutcome outcome;                     // "outcome": its landed outcome
  LedgerChange change;                       // "change": the "relationDeposit" change

  static const jsonx::RecordDesc& JsonFields();
};

// The current relations of the package at path, ascending by candidate id.
// Errors (wrapping ErrNotConform() unless said): the committed read's, the
// redirects' and the corrections' unchanged; "invalid committed graph
// assertion %s" and "invalid committed relation candidate %s" (path);
// "accepted candidate %s has no exact single assertion", "relation %s has
// no linked landed decision" (candidate id); the proposal digest's, the
// deposit manifest's, the chain's and Resolve's unchanged; "model relation
// assertion %s has no accepted candidate" (the candidate id it names) and
// "graph correction %s has no accepted relation" (corrected assertion id).
// Files are examined in ascending path order.
base::Result<std::vector<CurrentStageOneRelation>> ReadCurrentStageOneRelations(const base::Context& ctx,
                                                                                const std::string& path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_CURRENT_RELATIONS_H_
