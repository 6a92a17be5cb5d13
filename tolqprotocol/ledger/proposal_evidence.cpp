/*
 * Defines how each evidence record is written as JSON and which of its details are cleared before
 * the equivalence digest. The JsonFields tables fix member names, order and optional members, and
 * the flattened records share the table of EvidenceSpan by embedding it. ProposalDigests encodes a
 * record, applies the normalising function to its copy and encodes it again. Both encodings go
 * through the same table, so a change to a table can alter both digests of a record.
 */
#include "tolqprotocol/ledger/proposal_evidence.h"

#include <tuple>
#include <utility>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

using jsonx::Embed;
using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& EvidenceSpan::JsonFields() {
  using E = EvidenceSpan;
  // The table is built on the first call, which the language makes safe across threads. It is
  // never deleted, so the returned reference stays valid until the program ends, even while other
  // static objects are being destroyed.
  static const auto* d = new jsonx::RecordDesc({
      Field("sourceHash", &E::source_hash),
      Field("lineNumber", &E::line_number),
      Field("startByte", &E::start_byte),
      Field("endByte", &E::end_byte),
      Field("sourcePhrase", &E::source_phrase),
  });
  return *d;
}

// The strings are copied, so the result does not depend on the lifetime of either argument. The
// phrase is taken as given and not cut again from the line text.
EvidenceSpan EvidenceSpanOf(std::string_view source_hash, const SourceSpan& span) {
  return EvidenceSpan{.source_hash = std::string(source_hash),
                      .line_number = span.line_number,
                      .start_byte = span.start_byte,
                      .end_byte = span.end_byte,
                      .source_phrase = span.source_phrase};
}

const jsonx::RecordDesc& RelationEvidence::JsonFields() {
  using E = RelationEvidence;
  // "from" and "to" are encoded as whole spans, so their line text counts towards the digests.
  static const auto* d = new jsonx::RecordDesc({
      Field("sourceHash", &E::source_hash),
      Field("label", &E::label),
      Field("from", &E::from),
      Field("to", &E::to),
      Field("fromKind", &E::from_kind),
      Field("toKind", &E::to_kind),
  });
  return *d;
}

const jsonx::RecordDesc& ReferenceEvidence::JsonFields() {
  using E = ReferenceEvidence;
  static const auto* d = new jsonx::RecordDesc({
      Embed(&E::span),
      Field("speakerCharacterId", &E::speaker_character_id, kOmitEmpty),
      Field("referentKind", &E::referent_kind),
      Field("referent", &E::referent),
  });
  return *d;
}

const jsonx::RecordDesc& HeadingEvidence::JsonFields() {
  using E = HeadingEvidence;
  static const auto* d = new jsonx::RecordDesc({
      Field("sourceHash", &E::source_hash),
      Field("headings", &E::headings),
  });
  return *d;
}

const jsonx::RecordDesc& EntityEvidence::JsonFields() {
  using E = EntityEvidence;
  static const auto* d = new jsonx::RecordDesc({
      Embed(&E::span),
      Field("entityKind", &E::entity_kind),
      Field("action", &E::action),
      Field("target", &E::target),
  });
  return *d;
}

const jsonx::RecordDesc& ObjectEvidence::JsonFields() {
  using E = ObjectEvidence;
  // Field order is output order and so part of what is hashed: moving an entry changes the digests
  // of records whose values are the same.
  static const auto* d = new jsonx::RecordDesc({
      Embed(&E::span),
      Field("action", &E::action),
      Field("target", &E::target),
      Field("displayNoun", &E::display_noun, kOmitEmpty),
      Field("identityKind", &E::identity_kind, kOmitEmpty),
      Field("member", &E::member, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LocationEvidence::JsonFields() {
  using E = LocationEvidence;
  static const auto* d = new jsonx::RecordDesc({
      Embed(&E::span),
      Field("action", &E::action),
      Field("target", &E::target),
      Field("displayName", &E::display_name, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& KindEvidence::JsonFields() {
  using E = KindEvidence;
  static const auto* d = new jsonx::RecordDesc({
      Embed(&E::span),
      Field("action", &E::action),
      Field("target", &E::target),
  });
  return *d;
}

void NormalizeEvidenceSpan(EvidenceSpan& span) {
  // The member has no kOmitEmpty mark, so clearing it still leaves "sourceHash":"" in the
  // encoding. Byte range and phrase are kept and go on telling proposals apart.
  span.source_hash.clear();
  span.line_number = 0;
}

void NormalizeRelationEvidence(RelationEvidence& evidence) {
  evidence.source_hash.clear();
  evidence.from.line_number = 0;
  evidence.to.line_number = 0;
}

void NormalizeReferenceEvidence(ReferenceEvidence& evidence) { NormalizeEvidenceSpan(evidence.span); }

void NormalizeHeadingEvidence(HeadingEvidence& evidence) {
  evidence.source_hash.clear();
  for (SourceSpan& heading : evidence.headings) heading.line_number = 0;
  // The order is settled only for a pair; a list of any other length keeps its order, and the
  // return also protects the indexing below.
  if (evidence.headings.size() != 2) return;
  const SourceSpan& first = evidence.headings[0];
  const SourceSpan& second = evidence.headings[1];
  // std::string compares its bytes as unsigned values: byte order.
  if (std::tie(second.line_text, second.start_byte, second.end_byte) <
      std::tie(first.line_text, first.start_byte, first.end_byte)) {
    // Equal keys are not swapped. For line texts starting with INT. and then EXT., the second is
    // smaller and moves to the front, so both input orders end up the same.
    std::swap(evidence.headings[0], evidence.headings[1]);
  }
}

void NormalizeEntityEvidence(EntityEvidence& evidence) { NormalizeEvidenceSpan(evidence.span); }

void NormalizeObjectEvidence(ObjectEvidence& evidence) { NormalizeEvidenceSpan(evidence.span); }

void NormalizeLocationEvidence(LocationEvidence& evidence) { NormalizeEvidenceSpan(evidence.span); }

void NormalizeKindEvidence(KindEvidence& evidence) { NormalizeEvidenceSpan(evidence.span); }

}  // namespace tolq
