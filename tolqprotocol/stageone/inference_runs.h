// Inference accounting of stage one: one ledger run (LedgerRun) appended to
// story/ledger.json for every model call stage one makes, so that results
// and decisions can name the run they came from. Apart from the story
// commits this is the only writer of the ledger; it replaces the file whole
// through a publisher the caller supplies and adds no change. Appends are
// serialised with every story commit by the package's exclusive
// story-transaction lock; safe from several threads and processes.
//
//   base::Result<tolq::LedgerRun> r = tolq::appendStageOneInferenceRunWithPublisher(
//       ctx, root, tolq::publishStoryTransactionFile, run);
#ifndef TOLQPROTOCOL_STAGEONE_INFERENCE_RUNS_H_
#define TOLQPROTOCOL_STAGEONE_INFERENCE_RUNS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// Replaces target (absolute, under root) with bytes durably; the standard
// one is publishStoryTransactionFile, whose temporary file lies in
// history/transactions where recovery removes a killed writer's leftover.
using StageOneLedgerPublisher =
    std::function<base::Error(const std::string& root, const std::string& target, std::string_view bytes)>;

// Appends run to the ledger of the package at root and returns it as
// stored (its seq one above the ledger's highest). A run with the id of a
// stored run and the same accounting returns the stored run and writes
// nothing. Errors: "%w: invalid Stage 1 inference run" and "%w: invalid
// Stage 1 inference run time" (ErrNotConform()); the lock's, recovery's and
// the ledger read's; "%w: inference accounting needs committed v3 story
// history"; the served-file check's; "%w: inference run ID has different
// accounting" (ErrChanged()); the retry comparison's; the next ledger's
// Validate; "tolq: encode Stage 1 inference run: %w"; the context's (nothing
// written); the publisher's.
base::Result<LedgerRun> appendStageOneInferenceRunWithPublisher(const base::Context& ctx, const std::string& root,
                                                                const StageOneLedgerPublisher& publish, LedgerRun run);

// The field checks of a new run: seq 0, a "run_" id, producer, provider
// and model set, no negative count or cost.
base::Error validateNewLedgerRun(const LedgerRun& run);

// The first stored run with run's id: (found, the stored run), or "%w:
// inference run ID has different accounting" when its content differs.
base::Result<std::optional<LedgerRun>> committedRunRetry(const std::vector<LedgerRun>& runs, LedgerRun run);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_INFERENCE_RUNS_H_
