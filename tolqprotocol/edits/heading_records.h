// The records that heading decisions carry in their ledger actions'
// extensions: the heading evidence of a pair of scene headings
// ("headingEvidence") and the record of what a location split restored
// ("locationSplit"). Also the evidence of one heading as the heading read
// reports it. Extensions are kept as plain JSON values: a record goes in
// through normalizedExtension (encoded, decoded into a generic value and
// encoded again, members in name order) and comes out through
// decodeExtension. Plain values; safe to copy and share.
#ifndef TOLQPROTOCOL_EDITS_HEADING_RECORDS_H_
#define TOLQPROTOCOL_EDITS_HEADING_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// One heading as evidence: the scene and the span of its heading line, the
// slugline as the phrase.
struct HeadingLocationEvidence {
  std::string scene_id;  // "sceneId"
  SourceSpan span;       // "span"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const HeadingLocationEvidence&) const = default;
};

// The "headingEvidence" extension of a heading decision.
struct headingEvidenceRecord {
  std::string source_hash;            // "sourceHash": the text the evidence was taken from
  HeadingLocationEvidence canonical;  // "canonical"
  HeadingLocationEvidence retired;    // "retired"

  static const jsonx::RecordDesc& JsonFields();
};

// The "locationSplit" extension of a split: the merge it undid and what it
// gave back to the retired location. Every list is written, [] when empty.
struct LocationSplitRecord {
  int64_t merge_seq = 0;                         // "mergeSeq"
  std::string canonical_id;                      // "canonicalId": the surviving location
  std::string retired_id;                        // "retiredId": the location brought back
  std::vector<std::string> scenes;               // "scenes": in story-index order
  std::vector<std::string> registry_names;       // "registryNames": ascending
  std::vector<std::string> appearances;          // "appearances": in path order
  std::vector<std::string> relation_candidates;  // "relationCandidates": in path order

  static const jsonx::RecordDesc& JsonFields();
};

// The extension key of heading evidence and of a split record.
inline constexpr std::string_view kHeadingEvidenceExtension = "headingEvidence";
inline constexpr std::string_view kLocationSplitExtension = "locationSplit";

// value as a plain JSON value: its encoding decoded into a generic value and
// encoded again (object members in name order). The encoder's error.
base::Result<jsonx::RawValue> normalizedExtensionValue(const jsonx::RawValue& value);

// record encoded, then normalizedExtensionValue.
template <class T>
base::Result<jsonx::RawValue> normalizedExtension(const T& record) {
  base::Result<std::string> text = jsonx::Marshal(record);
  if (!text.ok()) return text.error();
  return normalizedExtensionValue(jsonx::RawValue{std::move(*text)});
}

// The extension value decoded into T; the decoder's error.
template <class T>
base::Result<T> decodeExtension(const jsonx::RawValue& value) {
  T out;
  if (base::Error err = jsonx::Unmarshal(value.text, &out)) return err;
  return out;
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_HEADING_RECORDS_H_
