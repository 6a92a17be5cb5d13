// The graph deposit: one analysis run and the observations it made, written
// as write-once records under graph/ in one committed story change of kind
// "graphDeposit". A record already present with the same bytes is left
// alone, so depositing a run again changes nothing; a different record at a
// taken path is refused and nothing is committed. The first deposit also
// adds the JSON-LD context graph/context.json. Exclusion against other
// writers is the story transaction's; safe from several threads.
//
//   base::Result<tolq::LedgerChange> c = tolq::DepositGraphRun(ctx, root, observations, run);
//   if (!c.ok()) return c.error();
//   if (c->id.empty()) { /* nothing new */ }
#ifndef TOLQPROTOCOL_GRAPHRUN_DEPOSIT_H_
#define TOLQPROTOCOL_GRAPHRUN_DEPOSIT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

// "tolq: record fields cannot form a legal graph address": an observation
// whose endpoints give no path.
const base::Error& ErrIllegalGraphAddress();

// The 801 bytes of graph/context.json that a first deposit writes.
std::string_view graphContextJSON();

// "<run>/<a>__<b>.<type>": "tolq: %w: endpoints %q, %q are not durable
// IDs" or "tolq: %w: endpoints %q, %q are not in canonical order (a < b)",
// both wrapping ErrIllegalGraphAddress().
base::Result<std::string> graphObservationKey(const GraphObservation& obs);

// The record bytes of a deposit by package-relative path: the prepared run
// and each prepared observation. "%w: observation names run %q, not %q" and
// "%w: run repeats observation %s" wrap ErrNotConform(); preparation and key
// errors are returned unchanged.
base::Result<std::map<std::string, std::string>> graphDepositRecords(const base::Context& ctx, const std::string& root,
                                                                     const std::vector<GraphObservation>& observations,
                                                                     const GraphRun& run);

// path relative to root with "/" separators; path unchanged when it is not
// below root.
std::string graphRecordPath(const std::string& root, const std::string& path);

// Deposits run and its observations as one change ("change_" and the run id
// without "run_"; at the run's at; actor the run's producer). Returns the
// committed change, or an empty change when every record was already there.
// Errors: "%w: run manifest declares %d observations, got %d" and "%w: graph
// deposit needs a committed v3 story state" (ErrNotConform()); "tolq: %w:
// %s holds a different record" (ErrAlreadyExists()); graphDepositRecords's;
// the draft's and the commit's unchanged.
base::Result<LedgerChange> DepositGraphRun(const base::Context& ctx, const std::string& root,
                                           const std::vector<GraphObservation>& observations, const GraphRun& run);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GRAPHRUN_DEPOSIT_H_
