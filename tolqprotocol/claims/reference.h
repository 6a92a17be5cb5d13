// Reference is one extraction claim that a phrase of one line (a pronoun, a
// description, a name) refers to a character, an object or a location of
// the story (story/reference/<id>.json, kind "story/reference", durable).
// ReferenceAdjudication is a verdict on it; ReferenceProposalDigest gives
// the digests that identify the verdict's proposal in the ledger.
//
// Plain values; safe to copy and to read from several threads.
//
//   if (base::Error err = reference.Validate()) return err;
//   base::Result<tolq::ProposalDigestPair> d = tolq::ReferenceProposalDigest(reference, verdict);
#ifndef TOLQPROTOCOL_CLAIMS_REFERENCE_H_
#define TOLQPROTOCOL_CLAIMS_REFERENCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/ledger/proposal_evidence.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct Reference {
  std::string id;                                         // "id": "ref_" and a ULID
  std::string scene_id;                                   // "sceneId"
  std::string event_id;                                   // "eventId": a dialogue, lyric or action event
  std::string source_hash;                                // "sourceHash"
  int64_t line_number = 0;                                // "lineNumber"
  std::string line_text;                                  // "lineText"
  int64_t start_byte = 0;                                 // "startByte"
  int64_t end_byte = 0;                                   // "endByte"
  std::string source_phrase;                              // "sourcePhrase"
  std::vector<SourceSpan> continuation_spans;             // "continuationSpans", omitted when empty
  std::string speaker_character_id;                       // "speakerCharacterId", omitted when empty
  std::string referent_kind;                              // "referentKind": "entity", "object" or "location"
  std::string name;                                       // "name"
  std::string entity_kind;                                // "entityKind", omitted when empty
  std::optional<std::vector<std::string>> candidate_ids;  // "candidateIds": present, [] allowed
  std::string proposed_id;                                // "proposedId", omitted when empty
  std::string status;                                     // "status"
  std::string referent_id;                                // "referentId", omitted when empty
  int64_t decision_seq = 0;                               // "decisionSeq", omitted when 0
  std::string reclassified_from;                          // "reclassifiedFrom", omitted when empty
  std::string reclassified_to;                            // "reclassifiedTo", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // The first broken rule, wrapping ErrNotConform(): identity and source;
  // the event kind; the speaker; the primary span and name; the
  // continuations; the referent kind; the candidates; the links; the status.
  base::Error Validate() const;

  // The primary span followed by the continuation spans.
  std::vector<SourceSpan> Spans() const;

  // The claim's grounding: dialogue, lyric or action events, the speaker.
  ExtractionGrounding grounding() const;
};

// A verdict on one reference.
struct ReferenceAdjudication {
  std::string reference_id;  // "referenceId"
  std::string verdict;       // "verdict": "bound", "refused" or "unresolved"
  std::string referent_id;   // "referentId": set exactly for "bound"
  std::string actor;         // "actor"
  std::string actor_type;    // "actorType": "person", "model" or "system"
  std::string at;            // "at": RFC 3339
  std::string change_id;     // "changeId": "change_" and a ULID
  std::string note;          // "note"

  static const jsonx::RecordDesc& JsonFields();
};

// Whether id is an identity of the referent kind: "character_" for
// "entity", "object_" for "object", "location_" for "location".
bool validReferentID(std::string_view referent_kind, std::string_view id);

// The evidence of a reference proposal: the claim's primary span, speaker
// and referent kind, and the verdict's referent or "undecided".
ReferenceEvidence referenceEvidence(const Reference& claim, const ReferenceAdjudication& verdict);

// The source and equivalence digests of referenceEvidence; the equivalence
// record has no source hash and line number 0.
base::Result<ProposalDigestPair> ReferenceProposalDigest(const Reference& claim, const ReferenceAdjudication& verdict);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_REFERENCE_H_
