/*
 * Ties the heading evidence and split records to their JSON member names, and rewrites an already
 * encoded extension value into the plain form in which extensions are kept.
 */
#include "tolqprotocol/edits/heading_records.h"

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/json_value.h"

namespace tolq {

const jsonx::RecordDesc& HeadingLocationEvidence::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // other statics are destroyed at exit. The other two records do the same.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &HeadingLocationEvidence::scene_id),
      jsonx::Field("span", &HeadingLocationEvidence::span),
  });
  return *d;
}

const jsonx::RecordDesc& headingEvidenceRecord::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sourceHash", &headingEvidenceRecord::source_hash),
      jsonx::Field("canonical", &headingEvidenceRecord::canonical),
      jsonx::Field("retired", &headingEvidenceRecord::retired),
  });
  return *d;
}

const jsonx::RecordDesc& LocationSplitRecord::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("mergeSeq", &LocationSplitRecord::merge_seq),
      jsonx::Field("canonicalId", &LocationSplitRecord::canonical_id),
      jsonx::Field("retiredId", &LocationSplitRecord::retired_id),
      jsonx::Field("scenes", &LocationSplitRecord::scenes),
      jsonx::Field("registryNames", &LocationSplitRecord::registry_names),
      jsonx::Field("appearances", &LocationSplitRecord::appearances),
      jsonx::Field("relationCandidates", &LocationSplitRecord::relation_candidates),
  });
  return *d;
}

base::Result<jsonx::RawValue> normalizedExtensionValue(const jsonx::RawValue& value) {
  JsonValue plain;
  // Decoding into a generic value needs no record type, so evidence taken straight from a ledger
  // action can be rewritten without passing through headingEvidenceRecord.
  if (base::Error err = jsonx::Unmarshal(value.text, &plain)) return err;
  base::Result<std::string> text = jsonx::Marshal(plain);
  if (!text.ok()) return text.error();
  return jsonx::RawValue{std::move(*text)};
}

}  // namespace tolq
