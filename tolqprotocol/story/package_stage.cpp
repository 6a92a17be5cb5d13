/*
 * Turns stage names into comparable positions, lists the JSON members of the package-stage record,
 * checks a record and answers a package's stage. Ordinal carries the rest: ParsePackageStage
 * accepts a text only when its ordinal is not negative, and Validate passes the record's stage
 * through ParsePackageStage. StageForPackage reads the record first and turns to the screenplay
 * view only when the record is not found. It calls neither Validate nor ParsePackageStage, so a
 * stored stage is handed on unchecked.
 */
#include "tolqprotocol/story/package_stage.h"

#include <vector>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace tolq {

int PackageStage::Ordinal() const {
  for (size_t i = 0; i < kPackageStages.size(); ++i) {
    if (name == kPackageStages[i]) return static_cast<int>(i);
  }
  return -1;
}

base::Error PackageStage::MarshalJSON(std::string* out) const {
  base::Result<std::string> text = jsonx::Marshal(name);
  // On failure *out keeps its old content, since it is assigned only once the text is known to
  // exist.
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return base::Error();
}

base::Error PackageStage::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  // Takes any JSON string: "Parsed" decodes without error and is refused only when Validate runs.
  return jsonx::Unmarshal(text, &name, options);
}

base::Result<PackageStage> ParsePackageStage(std::string_view text) {
  PackageStage stage(text);
  if (stage.Ordinal() >= 0) return stage;
  // Built only on the failing path, for %v to print as the bracketed list in the message.
  const std::vector<std::string_view> five(kPackageStages.begin(), kPackageStages.end());
  return Nonconform("%q is not a package stage; the five are %v", text, five);
}

const jsonx::RecordDesc& PackageStageBuild::JsonFields() {
  // Made once, on the first call; C++ makes the initialization of a local static thread-safe. The
  // object is never deleted, so the returned reference stays valid even during shutdown.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("version", &PackageStageBuild::version),
      jsonx::Field("commit", &PackageStageBuild::commit),
      jsonx::Field("builtAt", &PackageStageBuild::built_at),
  });
  return *d;
}

const jsonx::RecordDesc& PackageStageProducer::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("tool", &PackageStageProducer::tool),
      jsonx::Field("build", &PackageStageProducer::build),
  });
  return *d;
}

const jsonx::RecordDesc& PackageStageCounts::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("screenplayElements", &PackageStageCounts::screenplay_elements, jsonx::kOmitZero),
      jsonx::Field("indexedEntities", &PackageStageCounts::indexed_entities, jsonx::kOmitZero),
      jsonx::Field("enrichedEntities", &PackageStageCounts::enriched_entities, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& PackageStageRecord::JsonFields() {
  // The order here is the order of the members in the written JSON.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("packageStage", &PackageStageRecord::package_stage),
      jsonx::Field("recordedAt", &PackageStageRecord::recorded_at),
      jsonx::Field("producer", &PackageStageRecord::producer),
      jsonx::Field("counts", &PackageStageRecord::counts, jsonx::kOmitZero),
      jsonx::Field("storyId", &PackageStageRecord::story_id),
      jsonx::Field("schemaVersion", &PackageStageRecord::schema_version),
  });
  return *d;
}

base::Error PackageStageRecord::Validate() const {
  // ParsePackageStage would refuse an empty stage too; testing it first gives a message that says
  // the member is missing.
  if (package_stage.name.empty()) {
    return Nonconform("package-stage.json records no packageStage; the record exists to carry one");
  }
  if (base::Result<PackageStage> stage = ParsePackageStage(package_stage.name); !stage.ok()) return stage.error();
  if (recorded_at.empty()) {
    return Nonconform("package-stage.json records no recordedAt; a claim with no time cannot be judged current");
  }
  if (story_id.empty()) return Nonconform("package-stage.json records no storyId");
  if (schema_version.empty()) return Nonconform("package-stage.json records no schemaVersion");
  if (producer.tool.empty()) return Nonconform("package-stage.json names no producer tool");
  const PackageStageBuild& b = producer.build;
  if (b.version.empty() || b.commit.empty() || b.built_at.empty()) {
    return Nonconform(
        "producer %q records an incomplete build identity (version=%q commit=%q builtAt=%q); RFC 0067 §5 requires "
        "which BUILD made this, not which release line",
        producer.tool, b.version, b.commit, b.built_at);
  }
  return base::Error();
}

base::Result<StageAnswer> StageForPackage(const base::Context& ctx, std::string_view root) {
  base::Result<PackageStageRecord> record = Get<PackageStageRecord>(ctx, root, "");
  if (record.ok()) return StageAnswer{record->package_stage, true};
  // Only a missing record leads on to the view. A record that is there but cannot be read or
  // decoded ends the call here, so it is not covered up by an inferred stage.
  if (!base::Is(record.error(), ErrNotFound())) return record.error();

  base::Result<Story> view = Get<Story>(ctx, root, "");
  if (!view.ok()) {
    if (base::Is(view.error(), ErrNotFound())) return StageAnswer{};
    return view.error();
  }
  if (view->scenes) {
    for (const Scene& scene : *view->scenes) {
      // One element anywhere settles the answer. Inference goes no further than "parsed";
      // "indexed" and "enriched" can come only from a record.
      if (!scene.elements.empty()) return StageAnswer{PackageStage(kStageParsed), false};
    }
  }
  return StageAnswer{};
}

}  // namespace tolq
