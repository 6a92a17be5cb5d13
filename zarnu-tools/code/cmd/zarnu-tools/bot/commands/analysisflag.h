// The analysis-domain staleness flag as the analyze-all runs treat it: a
// run reports a set flag when it starts, and after its last entity clears
// it once the whole first pass is current again. The clearing notes the
// flag's time before its check and removes the flag only while it still
// holds that time, so a flag set by a commit during the check survives.
// None of these fails. Command thread only.
//
//   reportAnalysisFlag(&run, stale_count);
//   clearAnalysisFlagIfCurrent(ctx, &run);
#ifndef TOOLS_BOTCMD_COMMANDS_ANALYSISFLAG_H_
#define TOOLS_BOTCMD_COMMANDS_ANALYSISFLAG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"

namespace tools::botcmd::commands {

// The flag's warnings: "The analysis domain is flagged stale (since %s, via
// TOLQ ledger triggers)" and, when the run found no stale entity, the hint
// that no fingerprint moved. Nothing without a run, a logger, a package
// path or the flag.
void reportAnalysisFlag(RunDeps* run, int64_t stale_entities);

// The reason and whether the analysis domain is current: the full
// first-pass check over the run's package, prompt registry and analysis
// store.
std::pair<std::string, bool> analysisDomainCurrent(const base::Context& ctx, RunDeps* run);

// What clearAnalysisFlagIfCurrent asks; tests replace it to act during the
// check.
using domainCheck = std::function<std::pair<std::string, bool>(const base::Context&, RunDeps*)>;

// Removes the flag when it is set and the domain is current, logging "Analysis
// is current; cleared the %q staleness flag"; otherwise logs at debug level
// "Leaving the analysis staleness flag set: %s" with the reason ("flagged
// again during the check" when the flag's time moved meanwhile).
void clearAnalysisFlagIfCurrent(const base::Context& ctx, RunDeps* run, const domainCheck& check = {});

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ANALYSISFLAG_H_
