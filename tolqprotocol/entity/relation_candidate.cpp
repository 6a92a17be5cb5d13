/*
 * Validates relation candidates, which tie a labelled relation between two phrases to exact places
 * in source lines, and turns valid ones into a digest. Validate works from the parts to the whole:
 * identity, evidence, provenance, spans, endpoints, candidate ids and then the status with its
 * verdict fields. Later checks and relationEvidenceOf index into the spans, so they need the
 * earlier ones to have passed. ValidatePackageEvidence is a separate step that reads the package's
 * text and compares the evidence with it.
 */
#include "tolqprotocol/entity/relation_candidate.h"

#include <map>
#include <set>
#include <tuple>

#include "base/utf8.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/fountain_text.h"

namespace tolq {

namespace {

using R = RelationCandidate;

// The provenance rule: "input" an object with a member, "fingerprint" a
// string holding a digest.
bool validProvenance(const jsonx::RawValue& provenance) {
  std::string_view t = base::TrimWhiteSpace(provenance.text);
  std::map<std::string, jsonx::RawValue> members;
  // Unmarshal returns an error that is true on failure, so a text that does not decode ends here.
  if (t.empty() || t.front() != '{' || jsonx::Unmarshal(t, &members)) return false;
  auto input = members.find("input");
  auto fingerprint = members.find("fingerprint");
  if (input == members.end() || fingerprint == members.end()) return false;
  std::string_view in = base::TrimWhiteSpace(input->second.text);
  std::map<std::string, jsonx::RawValue> input_members;
  // An input of {} decodes well but has no members, and is refused.
  if (in.empty() || in.front() != '{' || jsonx::Unmarshal(in, &input_members) || input_members.empty()) return false;
  std::string digest;
  return !jsonx::Unmarshal(fingerprint->second.text, &digest) && WellFormedDigest(digest);
}

// True for the second and later bytes of a multi-byte UTF-8 character.
bool continuationByte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Tests a span against its own line only; the source text is not read here. Offsets count bytes,
// and the end is exclusive. In "café bar" the é fills bytes 3 and 4, so 0 to 5 with the phrase
// "café" passes, while an end of 4 would cut the character and is refused.
bool validRelationSpan(const SourceSpan& s) {
  const std::string& line = s.line_text;
  const int64_t n = static_cast<int64_t>(line.size());
  if (s.line_number <= 0 || !base::ValidUTF8(line)) return false;
  // Must come before the line is indexed below. An empty span is refused because start has to be
  // less than end.
  if (s.start_byte < 0 || s.start_byte >= s.end_byte || s.end_byte > n) return false;
  if (continuationByte(static_cast<unsigned char>(line[s.start_byte]))) return false;
  // An end equal to the line's length is a boundary already and has no byte to look at.
  if (s.end_byte < n && continuationByte(static_cast<unsigned char>(line[s.end_byte]))) return false;
  return s.source_phrase == line.substr(s.start_byte, s.end_byte - s.start_byte);
}

base::Error validateRelationSpans(const RelationCandidate& c) {
  // The key is the place, not the text: the same phrase at bytes 0 to 5 and 6 to 11 of one line
  // makes two different spans.
  std::set<std::tuple<int64_t, int64_t, int64_t>> seen;
  for (const SourceSpan& s : c.source_spans) {
    if (!validRelationSpan(s)) return Nonconform("relation candidate has an invalid source span");
    if (!seen.insert({s.line_number, s.start_byte, s.end_byte}).second) {
      return Nonconform("relation candidate repeats a source span");
    }
  }
  return base::Error();
}

// With two spans the index may be 0 or 1. The phrase must equal the span's phrase exactly, with no
// trimming or change of case.
bool endpointAt(const RelationCandidate& c, const std::optional<int64_t>& index, const std::string& phrase) {
  if (!index.has_value() || *index < 0 || *index >= static_cast<int64_t>(c.source_spans.size())) return false;
  return c.source_spans[*index].source_phrase == phrase;
}

base::Error validateRelationEndpointSources(const RelationCandidate& c) {
  for (const std::optional<RelationEndpointSource>* side : {&c.from_source, &c.to_source}) {
    // An endpoint source is optional, and each side is judged by itself.
    if (!side->has_value()) continue;
    const RelationEndpointSource& s = **side;
    if ((s.kind != "object" && s.kind != "location" && s.kind != "character") ||
        (!ValidateEntityID(s.id, "appear_") && !ValidateEntityID(s.id, "ref_"))) {
      return Nonconform("invalid typed relation endpoint appearance");
    }
  }
  return base::Error();
}

// Checks one side's candidate list and the id chosen from it. A missing list is refused, but an
// empty one passes as long as nothing is chosen.
base::Error validateRelationCandidates(const std::optional<std::vector<std::string>>& ids, const std::string& chosen) {
  if (!ids.has_value()) return Nonconform("relation candidate IDs must be a sorted array");
  // Lets equal neighbours through: {A, A, B} passes here and is refused as a duplicate below. Once
  // the order is known to hold, comparing neighbours is enough to find every duplicate.
  for (size_t i = 1; i < ids->size(); ++i) {
    if ((*ids)[i] < (*ids)[i - 1]) return Nonconform("relation candidate IDs must be a sorted array");
  }
  bool found = false;
  for (size_t i = 0; i < ids->size(); ++i) {
    if (!isDurableEntityID((*ids)[i]) || (i > 0 && (*ids)[i] == (*ids)[i - 1])) {
      return Nonconform("invalid or duplicate relation candidate endpoint ID");
    }
    found = found || (*ids)[i] == chosen;
  }
  // An empty chosen id means no endpoint is set, which is allowed here; the accepted status asks
  // for both.
  if (!chosen.empty() && !found) return Nonconform("chosen relation endpoint is absent from candidates");
  return base::Error();
}

// Ties the status to the verdict fields. Pending has none of them, accepted needs them all, and
// refused or unresolved have a decision number but neither assertion nor support.
base::Error validateRelationCandidateStatus(const RelationCandidate& c) {
  if (c.status == "pending") {
    if (c.decision_seq != 0 || !c.assertion_id.empty() || c.support.has_value()) {
      return Nonconform("pending relation candidate has a verdict");
    }
  } else if (c.status == "accepted") {
    if (c.decision_seq <= 0 || c.from_id.empty() || c.to_id.empty() || !ValidateEntityID(c.assertion_id, "edge_")) {
      return Nonconform("accepted relation candidate lacks endpoints, decision, or assertion");
    }
    if (!c.support.has_value() || c.support->verdict != "supported" || c.support->span_indices.empty()) {
      return Nonconform("accepted relation candidate lacks explicit text support");
    }
    // With two spans, indices {0, 1} pass, {0, 2} is out of range and {1, 1} repeats; the failed
    // insert catches the repeat.
    std::set<int64_t> seen;
    for (int64_t i : c.support->span_indices) {
      if (i < 0 || i >= static_cast<int64_t>(c.source_spans.size()) || !seen.insert(i).second) {
        return Nonconform("relation support references an invalid source span");
      }
    }
  } else if (c.status == "refused" || c.status == "unresolved") {
    if (c.decision_seq <= 0 || !c.assertion_id.empty() || c.support.has_value()) {
      return Nonconform("terminal relation candidate has inconsistent verdict fields");
    }
  } else {
    return Nonconform("unknown relation candidate status %q", c.status);
  }
  return base::Error();
}

}  // namespace

const jsonx::RecordDesc& RelationEndpointSource::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &RelationEndpointSource::kind),
      jsonx::Field("id", &RelationEndpointSource::id),
  });
  return *d;
}

const jsonx::RecordDesc& RelationTextSupport::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("verdict", &RelationTextSupport::verdict),
      jsonx::Field("spanIndices", &RelationTextSupport::span_indices),
  });
  return *d;
}

const jsonx::RecordDesc& RelationCandidate::JsonFields() {
  // decisionSeq is left out at 0, and assertionId and support when empty, so a valid pending
  // candidate is written without any verdict key.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &R::id),
      jsonx::Field("sceneId", &R::scene_id),
      jsonx::Field("sourceHash", &R::source_hash),
      jsonx::Field("sourceSpans", &R::source_spans),
      jsonx::Field("label", &R::label),
      jsonx::Field("fromSource", &R::from_source, jsonx::kOmitEmpty),
      jsonx::Field("toSource", &R::to_source, jsonx::kOmitEmpty),
      jsonx::Field("fromPhrase", &R::from_phrase),
      jsonx::Field("toPhrase", &R::to_phrase),
      jsonx::Field("fromSpanIndex", &R::from_span_index),
      jsonx::Field("toSpanIndex", &R::to_span_index),
      jsonx::Field("candidateFromIds", &R::candidate_from_ids),
      jsonx::Field("candidateToIds", &R::candidate_to_ids),
      jsonx::Field("fromId", &R::from_id, jsonx::kOmitEmpty),
      jsonx::Field("toId", &R::to_id, jsonx::kOmitEmpty),
      jsonx::Field("status", &R::status),
      jsonx::Field("decisionSeq", &R::decision_seq, jsonx::kOmitZero),
      jsonx::Field("assertionId", &R::assertion_id, jsonx::kOmitEmpty),
      jsonx::Field("support", &R::support, jsonx::kOmitEmpty),
      jsonx::Field("_provenance", &R::provenance),
  });
  return *d;
}

base::Error RelationCandidate::Validate() const {
  if (!ValidateEntityID(id, "relation_") || !ValidateSceneID(scene_id) || !WellFormedDigest(source_hash)) {
    return Nonconform("invalid relation candidate identity or source hash");
  }
  if (source_spans.empty() || base::TrimWhiteSpace(label).empty()) {
    return Nonconform("relation candidate needs evidence and label");
  }
  if (!validProvenance(provenance)) {
    return Nonconform(
        "relation candidate lacks the _provenance of the extraction run that proposed it (input and fingerprint, "
        "RFC 0080 §2); a package written before tolqprotocol v0.63.0 must be regenerated");
  }
  // Spans come before endpoints: a phrase that matches a span is then known to match the source
  // line the span quotes. After success both span indices are set and in range, which
  // relationEvidenceOf relies on.
  if (base::Error err = validateRelationSpans(*this)) return err;
  if (!endpointAt(*this, from_span_index, from_phrase) || !endpointAt(*this, to_span_index, to_phrase)) {
    return Nonconform("relation endpoints lack exact source occurrences");
  }
  if (base::Error err = validateRelationEndpointSources(*this)) return err;
  if (base::Error err = validateRelationCandidates(candidate_from_ids, from_id)) return err;
  if (base::Error err = validateRelationCandidates(candidate_to_ids, to_id)) return err;
  return validateRelationCandidateStatus(*this);
}

// Does not call Validate, so passing here says nothing about the rules there.
base::Error RelationCandidate::ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const {
  base::Result<std::string> source = ReadFountain(ctx, root);
  if (!source.ok()) return source.error();
  if (base::Error err = ValidateSourceEvidence(*source, source_hash, source_spans)) return err;
  // Refuses every status but pending, even an accepted candidate that Validate passes. It runs
  // after the evidence check, so an evidence error is reported first.
  if (status != "pending")
    return Nonconform("terminal relation candidate requires a decision-linked deposit transaction");
  return base::Error();
}

// Needs a candidate that has passed Validate: reading an unset span index is undefined behaviour,
// and at() throws for one out of range. Status, verdict and chosen ids are not taken over, so a
// decision on the candidate leaves its evidence unchanged. A side without a source gets an empty
// kind.
RelationEvidence relationEvidenceOf(const RelationCandidate& c) {
  RelationEvidence e;
  e.source_hash = c.source_hash;
  e.label = c.label;
  e.from = c.source_spans.at(static_cast<size_t>(*c.from_span_index));
  e.to = c.source_spans.at(static_cast<size_t>(*c.to_span_index));
  e.from_kind = c.from_source.has_value() ? c.from_source->kind : "";
  e.to_kind = c.to_source.has_value() ? c.to_source->kind : "";
  return e;
}

base::Result<ProposalDigestPair> relationProposalDigest(const RelationCandidate& c) {
  // Has to stay ahead of relationEvidenceOf, whose precondition it establishes; an invalid
  // candidate returns its error and gets no digest.
  if (base::Error err = c.Validate()) return err;
  return ProposalDigests(relationEvidenceOf(c), NormalizeRelationEvidence);
}

}  // namespace tolq
