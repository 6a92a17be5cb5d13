// The JSON forms of the catalogue, diff and evaluation records: member names
// and order as the catalog commands print them, empty optional members left
// out.
#include "tolqprotocol/jsonx/codec.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/diff.h"

namespace tools::bot {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& ListedVersion::JsonFields() {
  // The table is built on the first call, which the language guards between threads, and stays on
  // the heap for the life of the process, so the returned reference is still usable during static
  // destruction. The other tables here follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("version", &ListedVersion::version),
      Field("released", &ListedVersion::released, kOmitEmpty),
      Field("deprecated", &ListedVersion::deprecated),
      Field("status", &ListedVersion::status, kOmitEmpty),
  });
  return *d;
}

// Id and kind are printed even when empty, so a reader can count on both; a missing version, hash,
// source or layer means the struct held an empty one.
const jsonx::RecordDesc& ArtifactProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ArtifactProvenance::id),
      Field("kind", &ArtifactProvenance::kind),
      Field("version", &ArtifactProvenance::version, kOmitEmpty),
      Field("hash", &ArtifactProvenance::hash, kOmitEmpty),
      Field("source", &ArtifactProvenance::source, kOmitEmpty),
      Field("layer", &ArtifactProvenance::layer, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ArtifactMetadata::JsonFields() {
  // Retained is the one member here dropped for being zero rather than empty, so its absence has
  // to be read as the zero value and not as unknown.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ArtifactMetadata::id),
      Field("kind", &ArtifactMetadata::kind),
      Field("domain", &ArtifactMetadata::domain, kOmitEmpty),
      Field("version", &ArtifactMetadata::version, kOmitEmpty),
      Field("status", &ArtifactMetadata::status, kOmitEmpty),
      Field("description", &ArtifactMetadata::description, kOmitEmpty),
      Field("tags", &ArtifactMetadata::tags, kOmitEmpty),
      Field("hash", &ArtifactMetadata::hash, kOmitEmpty),
      Field("source", &ArtifactMetadata::source, kOmitEmpty),
      Field("layer", &ArtifactMetadata::layer, kOmitEmpty),
      Field("systemMessageId", &ArtifactMetadata::system_message_id, kOmitEmpty),
      Field("schemaId", &ArtifactMetadata::schema_id, kOmitEmpty),
      Field("retained", &ArtifactMetadata::retained, kOmitZero),
      Field("family", &ArtifactMetadata::family, kOmitEmpty),
      Field("analyzer", &ArtifactMetadata::analyzer, kOmitEmpty),
      Field("type", &ArtifactMetadata::type, kOmitEmpty),
      Field("notes", &ArtifactMetadata::notes, kOmitEmpty),
      Field("usedBy", &ArtifactMetadata::used_by, kOmitEmpty),
      Field("versions", &ArtifactMetadata::versions, kOmitEmpty),
      Field("usedFor", &ArtifactMetadata::used_for, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ArtifactContent::JsonFields() {
  // The metadata goes in through Embed, which takes no member name, so the table of
  // ArtifactMetadata governs those members and a change there reaches this record too. Content has
  // no omit flag and is printed even when empty.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Embed(&ArtifactContent::metadata),
      Field("content", &ArtifactContent::content),
  });
  return *d;
}

// Without omit flags, a side with nothing in it still appears, which keeps nothing missing
// distinct from not reported.
const jsonx::RecordDesc& VariableStatus::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("present", &VariableStatus::present),
      Field("missing", &VariableStatus::missing),
  });
  return *d;
}

const jsonx::RecordDesc& VariableValidation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("valid", &VariableValidation::valid),
      Field("required", &VariableValidation::required),
      Field("optional", &VariableValidation::optional),
  });
  return *d;
}

// Unlike in ArtifactProvenance, version is kept here even when empty, so both sides of a diff show
// one.
const jsonx::RecordDesc& ArtifactSide::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("version", &ArtifactSide::version),
      Field("hash", &ArtifactSide::hash, kOmitEmpty),
      Field("source", &ArtifactSide::source, kOmitEmpty),
      Field("layer", &ArtifactSide::layer, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ArtifactDiff::JsonFields() {
  // For equal sides changed is still printed, as false, while an empty unified text is left out;
  // test changed, not the presence of unified.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ArtifactDiff::id),
      Field("from", &ArtifactDiff::from),
      Field("to", &ArtifactDiff::to),
      Field("changed", &ArtifactDiff::changed),
      Field("unified", &ArtifactDiff::unified, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& EvalCaseResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &EvalCaseResult::name),
      Field("mode", &EvalCaseResult::mode),
      Field("pass", &EvalCaseResult::pass),
      Field("detail", &EvalCaseResult::detail, kOmitEmpty),
  });
  return *d;
}

// No member is optional: a report with zero cases still prints its counters and its cases member.
const jsonx::RecordDesc& EvalReport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("prompt", &EvalReport::prompt),
      Field("ok", &EvalReport::ok),
      Field("total", &EvalReport::total),
      Field("passed", &EvalReport::passed),
      Field("failed", &EvalReport::failed),
      Field("cases", &EvalReport::cases),
  });
  return *d;
}

}  // namespace tools::bot
