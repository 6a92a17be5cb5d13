// ObjectAppearance is one extraction claim that a stretch of an action line
// mentions a thing (story/object/appearance/<id>.json, kind
// "story/object-appearance", durable): the exact source span, the noun it
// would be shown under and the objects it might be. Extraction writes it
// pending; a decision binds it to an object, refuses it or leaves it
// unresolved, and a bound mention may carry where it happens.
//
// Plain values; safe to copy and to read from several threads.
//
//   if (base::Error err = appearance.Validate()) return err;
//   tolq::ExtractionGrounding g = appearance.grounding();
#ifndef TOLQPROTOCOL_ENTITY_OBJECT_APPEARANCE_H_
#define TOLQPROTOCOL_ENTITY_OBJECT_APPEARANCE_H_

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

// Where a bound mention happens and on what evidence.
struct ObjectAppearanceLocation {
  // "evidenceKind": "scene-heading", "source-context", "location-appearance"
  // or "unresolved".
  std::string evidence_kind;
  std::string location_id;               // "locationId", omitted when empty
  std::string location_appearance_id;    // "locationAppearanceId", omitted when empty
  std::vector<SourceSpan> source_spans;  // "sourceSpans": the context text, omitted when empty
  int64_t decision_seq = 0;              // "decisionSeq": the location decision it rests on; always written

  static const jsonx::RecordDesc& JsonFields();
};

struct ObjectAppearance {
  std::string id;                                                // "id": "appear_" and a ULID
  std::string scene_id;                                          // "sceneId"
  std::string event_id;                                          // "eventId": an "action_" event
  std::string source_hash;                                       // "sourceHash"
  int64_t line_number = 0;                                       // "lineNumber"
  std::string line_text;                                         // "lineText"
  int64_t start_byte = 0;                                        // "startByte"
  int64_t end_byte = 0;                                          // "endByte"
  std::string source_phrase;                                     // "sourcePhrase"
  std::vector<SourceSpan> continuation_spans;                    // "continuationSpans", omitted when empty
  std::string display_noun;                                      // "displayNoun"
  std::optional<std::vector<std::string>> candidate_object_ids;  // "candidateObjectIds": present, [] allowed
  std::string proposed_object_id;                                // "proposedObjectId", omitted when empty
  std::string status;                                            // "status"
  std::string object_id;                                         // "objectId", omitted when empty
  int64_t decision_seq = 0;                                      // "decisionSeq", omitted when 0
  std::string reclassified_from;                                 // "reclassifiedFrom", omitted when empty
  std::string reclassified_to;                                   // "reclassifiedTo", omitted when empty
  std::optional<ObjectAppearanceLocation> appearance_location;   // "appearanceLocation", omitted when absent

  static const jsonx::RecordDesc& JsonFields();

  // The first of the record's 21 checks that fails, wrapping
  // ErrNotConform(): identifiers, source hash, an action event, the primary
  // span, the continuations, the display noun, the candidates and the
  // proposed id, the status, the links, then the occurrence location.
  base::Error Validate() const;

  // Checks the source hash and spans against the package's text.fountain,
  // then admits only pending records ("terminal object appearance requires
  // a ledger-backed decision and application transaction"). The document
  // handle runs it before an ordinary save or create.
  base::Error ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const;

  // The primary span followed by the continuation spans.
  std::vector<SourceSpan> Spans() const;

  // The claim's grounding: "action_" events, no speaker.
  ExtractionGrounding grounding() const;
};

// The parts of Validate: checks 8-10, 11-14 and 16-21.
base::Error validateObjectCandidates(const ObjectAppearance& a);
base::Error validateObjectAppearanceStatus(const ObjectAppearance& a);
base::Error validateObjectAppearanceLocation(const ObjectAppearance& a);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_OBJECT_APPEARANCE_H_
