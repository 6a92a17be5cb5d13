// LocationAppearance is one extraction claim that a phrase of an action line
// names or describes a place (story/location/appearance/<id>.json, kind
// "story/location-appearance", durable): the cited span, the known locations
// it may mean, an optional new place, and after a verdict the bound location.
// Verdicts reach the package only through story transactions, so the
// handle's Save admits only pending records (ValidatePackageEvidence).
//
// Plain values; safe to copy and to read from several threads.
//
//   if (base::Error err = appearance.Validate()) return err;
#ifndef TOLQPROTOCOL_CLAIMS_LOCATION_APPEARANCE_H_
#define TOLQPROTOCOL_CLAIMS_LOCATION_APPEARANCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct LocationAppearance {
  std::string id;                                                  // "id"
  std::string scene_id;                                            // "sceneId"
  std::string event_id;                                            // "eventId"
  std::string source_hash;                                         // "sourceHash"
  int64_t line_number = 0;                                         // "lineNumber"
  std::string line_text;                                           // "lineText"
  int64_t start_byte = 0;                                          // "startByte"
  int64_t end_byte = 0;                                            // "endByte"
  std::string source_phrase;                                       // "sourcePhrase"
  std::vector<SourceSpan> continuation_spans;                      // "continuationSpans", omitted when empty
  std::optional<std::vector<std::string>> candidate_location_ids;  // "candidateLocationIds": present, [] allowed
  std::string proposed_location_id;                                // "proposedLocationId", omitted when empty
  std::string proposed_display_name;                               // "proposedDisplayName", omitted when empty
  std::string status;                                              // "status"
  std::string location_id;                                         // "locationId", omitted when empty
  int64_t decision_seq = 0;                                        // "decisionSeq", omitted when 0
  std::string reclassified_from;                                   // "reclassifiedFrom", omitted when empty
  std::string reclassified_to;                                     // "reclassifiedTo", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // The first broken rule, wrapping ErrNotConform(): identifiers; source
  // hash; an action event; the primary span; the continuations; candidates
  // and proposal; the links; the status.
  base::Error Validate() const;

  // Checks the record's source hash and spans against the package's
  // text.fountain, then admits only pending records. The document handle's
  // Save runs it before writing.
  base::Error ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const;

  // The primary span followed by the continuation spans.
  std::vector<SourceSpan> Spans() const;

  // The claim's grounding: "action_" events, no speaker.
  ExtractionGrounding grounding() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_LOCATION_APPEARANCE_H_
