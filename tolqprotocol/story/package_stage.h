// The package stage: how far a tool has processed a story package, in the
// order "empty", "imported", "parsed", "indexed", "enriched".
// PackageStageRecord is the derived document package-stage.json (kind
// "package-stage"): the stage recorded, when, by which build of which tool,
// optional counts and the story the package belongs to. It is read with Get
// and written whole with Replace; Validate runs before every write.
// StageForPackage answers a package's stage from the record, or infers it
// from the screenplay view when there is no record.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them. StageForPackage is safe from several threads.
//
//   base::Result<tolq::StageAnswer> s = tolq::StageForPackage(ctx, root);
//   if (s.ok() && s->stage.AtLeast(tolq::PackageStage(tolq::kStageParsed))) { ... }
#ifndef TOLQPROTOCOL_STORY_PACKAGE_STAGE_H_
#define TOLQPROTOCOL_STORY_PACKAGE_STAGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace jsonx {
class RecordDesc;
struct DecodeOptions;
}  // namespace jsonx

namespace tolq {

// The five stages, in order; a stage's ordinal is its position here.
inline constexpr std::string_view kStageEmpty = "empty";
inline constexpr std::string_view kStageImported = "imported";
inline constexpr std::string_view kStageParsed = "parsed";
inline constexpr std::string_view kStageIndexed = "indexed";
inline constexpr std::string_view kStageEnriched = "enriched";
inline constexpr std::array<std::string_view, 5> kPackageStages = {kStageEmpty, kStageImported, kStageParsed,
                                                                   kStageIndexed, kStageEnriched};

// A stage, held as its text; written as a JSON string. Any text may be held:
// one outside the five (the empty text included) has the ordinal -1, so it
// is before every stage, every stage is at least it, and no stage is before
// it. Names are compared exactly, case included.
struct PackageStage {
  std::string name;

  PackageStage() = default;
  explicit PackageStage(std::string_view text) : name(text) {}

  // The position among the five, or -1.
  int Ordinal() const;
  // Whether this stage's ordinal is smaller than other's.
  bool Before(const PackageStage& other) const { return Ordinal() < other.Ordinal(); }
  // Whether this stage's ordinal is at least other's.
  bool AtLeast(const PackageStage& other) const { return Ordinal() >= other.Ordinal(); }

  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);

  bool operator==(const PackageStage&) const = default;
};

// The stage named text, or "<text> is not a package stage; the five are
// [empty imported parsed indexed enriched]" wrapping ErrNotConform().
base::Result<PackageStage> ParsePackageStage(std::string_view text);

// The identity of the build that recorded a stage; all three always written.
struct PackageStageBuild {
  std::string version;   // "version"
  std::string commit;    // "commit": the source revision
  std::string built_at;  // "builtAt": the build time

  static const jsonx::RecordDesc& JsonFields();
};

// Which build of which tool recorded a stage.
struct PackageStageProducer {
  std::string tool;         // "tool": the producing program and command
  PackageStageBuild build;  // "build"

  static const jsonx::RecordDesc& JsonFields();
};

// Counts a producer reports; each written only when present (a present 0 is
// written).
struct PackageStageCounts {
  std::optional<int64_t> screenplay_elements;  // "screenplayElements"
  std::optional<int64_t> indexed_entities;     // "indexedEntities"
  std::optional<int64_t> enriched_entities;    // "enrichedEntities"

  static const jsonx::RecordDesc& JsonFields();
};

// The writers' schema version of package-stage.json.
inline constexpr std::string_view kPackageStageSchemaVersion = "1.0.0";

struct PackageStageRecord {
  PackageStage package_stage;                // "packageStage"
  std::string recorded_at;                   // "recordedAt": RFC 3339 text, not parsed
  PackageStageProducer producer;             // "producer"
  std::optional<PackageStageCounts> counts;  // "counts", omitted when absent
  std::string story_id;                      // "storyId": the "id" of info.json
  std::string schema_version;                // "schemaVersion": writers put "1.0.0"

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, wrapping ErrNotConform(): packageStage present,
  // one of the five (ParsePackageStage's error), recordedAt, storyId,
  // schemaVersion, producer tool present, and a complete build identity.
  // Values are tested for presence only.
  base::Error Validate() const;
};

// What StageForPackage answers.
struct StageAnswer {
  PackageStage stage;     // the stage; empty when none can be told
  bool recorded = false;  // whether it comes from package-stage.json
};

// The stage of the package at root. From the record when there is one (as
// stored, not validated); a failure to read or decode it is returned. Without
// a record, from the screenplay view story/screenplay.json: "parsed" when any
// of its scenes has an element, else the empty stage; a failure to read or
// decode the view is returned, and no view answers the empty stage.
base::Result<StageAnswer> StageForPackage(const base::Context& ctx, std::string_view root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_PACKAGE_STAGE_H_
