// The evidence records behind proposals that ledger decisions settle, one per
// kind of proposal, and the normalising step of each. A record is digested
// twice (proposal_digests.h): as it stands, giving the source digest, and
// after its normalising step has removed the source-position details (the
// screenplay's hash and the line numbers), giving the equivalence digest that
// still recognises the proposal after a re-import moved it to other lines.
//
// Members are written in the order they are listed here and always, except
// those marked "omitted when empty". The flattened records (reference,
// entity, object, location, kind) begin with an embedded EvidenceSpan: the
// screenplay's hash and a span's line number, byte range and phrase but not
// its line text, written as the record's own members; the relation and
// heading records carry whole SourceSpans, line text included. Normalising
// never removes a member: an emptied hash is written as "" and a line number
// as 0. Plain values; safe to copy and share.
#ifndef TOLQPROTOCOL_LEDGER_PROPOSAL_EVIDENCE_H_
#define TOLQPROTOCOL_LEDGER_PROPOSAL_EVIDENCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Where a flattened record's evidence stands: embedded first in each of them.
struct EvidenceSpan {
  std::string source_hash;    // "sourceHash": digest of the screenplay text
  int64_t line_number = 0;    // "lineNumber"
  int64_t start_byte = 0;     // "startByte"
  int64_t end_byte = 0;       // "endByte"
  std::string source_phrase;  // "sourcePhrase"

  static const jsonx::RecordDesc& JsonFields();
};

// The evidence span of source_hash and span (its line text left out).
EvidenceSpan EvidenceSpanOf(std::string_view source_hash, const SourceSpan& span);

// A relation candidate's evidence: its label and the spans of its endpoints.
struct RelationEvidence {
  std::string source_hash;  // "sourceHash": digest of the screenplay text
  std::string label;        // "label": the relation's label
  SourceSpan from;          // "from": the span at the candidate's from position
  SourceSpan to;            // "to": the span at the candidate's to position
  std::string from_kind;    // "fromKind": kind of the from-endpoint's source, empty when none
  std::string to_kind;      // "toKind": kind of the to-endpoint's source, empty when none

  static const jsonx::RecordDesc& JsonFields();
};

// A reference claim's evidence and the verdict's referent.
struct ReferenceEvidence {
  EvidenceSpan span;                 // embedded: "sourceHash" to "sourcePhrase"
  std::string speaker_character_id;  // "speakerCharacterId", omitted when empty
  std::string referent_kind;         // "referentKind"
  std::string referent;              // "referent": the referent identifier, or "undecided"

  static const jsonx::RecordDesc& JsonFields();
};

// Two scene headings declared to name different places.
struct HeadingEvidence {
  std::string source_hash;           // "sourceHash"
  std::vector<SourceSpan> headings;  // "headings": exactly two, smaller line number first

  static const jsonx::RecordDesc& JsonFields();
};

// An entity appearance and the identity proposed for it.
struct EntityEvidence {
  EvidenceSpan span;        // embedded: "sourceHash" to "sourcePhrase"
  std::string entity_kind;  // "entityKind": the extracted kind
  std::string action;       // "action": the proposal's kind
  std::string target;       // "target": key of the proposed identity

  static const jsonx::RecordDesc& JsonFields();
};

// An object appearance and the object identity proposed for it.
struct ObjectEvidence {
  EvidenceSpan span;          // embedded: "sourceHash" to "sourcePhrase"
  std::string action;         // "action"
  std::string target;         // "target"
  std::string display_noun;   // "displayNoun", omitted when empty
  std::string identity_kind;  // "identityKind", omitted when empty
  std::string member;         // "member", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// A location appearance and the location identity proposed for it.
struct LocationEvidence {
  EvidenceSpan span;         // embedded: "sourceHash" to "sourcePhrase"
  std::string action;        // "action"
  std::string target;        // "target"
  std::string display_name;  // "displayName", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// An extracted item and the kind a model proposes to reclassify it as.
struct KindEvidence {
  EvidenceSpan span;   // embedded: "sourceHash" to "sourcePhrase"
  std::string action;  // "action": always "reclassify"
  std::string target;  // "target": the candidate kind

  static const jsonx::RecordDesc& JsonFields();
};

// The normalising steps, each changing its record in place. All empty
// "sourceHash"; the relation step sets the "lineNumber" of "from" and "to"
// to 0, the heading step every heading's "lineNumber" and then, when the
// second heading sorts before the first by line text (byte order), start
// byte and end byte, swaps the two; the others normalise their span with
// NormalizeEvidenceSpan, which empties "sourceHash" and sets "lineNumber" to 0.
void NormalizeEvidenceSpan(EvidenceSpan& span);
void NormalizeRelationEvidence(RelationEvidence& evidence);
void NormalizeReferenceEvidence(ReferenceEvidence& evidence);
void NormalizeHeadingEvidence(HeadingEvidence& evidence);
void NormalizeEntityEvidence(EntityEvidence& evidence);
void NormalizeObjectEvidence(ObjectEvidence& evidence);
void NormalizeLocationEvidence(LocationEvidence& evidence);
void NormalizeKindEvidence(KindEvidence& evidence);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_PROPOSAL_EVIDENCE_H_
