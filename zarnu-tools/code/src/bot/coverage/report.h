// The coverage report file, coverage-report.json at the root of a story
// package: one JSON object whose members come in a fixed order, written
// compact by the deterministic encoder (no final line break) and read back
// strictly. Narrative members hold attributed values: absent ("none"),
// deterministic (measured here, "high") or written by a model ("llm",
// "medium", with the model's name). Plain values; safe to copy and to read
// from several threads while no one changes them.
//
//   base::Result<std::string> bytes = coverage::EncodeReport(report);
//   base::Result<coverage::CoverageReport> back = coverage::DecodeReport(*bytes);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_REPORT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/attribution.h"

namespace tools::bot::coverage {

using tolq::Attributed;
using tolq::EvidenceRef;

// The report's "schemaVersion", and the coverage prompt version a fresh
// report must carry.
inline constexpr std::string_view kSchemaVersion = "1.0.0";
inline constexpr std::string_view kPromptVersion = "1.0.0";

// One act of the three-act split; zero members are left out.
struct ActSummary {
  std::string name;         // "name"
  double percentage = 0;    // "percentage": a fraction from 0 to 1
  int64_t scene_count = 0;  // "sceneCount"
  int64_t duration_ms = 0;  // "durationMs"
  static const jsonx::RecordDesc& JsonFields();
};

struct CharacterCard {
  std::string name;                                // "name"
  Attributed<std::string> importance;              // "importance": always absent
  Attributed<std::string> arc_summary;             // "arcSummary": narrative
  Attributed<double> dialogue_weight;              // "dialogueWeight"
  int64_t scene_count = 0;                         // "sceneCount", left out when zero
  Attributed<std::vector<std::string>> strengths;  // "strengths": narrative
  Attributed<std::vector<std::string>> concerns;   // "concerns": narrative
  static const jsonx::RecordDesc& JsonFields();
};

struct SceneCard {
  int64_t index = 0;                       // "index", left out when zero
  std::string slugline;                    // "slugline"
  Attributed<std::string> summary;         // "summary": always absent
  Attributed<std::string> narrative_role;  // "narrativeRole": always absent
  std::vector<std::string> characters;     // "characters", left out when empty
  Attributed<int64_t> duration_ms;         // "durationMs"
  static const jsonx::RecordDesc& JsonFields();
};

// The production signals; every flag is always written.
struct ProductionFlags {
  bool extras_or_crowd_scenes = false;        // "extrasOrCrowdScenes"
  bool action_heavy_scenes = false;           // "actionHeavyScenes"
  bool vfx_or_stunts_signals = false;         // "vfxOrStuntsSignals"
  bool period_setting = false;                // "periodSetting"
  bool child_roles = false;                   // "childRoles"
  bool animal_roles = false;                  // "animalRoles"
  Attributed<double> contained_location_pct;  // "containedLocationPct": a fraction
  static const jsonx::RecordDesc& JsonFields();
};

// One rubric dimension; only the narrative merge makes them.
struct RubricDimension {
  std::string name;                 // "name"
  Attributed<int64_t> score;        // "score"
  Attributed<std::string> summary;  // "summary"
  double weight = 0;                // "weight", left out when zero
  static const jsonx::RecordDesc& JsonFields();
};

struct RubricReport {
  std::vector<RubricDimension> dimensions;  // "dimensions", left out when empty
  Attributed<std::string> verdict;          // "verdict"
  static const jsonx::RecordDesc& JsonFields();
};

struct StructureReport {
  Attributed<int64_t> estimated_runtime_ms;  // "estimatedRuntimeMs"
  Attributed<int64_t> page_count;            // "pageCount"
  Attributed<int64_t> scene_count;           // "sceneCount"
  std::vector<ActSummary> acts;              // "acts", left out when empty
  Attributed<std::string> pacing_notes;      // "pacingNotes": narrative
  static const jsonx::RecordDesc& JsonFields();
};

struct ViabilityReport {
  int64_t unique_locations = 0;             // "uniqueLocations", left out when zero
  int64_t cast_size = 0;                    // "castSize", left out when zero
  int64_t speaking_roles = 0;               // "speakingRoles", left out when zero
  double interior_exterior_ratio = 0;       // "interiorExteriorRatio", left out when zero
  double day_night_ratio = 0;               // "dayNightRatio", left out when zero
  Attributed<std::string> complexity_tier;  // "complexityTier"
  ProductionFlags production_flags;         // "productionFlags"
  static const jsonx::RecordDesc& JsonFields();
};

struct AssessmentReport {
  Attributed<std::vector<std::string>> strengths;  // "strengths": narrative
  Attributed<std::vector<std::string>> concerns;   // "concerns": narrative
  Attributed<std::string> notes;                   // "notes": narrative
  static const jsonx::RecordDesc& JsonFields();
};

struct CoverageReport {
  std::string report_id;                         // "reportId": a random version-4 UUID, lower case
  std::string schema_version;                    // "schemaVersion": "1.0.0"
  std::string generated_at;                      // "generatedAt": local RFC 3339, whole seconds
  std::string source_path;                       // "sourcePath": the package as given + story/screenplay.json
  Attributed<std::string> logline;               // "logline"
  Attributed<std::string> synopsis;              // "synopsis"
  Attributed<std::string> genre;                 // "genre"
  Attributed<std::string> tone;                  // "tone"
  RubricReport rubric;                           // "rubric"
  StructureReport structure;                     // "structure"
  std::vector<SceneCard> scenes;                 // "scenes", left out when empty
  std::vector<CharacterCard> characters;         // "characters", left out when empty
  ViabilityReport viability;                     // "viability"
  AssessmentReport assessment;                   // "assessment"
  int64_t tokens_used = 0;                       // "tokensUsed", left out when zero (never set)
  double duration_sec = 0;                       // "durationSec", left out when zero (never set)
  std::string source_hash;                       // "sourceHash": SHA-256 of text.fountain, left out when empty
  std::string prompt_version;                    // "promptVersion", left out when empty
  std::vector<std::string> incomplete_sections;  // "incompleteSections", left out when empty
  std::vector<std::string> warnings;             // "warnings", left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

// An attributed value nothing produced: empty, source and confidence "none".
Attributed<std::string> absentString();
Attributed<std::vector<std::string>> absentStrings();

// A measured value: source "deterministic", confidence "high", the evidence.
template <class T>
Attributed<T> Deterministic(T value, std::vector<EvidenceRef> evidence) {
  return Attributed<T>{std::move(value), "deterministic", "high", std::move(evidence), ""};
}

// A model's value: source "llm", confidence "medium", no evidence, the model.
template <class T>
Attributed<T> Narrative(T value, const std::string& model) {
  return Attributed<T>{std::move(value), "llm", "medium", {}, model};
}

// The file's bytes: compact deterministic JSON, no final line break.
base::Result<std::string> EncodeReport(const CoverageReport& report);

// The file's bytes decoded strictly.
base::Result<CoverageReport> DecodeReport(std::string_view bytes);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_REPORT_H_
