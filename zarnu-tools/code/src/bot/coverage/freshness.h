// The contract between a stored coverage report and its package: whether
// the report may be reused (the screenplay text unchanged, no analysis
// document written after the report, the current prompt version) and which
// per-entity analysis documents the report summarises, present or missing.
// Reads only; every call reads the package afresh. Safe from several threads.
//
//   base::Result<coverage::FreshnessResult> f = coverage::CheckFreshness(pkg, report);
//   if (f.ok() && !f->Fresh()) { /* f->Reasons says why */ }
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FRESHNESS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FRESHNESS_H_

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "zarnu-tools/code/src/bot/coverage/report.h"

namespace tools::bot::coverage {

// Why a report is stale; reported in this order.
using StaleReason = std::string;
inline constexpr std::string_view kSourceHashMismatch = "source_hash_mismatch";
inline constexpr std::string_view kAnalysisNewerThanReport = "analysis_newer_than_report";
inline constexpr std::string_view kPromptVersionChanged = "prompt_version_changed";

struct FreshnessResult {
  std::string Status;                // "fresh" or "stale"
  std::vector<StaleReason> Reasons;  // empty when fresh
  // Whether Status is "fresh".
  bool Fresh() const { return Status == "fresh"; }
};

// One per-entity analysis document a report depends on.
struct AnalysisFileStatus {
  std::string EntityType;  // "scene", "character" or "location"
  std::string EntityID;
  std::string Path;  // AnalysisDocumentPath of the package, type and id
  bool Present = false;
};

// The reasons that apply, in order; an empty sourceHash, generatedAt or
// promptVersion skips its test. Errors: "contract: hash source file: %w",
// "contract: parse generatedAt %q: %w", and those of anyAnalysisNewerThan.
base::Result<FreshnessResult> CheckFreshness(const std::string& package, const CoverageReport& report);

// (every status, the missing ones): scenes, then characters, then
// locations, each in model order; a document that exists but does not load
// counts as present. "contract: load story: %w".
base::Result<std::pair<std::vector<AnalysisFileStatus>, std::vector<AnalysisFileStatus>>> EnumerateDependencies(
    const std::string& package);

// The SHA-256 of the file's bytes, read in pieces, as 64 lower-case hex
// digits; empty without the file. "hashFile open: %w", "hashFile copy: %w".
base::Result<std::string> hashFile(const std::string& path);

// Whether a recorded scene, character or location analysis document was
// modified strictly after t. "contract: list %q analyses: %w", "contract:
// stat analysis %q/%q: %w".
base::Result<bool> anyAnalysisNewerThan(const std::string& package, const base::Time& t);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FRESHNESS_H_
