// The coverage report assembly: AssembleCoverageReport reuses the stored
// coverage-report.json while the freshness contract holds, otherwise
// computes the metrics, optionally asks a synthesizer for the narrative,
// records the missing evidence and writes the file atomically (a synced
// temporary file renamed over it, then the folder synced), so a reader or a
// crash sees the old report or the new one. One assembly per package at a
// time; the file is written without a lock.
//
//   coverage::AssembleOptions o;
//   o.Synthesizer = &synth;
//   o.Model = synth.Model();
//   base::Result<coverage::CoverageReport> r = coverage::AssembleCoverageReport(ctx, "film.tolq", o);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_ASSEMBLE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_ASSEMBLE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "zarnu-tools/code/src/bot/coverage/freshness.h"
#include "zarnu-tools/code/src/bot/coverage/input.h"
#include "zarnu-tools/code/src/bot/coverage/metrics.h"
#include "zarnu-tools/code/src/bot/coverage/report.h"
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"

namespace tools::bot::coverage {

struct AssembleOptions {
  bool Force = false;                           // rebuild even when the stored report is fresh
  std::string PromptVersion;                    // recorded; empty means "1.0.0"
  const LLMSynthesizer* Synthesizer = nullptr;  // absent: a deterministic report
  std::string Model;                            // recorded on every narrative value
  base::Clock Clock;                            // "generatedAt"; empty means the system clock
  base::RandomSource Random;                    // "reportId"; empty means the system's secure source
};

// The stored report while fresh, else a new one, written to the package.
// Errors: "coverage: %w" (an ended context, or a random source that cannot
// make a report id), "coverage: read the model: %w", "coverage: synthesize:
// %w"; in these cases nothing is written. A failed write is only the last
// warning of the returned report ("coverage: persist report: %v").
base::Result<CoverageReport> AssembleCoverageReport(const base::Context& ctx, const std::string& package,
                                                    const AssembleOptions& options);

// Every deterministic member; every narrative member absent. "generatedAt"
// is the local time of clock in whole seconds; "coverage: %w" when random
// cannot make the report id.
base::Result<CoverageReport> buildReport(const std::string& package, const tolqpkg::Model& model,
                                         const coverageMetrics& metrics, const base::Clock& clock,
                                         const base::RandomSource& random);

// (the stored report, whether it is fresh); no report without the file.
// "loadFreshReport: %w" for another read failure; decode and freshness
// errors unchanged.
base::Result<std::pair<std::optional<CoverageReport>, bool>> loadFreshReport(const std::string& package);

// Encodes the report ("marshal: %w") and replaces coverage-report.json
// atomically with mode 0644 ("write: %w"). A link at that name is replaced,
// never followed.
base::Error persistReport(const std::string& package, const CoverageReport& report);

// "missing analysis file for %s %q" per missing status, in order.
std::vector<std::string> buildMissingWarnings(const std::vector<AnalysisFileStatus>& missing);
// "scenes", "characters", "locations" for the types that have a missing status.
std::vector<std::string> missingEntityTypes(const std::vector<AnalysisFileStatus>& missing);
// The synthesis input's missing layers and counts, as sections and warnings.
void recordGroundingGaps(CoverageReport& report, const SynthesisInput* input);

// A random version-4 UUID in lower-case hex with dashes.
base::Result<std::string> newReportID(const base::RandomSource& random);
// The local time of t in whole seconds with its offset ("Z" for UTC).
std::string localRFC3339(const base::Time& t);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_ASSEMBLE_H_
