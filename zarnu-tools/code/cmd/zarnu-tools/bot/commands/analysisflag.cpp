/*
 * Reports and clears the staleness flag of one trigger domain around an analyze-all run. Reporting
 * only logs. Clearing first asks a check, which is the full first-pass check unless the caller
 * passes another, and removes the flag only if the verdict is good and the flag's time did not
 * move while the check ran.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analysisflag.h"

#include "base/format.h"
#include "base/timefmt.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::botcmd::commands {

namespace {

constexpr const char* kDomain = "analysis";

}  // namespace

void reportAnalysisFlag(RunDeps* run, int64_t stale_entities) {
  if (run == nullptr || !run->Logger || run->ScreenplayPath.empty()) return;
  std::optional<base::Time> since = tools::triggers::StaleSince(run->ScreenplayPath, kDomain);
  if (!since) return;
  // A flag can carry a default time, which is worded as unknown so that no meaningless date is
  // printed.
  const std::string when = *since == base::Time{} ? "time unknown" : base::FormatRFC3339(*since);
  run->Logger->Warn(base::Sprintf("The analysis domain is flagged stale (since %s, via TOLQ ledger triggers)", when));
  if (stale_entities == 0) {
    run->Logger->Warn(
        "No fingerprint has moved — a committed change can touch what analysis reads without changing the scene "
        "text fingerprints hash. Inspect with: zarnu-tools bot staleness");
  }
}

// Needs a non-null run. A package that cannot be read counts as not current, so the flag stays
// set.
std::pair<std::string, bool> analysisDomainCurrent(const base::Context& ctx, RunDeps* run) {
  base::Result<Readiness> r = checkFirstPass(ctx, run->ScreenplayPath, scenePromptResolverOver(run->PromptRegistry),
                                             run->AnalysisStore);
  if (!r.ok()) return {"the package could not be read to check", false};
  if (r->Ready()) return {"", true};
  std::string reason;
  for (const std::string& p : r->Problems()) reason += (reason.empty() ? "" : ", ") + p;
  return {reason, false};
}

void clearAnalysisFlagIfCurrent(const base::Context& ctx, RunDeps* run, const domainCheck& check) {
  if (run == nullptr || run->ScreenplayPath.empty()) return;
  const std::string& path = run->ScreenplayPath;
  // Leaving here spares an unflagged package the cost of the full check.
  if (!tools::triggers::IsStale(path, kDomain)) return;
  // The check reads the whole package; a commit during it may set the flag
  // again, and that newer flag must stay.
  const std::optional<base::Time> noted = tools::triggers::StaleSince(path, kDomain);
  auto [reason, current] = check ? check(ctx, run) : analysisDomainCurrent(ctx, run);
  // The optionals are compared whole, so a flag that vanished during the check also counts as
  // moved. A failed check skips this test and keeps its own reason.
  if (current && tools::triggers::StaleSince(path, kDomain) != noted) {
    current = false;
    reason = "flagged again during the check";
  }
  if (current) {
    (void)tools::triggers::ClearStale(path, kDomain);
    if (run->Logger) run->Logger->Info(base::Sprintf("Analysis is current; cleared the %q staleness flag", kDomain));
    return;
  }
  if (run->Logger) run->Logger->Debug(base::Sprintf("Leaving the analysis staleness flag set: %s", reason));
}

}  // namespace tools::botcmd::commands
