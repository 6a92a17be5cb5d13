/*
 * Binds each report struct to its JSON form and turns whole reports into bytes and back. Each
 * JsonFields returns a table pairing member names with struct fields, and the encoder and decoder
 * work from these tables, nested structs included. The order of entries is the order of members in
 * the file, so moving, renaming or re-flagging an entry changes the bytes of the reports. An entry
 * without an omit flag is written even when its value is zero, false or empty.
 */
#include "zarnu-tools/code/src/bot/coverage/report.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot::coverage {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// An act without scenes shrinks to its name alone, as in {"name":"Act I"}, because its other three
// values are zero.
const jsonx::RecordDesc& ActSummary::JsonFields() {
  // The table is built on the first call, once even if several threads arrive together. It is
  // never deleted, so the returned reference stays valid until the process ends, even while other
  // static objects are being destroyed. The other tables below follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &ActSummary::name),
      Field("percentage", &ActSummary::percentage, kOmitZero),
      Field("sceneCount", &ActSummary::scene_count, kOmitZero),
      Field("durationMs", &ActSummary::duration_ms, kOmitZero),
  });
  return *d;
}

// A character without dialogue still gets a "dialogueWeight" object with value 0, while a scene
// count of zero leaves no trace.
const jsonx::RecordDesc& CharacterCard::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &CharacterCard::name),
      Field("importance", &CharacterCard::importance),
      Field("arcSummary", &CharacterCard::arc_summary),
      Field("dialogueWeight", &CharacterCard::dialogue_weight),
      Field("sceneCount", &CharacterCard::scene_count, kOmitZero),
      Field("strengths", &CharacterCard::strengths),
      Field("concerns", &CharacterCard::concerns),
  });
  return *d;
}

// An empty cast list is left out, but the duration is an attributed value and is written even at 0
// ms, along with its source.
const jsonx::RecordDesc& SceneCard::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("index", &SceneCard::index, kOmitZero),
      Field("slugline", &SceneCard::slugline),
      Field("summary", &SceneCard::summary),
      Field("narrativeRole", &SceneCard::narrative_role),
      Field("characters", &SceneCard::characters, kOmitEmpty),
      Field("durationMs", &SceneCard::duration_ms),
  });
  return *d;
}

// No entry has an omit flag, so a reader can tell a flag that is false from one that is missing.
const jsonx::RecordDesc& ProductionFlags::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("extrasOrCrowdScenes", &ProductionFlags::extras_or_crowd_scenes),
      Field("actionHeavyScenes", &ProductionFlags::action_heavy_scenes),
      Field("vfxOrStuntsSignals", &ProductionFlags::vfx_or_stunts_signals),
      Field("periodSetting", &ProductionFlags::period_setting),
      Field("childRoles", &ProductionFlags::child_roles),
      Field("animalRoles", &ProductionFlags::animal_roles),
      Field("containedLocationPct", &ProductionFlags::contained_location_pct),
  });
  return *d;
}

// The score has no omit flag, so a score of 0 stays visible; a weight of 0 disappears.
const jsonx::RecordDesc& RubricDimension::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &RubricDimension::name),
      Field("score", &RubricDimension::score),
      Field("summary", &RubricDimension::summary),
      Field("weight", &RubricDimension::weight, kOmitZero),
  });
  return *d;
}

// Without dimensions the object holds just its verdict.
const jsonx::RecordDesc& RubricReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("dimensions", &RubricReport::dimensions, kOmitEmpty),
      Field("verdict", &RubricReport::verdict),
  });
  return *d;
}

// The three figures are attributed values, so an empty story still reports them as zeros with
// their source; only the act list can vanish.
const jsonx::RecordDesc& StructureReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("estimatedRuntimeMs", &StructureReport::estimated_runtime_ms),
      Field("pageCount", &StructureReport::page_count),
      Field("sceneCount", &StructureReport::scene_count),
      Field("acts", &StructureReport::acts, kOmitEmpty),
      Field("pacingNotes", &StructureReport::pacing_notes),
  });
  return *d;
}

// The plain numbers vanish at zero: a story set wholly at night has a day share of 0 and so no
// "dayNightRatio" member. A reader must take absence as 0.
const jsonx::RecordDesc& ViabilityReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("uniqueLocations", &ViabilityReport::unique_locations, kOmitZero),
      Field("castSize", &ViabilityReport::cast_size, kOmitZero),
      Field("speakingRoles", &ViabilityReport::speaking_roles, kOmitZero),
      Field("interiorExteriorRatio", &ViabilityReport::interior_exterior_ratio, kOmitZero),
      Field("dayNightRatio", &ViabilityReport::day_night_ratio, kOmitZero),
      Field("complexityTier", &ViabilityReport::complexity_tier),
      Field("productionFlags", &ViabilityReport::production_flags),
  });
  return *d;
}

// Lists nobody filled are written as attributed values with an empty array, not left out.
const jsonx::RecordDesc& AssessmentReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("strengths", &AssessmentReport::strengths),
      Field("concerns", &AssessmentReport::concerns),
      Field("notes", &AssessmentReport::notes),
  });
  return *d;
}

// Top-level layout of the file. The narrative, rubric, structure, viability and assessment members
// appear even when nothing was produced for them, while those flagged kOmitZero or kOmitEmpty come
// and go with their content.
const jsonx::RecordDesc& CoverageReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("reportId", &CoverageReport::report_id),
      Field("schemaVersion", &CoverageReport::schema_version),
      Field("generatedAt", &CoverageReport::generated_at),
      Field("sourcePath", &CoverageReport::source_path),
      Field("logline", &CoverageReport::logline),
      Field("synopsis", &CoverageReport::synopsis),
      Field("genre", &CoverageReport::genre),
      Field("tone", &CoverageReport::tone),
      Field("rubric", &CoverageReport::rubric),
      Field("structure", &CoverageReport::structure),
      Field("scenes", &CoverageReport::scenes, kOmitEmpty),
      Field("characters", &CoverageReport::characters, kOmitEmpty),
      Field("viability", &CoverageReport::viability),
      Field("assessment", &CoverageReport::assessment),
      Field("tokensUsed", &CoverageReport::tokens_used, kOmitZero),
      Field("durationSec", &CoverageReport::duration_sec, kOmitZero),
      Field("sourceHash", &CoverageReport::source_hash, kOmitEmpty),
      Field("promptVersion", &CoverageReport::prompt_version, kOmitEmpty),
      Field("incompleteSections", &CoverageReport::incomplete_sections, kOmitEmpty),
      Field("warnings", &CoverageReport::warnings, kOmitEmpty),
  });
  return *d;
}

// The initializer is positional: value, source, confidence, evidence, model. Empty evidence and an
// empty model name do not show up in the encoded object.
Attributed<std::string> absentString() { return Attributed<std::string>{"", "none", "none", {}, ""}; }

Attributed<std::vector<std::string>> absentStrings() {
  return Attributed<std::vector<std::string>>{{}, "none", "none", {}, ""};
}

base::Result<std::string> EncodeReport(const CoverageReport& report) { return jsonx::Marshal(report); }

// Decoding starts from a default report, so members that were left out on writing come back as
// zero or empty. On failure only the error is returned and the partly filled report is dropped.
base::Result<CoverageReport> DecodeReport(std::string_view bytes) {
  CoverageReport report;
  if (base::Error err = jsonx::Unmarshal(bytes, &report)) return err;
  return report;
}

}  // namespace tools::bot::coverage
