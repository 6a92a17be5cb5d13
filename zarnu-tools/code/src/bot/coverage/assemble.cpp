/*
 * Builds the coverage report for a story package and stores it there. AssembleCoverageReport
 * returns the stored report if it is still fresh; otherwise it loads the story, computes metrics
 * and turns them into a base report whose judgement fields are marked absent. An optional
 * synthesizer is then merged over that base, and gaps in the analysis files and in the synthesis
 * input are added as incomplete sections and warnings. Writing comes last, so the stored bytes
 * hold everything gathered before it.
 */
#include "zarnu-tools/code/src/bot/coverage/assemble.h"

#include <array>
#include <ctime>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/ulid.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::coverage {

// Uses the caller's random source when one is set and the system's secure one otherwise, so a
// fixed source gives a repeatable id. A failed source yields an error, never an id made of zero
// bytes.
base::Result<std::string> newReportID(const base::RandomSource& random) {
  std::array<uint8_t, 16> b{};
  base::Error err = random ? random(b) : base::SecureRandom(b);
  if (err) return base::Errorf("generate report id: %w", err);
  // The masks keep the low bits and force the high ones: 0xff in byte 6 becomes 0x4f, and 0xff in
  // byte 8 becomes 0xbf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits: 32 digits
    // and 4 hyphens fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[b[i] >> 4]);
    id.push_back(kHex[b[i] & 15]);
  }
  return id;
}

// The offset is looked up for this very instant, so daylight saving is right for the date given.
// If the lookup fails, the time keeps the offset it came with. Fractions of a second are cut off,
// not rounded.
std::string localRFC3339(const base::Time& t) {
  base::Time local = t;
  const time_t secs = static_cast<time_t>(t.unix_seconds);
  struct tm tm;
  if (localtime_r(&secs, &tm) != nullptr) local = base::WithOffset(t, static_cast<int32_t>(tm.tm_gmtoff));
  local.nanos = 0;
  return base::FormatRFC3339(local);
}

// Fills in what can be computed without a synthesizer. Computed figures carry evidence text with
// the numbers behind them, and judgement fields are set to absent values that stay so if no
// synthesis is merged later. The only failure is that of the id.
base::Result<CoverageReport> buildReport(const std::string& package, const tolqpkg::Model& model,
                                         const coverageMetrics& metrics, const base::Clock& clock,
                                         const base::RandomSource& random) {
  (void)model;
  CoverageReport r;
  base::Result<std::string> id = newReportID(random);
  if (!id.ok()) return base::Errorf("coverage: %w", id.error());
  r.report_id = std::move(*id);
  r.schema_version = std::string(kSchemaVersion);
  r.generated_at = localRFC3339(base::Now(clock));
  r.source_path = tolq::StoryPath(package);
  r.logline = absentString();
  r.synopsis = absentString();
  r.genre = absentString();
  r.tone = absentString();
  r.rubric.verdict = absentString();

  const std::vector<EvidenceRef> structure = {
      EvidenceRef{"structure", base::Sprintf("%d scenes parsed from screenplay.json", metrics.SceneCount)}};
  r.structure.scene_count = Deterministic(metrics.SceneCount, structure);
  r.structure.page_count = Deterministic(metrics.PageCount, structure);
  r.structure.estimated_runtime_ms = Deterministic(
      metrics.RuntimeMs, {EvidenceRef{"structure", base::Sprintf("%d scenes → %d ms estimated runtime",
                                                                 metrics.SceneCount, metrics.RuntimeMs)}});
  r.structure.acts = metrics.Acts;
  r.structure.pacing_notes = absentString();
  r.scenes = metrics.SceneCards;
  r.characters = metrics.CharacterCards;

  r.viability.unique_locations = metrics.UniqueLocations;
  r.viability.cast_size = metrics.CastSize;
  r.viability.speaking_roles = metrics.SpeakingRoles;
  r.viability.interior_exterior_ratio = metrics.InteriorRatio;
  r.viability.day_night_ratio = metrics.DayRatio;
  r.viability.complexity_tier = Deterministic(
      metrics.ComplexityTier,
      {EvidenceRef{"viability", base::Sprintf("%d unique locations, %d speaking roles → %s", metrics.UniqueLocations,
                                              metrics.SpeakingRoles, metrics.ComplexityTier)}});
  r.viability.production_flags = metrics.Flags;

  r.assessment.strengths = absentStrings();
  r.assessment.concerns = absentStrings();
  r.assessment.notes = absentString();
  return r;
}

// The flag says whether the report is fresh. A missing file is not an error and gives an empty
// optional with false; a stale report is returned with false; read, decode and freshness failures
// are errors.
base::Result<std::pair<std::optional<CoverageReport>, bool>> loadFreshReport(const std::string& package) {
  base::Result<std::string> bytes = base::ReadFile(tolqpkg::CoverageReportPath(package));
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::make_pair(std::optional<CoverageReport>(), false);
    return base::Errorf("loadFreshReport: %w", bytes.error());
  }
  base::Result<CoverageReport> report = DecodeReport(*bytes);
  if (!report.ok()) return report.error();
  base::Result<FreshnessResult> fresh = CheckFreshness(package, *report);
  if (!fresh.ok()) return fresh.error();
  return std::make_pair(std::optional<CoverageReport>(std::move(*report)), fresh->Fresh());
}

// Encoding comes first, so a report that cannot be encoded leaves the stored file untouched.
base::Error persistReport(const std::string& package, const CoverageReport& report) {
  base::Result<std::string> bytes = EncodeReport(report);
  if (!bytes.ok()) return base::Errorf("marshal: %w", bytes.error());
  // Through a synced temporary file renamed over the old one: a reader or a
  // crash sees the old report or the new one, and a link at this name is
  // replaced rather than followed.
  if (base::Error err = tolqpkg::atomicWriteMode(tolqpkg::CoverageReportPath(package), *bytes, 0644)) {
    return base::Errorf("write: %w", err);
  }
  return base::Error();
}

std::vector<std::string> buildMissingWarnings(const std::vector<AnalysisFileStatus>& missing) {
  std::vector<std::string> warnings;
  warnings.reserve(missing.size());
  for (const AnalysisFileStatus& s : missing) {
    warnings.push_back(base::Sprintf("missing analysis file for %s %q", s.EntityType, s.EntityID));
  }
  return warnings;
}

// Names each affected section once, in the fixed order scenes, characters, locations, whatever the
// input order. Entries for a location and two scenes give "scenes", "locations". Other entity
// types are ignored.
std::vector<std::string> missingEntityTypes(const std::vector<AnalysisFileStatus>& missing) {
  std::vector<std::string> sections;
  for (const char* type : {"scene", "character", "location"}) {
    for (const AnalysisFileStatus& s : missing) {
      if (s.EntityType == type) {
        sections.push_back(std::string(type) + "s");
        break;
      }
    }
  }
  return sections;
}

// A null input means no synthesis ran, and nothing is recorded. Otherwise the counts line is added
// even when nothing was missing, so a synthesized report carries at least one warning.
void recordGroundingGaps(CoverageReport& report, const SynthesisInput* input) {
  if (input == nullptr) return;
  if (!input->Missing.empty()) {
    report.incomplete_sections.insert(report.incomplete_sections.end(), input->Missing.begin(), input->Missing.end());
    report.warnings.push_back(
        base::Sprintf("coverage synthesis was not grounded in: %s", base::Join(input->Missing, ", ")));
  }
  const CoverageEvidenceCounts& c = input->Counts;
  report.warnings.push_back(base::Sprintf(
      "coverage synthesis grounding: %d journeys, %d synthesized relationships, %d co-appearance relationships, %d "
      "locations",
      c.JourneysLoaded, c.RelationshipsSynthesized, c.RelationshipsCoappearance, c.LocationsLoaded));
}

base::Result<CoverageReport> AssembleCoverageReport(const base::Context& ctx, const std::string& package,
                                                    const AssembleOptions& options) {
  if (base::Error err = ctx.Err()) return base::Errorf("coverage: %w", err);
  // Force skips the stored report altogether. Without it, a stored report that fails to load is
  // treated like a stale one: the error is dropped and the report is built again.
  if (!options.Force) {
    base::Result<std::pair<std::optional<CoverageReport>, bool>> stored = loadFreshReport(package);
    if (stored.ok() && stored->first && stored->second) return std::move(*stored->first);
  }
  base::Result<tolqpkg::Model> model = loadStory(package);
  if (!model.ok()) return model.error();
  const coverageMetrics metrics = computeMetrics(*model);
  // The time is taken before the synthesis reads anything, so an analysis
  // written during a long synthesis makes this report stale.
  base::Result<CoverageReport> built = buildReport(package, *model, metrics, options.Clock, options.Random);
  if (!built.ok()) return built.error();
  CoverageReport report = std::move(*built);

  // Declared outside the branch because the grounding step further down needs the input after the
  // synthesis is done; it stays empty when there is no synthesizer.
  std::optional<SynthesisInput> input;
  if (options.Synthesizer != nullptr) {
    input = BuildSynthesisInput(ctx, package, *model, metrics);
    base::Result<SynthesisResult> result = options.Synthesizer->Synthesize(ctx, *input);
    // A failed synthesis ends the call before anything is written, so an earlier stored report
    // survives.
    if (!result.ok()) return base::Errorf("coverage: synthesize: %w", result.error());
    mergeSynthesis(report, *result, options.Model);
  }
  report.prompt_version = options.PromptVersion.empty() ? std::string(kPromptVersion) : options.PromptVersion;
  // A failed hash does not stop assembly; source_hash just stays unset.
  if (base::Result<std::string> hash = hashFile(tolq::FountainPath(package)); hash.ok()) {
    report.source_hash = std::move(*hash);
  }
  // Appends to whatever the report already lists, and runs before the grounding step, so
  // missing-file warnings come ahead of the grounding ones.
  if (auto deps = EnumerateDependencies(package); deps.ok() && !deps->second.empty()) {
    for (std::string& s : missingEntityTypes(deps->second)) report.incomplete_sections.push_back(std::move(s));
    for (std::string& w : buildMissingWarnings(deps->second)) report.warnings.push_back(std::move(w));
  }
  recordGroundingGaps(report, input ? &*input : nullptr);
  // A failed write does not cost the caller the report. The warning is added after encoding, so it
  // appears only in the returned copy.
  if (base::Error err = persistReport(package, report)) {
    report.warnings.push_back(base::Sprintf("coverage: persist report: %v", err));
  }
  return report;
}

}  // namespace tools::bot::coverage
