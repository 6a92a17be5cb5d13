// EntityAppearance is one extraction claim that a character (a person, a
// group, or something extracted as a character that is no person) is named
// at an exact span of an action line of one scene
// (story/entity/appearance/<id>.json, kind "story/entity-appearance",
// durable). Extraction writes it pending; a verdict binds or refuses it.
// SceneAppearance is an element of a profile's list of scenes it appears in.
//
// Plain values; safe to copy and to read from several threads.
//
//   if (base::Error err = appearance.Validate()) return err;
//   tolq::ExtractionGrounding g = appearance.grounding();
#ifndef TOLQPROTOCOL_CLAIMS_ENTITY_APPEARANCE_H_
#define TOLQPROTOCOL_CLAIMS_ENTITY_APPEARANCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct EntityAppearance {
  std::string id;                                      // "id": "appear_" and a ULID
  std::string scene_id;                                // "sceneId"
  std::string event_id;                                // "eventId": an "action_" event
  std::string source_hash;                             // "sourceHash"
  int64_t line_number = 0;                             // "lineNumber"
  std::string line_text;                               // "lineText"
  int64_t start_byte = 0;                              // "startByte"
  int64_t end_byte = 0;                                // "endByte"
  std::string source_phrase;                           // "sourcePhrase"
  std::vector<SourceSpan> continuation_spans;          // "continuationSpans", omitted when empty
  std::string name;                                    // "name"
  std::string entity_kind;                             // "entityKind": "individual", "group" or "non_person"
  std::string status;                                  // "status"
  std::string character_id;                            // "characterId", omitted when empty
  std::vector<std::string> classified_appearance_ids;  // "classifiedAppearanceIds", omitted when empty
  int64_t decision_seq = 0;                            // "decisionSeq", omitted when 0
  std::string reclassified_from;                       // "reclassifiedFrom", omitted when empty
  std::string reclassified_to;                         // "reclassifiedTo", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // The first broken rule, wrapping ErrNotConform(): identity and source;
  // an action event; the primary span and the name; the continuations; the
  // entity kind; the classified IDs; the links; the status.
  base::Error Validate() const;

  // The primary span followed by the continuation spans.
  std::vector<SourceSpan> Spans() const;

  // The claim's grounding: "action_" events, no speaker.
  ExtractionGrounding grounding() const;
};

// One scene of a character's or object's profile and how it is known.
struct SceneAppearance {
  std::string scene_id;  // "sceneId"
  std::string origin;    // "origin": "described", "observed" or "authored"

  static const jsonx::RecordDesc& JsonFields();
};

// The appearance-list rule of the profiles; word is "character" or
// "object" and appears in the messages.
base::Error validateAppearances(std::string_view word, const std::vector<SceneAppearance>& list);

// The event prefix an event identifier is classified by, tried in the order
// "action_", "dialogue_", "transition_", "lyric_", "synopsis_"; "" for none.
std::string_view claimEventPrefix(std::string_view event_id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_ENTITY_APPEARANCE_H_
