/*
 * Turns one location claim into JSON fields and checks it at two levels. Validate looks at the
 * record alone, while ValidatePackageEvidence reads the screenplay under root and compares the
 * record's hash and spans with it. Neither calls the other, so passing one says nothing about the
 * other. Spans supplies the same span list to both checks and to grounding.
 */
#include "tolqprotocol/claims/location_appearance.h"

#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/fountain_text.h"

namespace tolq {

using L = LocationAppearance;

const jsonx::RecordDesc& LocationAppearance::JsonFields() {
  // Built once, on first use, and not deleted, so the returned reference stays valid until the
  // process ends. candidateLocationIds has no omit flag because an empty list and an absent one
  // mean different things to Validate.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &L::id),
      jsonx::Field("sceneId", &L::scene_id),
      jsonx::Field("eventId", &L::event_id),
      jsonx::Field("sourceHash", &L::source_hash),
      jsonx::Field("lineNumber", &L::line_number),
      jsonx::Field("lineText", &L::line_text),
      jsonx::Field("startByte", &L::start_byte),
      jsonx::Field("endByte", &L::end_byte),
      jsonx::Field("sourcePhrase", &L::source_phrase),
      jsonx::Field("continuationSpans", &L::continuation_spans, jsonx::kOmitEmpty),
      jsonx::Field("candidateLocationIds", &L::candidate_location_ids),
      jsonx::Field("proposedLocationId", &L::proposed_location_id, jsonx::kOmitEmpty),
      jsonx::Field("proposedDisplayName", &L::proposed_display_name, jsonx::kOmitEmpty),
      jsonx::Field("status", &L::status),
      jsonx::Field("locationId", &L::location_id, jsonx::kOmitEmpty),
      jsonx::Field("decisionSeq", &L::decision_seq, jsonx::kOmitZero),
      jsonx::Field("reclassifiedFrom", &L::reclassified_from, jsonx::kOmitEmpty),
      jsonx::Field("reclassifiedTo", &L::reclassified_to, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error LocationAppearance::Validate() const {
  if (!ValidateEntityID(id, "appear_") || !ValidateSceneID(scene_id)) {
    return Nonconform("location appearance or scene ID is invalid");
  }
  if (!WellFormedDigest(source_hash)) return Nonconform("location appearance has invalid source hash");
  if (claimEventPrefix(event_id) != "action_") {
    return Nonconform("an appearance lies in a scene-description event (RFC 0089 §4)");
  }
  // Offsets count bytes, not characters: for "café", end 4 would cut the two-byte é in half and
  // fail.
  if (!validSourceSpan(line_text, line_number, start_byte, end_byte, source_phrase)) {
    return Nonconform("location appearance phrase does not match its line and byte span");
  }
  if (base::Error err = validateContinuation(Spans().front(), continuation_spans)) return err;
  if (!candidate_location_ids.has_value()) return Nonconform("location appearance candidates must be a sorted array");
  const std::vector<std::string>& cands = *candidate_location_ids;
  // Starting at 1 lets empty and one-item lists pass. Equal neighbours pass too and are left to
  // the next loop, which has its own message.
  for (size_t i = 1; i < cands.size(); ++i) {
    if (cands[i] < cands[i - 1]) return Nonconform("location appearance candidates must be a sorted array");
  }
  // The list is sorted by now, so duplicates must be adjacent and comparing with the previous item
  // finds them.
  for (size_t i = 0; i < cands.size(); ++i) {
    if (!ValidateLocationID(cands[i]) || (i > 0 && cands[i] == cands[i - 1])) {
      return Nonconform("location appearance has an invalid or duplicate candidate");
    }
  }
  // ID and name come together or not at all: "Garden" without an ID fails the first test, and a
  // valid ID with the name " \t" fails the trim.
  if (proposed_location_id.empty() != proposed_display_name.empty() ||
      (!proposed_location_id.empty() &&
       (!ValidateLocationID(proposed_location_id) || base::TrimWhiteSpace(proposed_display_name).empty()))) {
    return Nonconform("new place proposal needs an ID and distinguishing display name");
  }
  // Runs before the status rules, so a pending record with reclassified_to set reports a bad link.
  if (base::Error err = validateReclassificationLinks("appear_", id, reclassified_from, reclassified_to, status)) {
    return err;
  }
  if (status == "pending") {
    if (!location_id.empty() || decision_seq != 0) return Nonconform("pending location appearance has a verdict");
  } else if (status == "refused" || status == "unresolved") {
    if (!location_id.empty() || decision_seq <= 0) {
      return Nonconform("terminal location appearance has inconsistent verdict fields");
    }
  } else if (status == "bound") {
    // With no proposal, an empty location_id makes this true, so the ID check below is needed as
    // well.
    bool named = location_id == proposed_location_id;
    for (const std::string& c : cands) named = named || c == location_id;
    if (!ValidateLocationID(location_id) || decision_seq <= 0 || !named) {
      return Nonconform("bound location appearance lacks an adjudicated location ID and decision");
    }
  } else {
    return Nonconform("unknown location appearance status %q", status);
  }
  return base::Error();
}

base::Error LocationAppearance::ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const {
  base::Result<std::string> source = ReadFountain(ctx, root);
  if (!source.ok()) return source.error();
  if (base::Error err = ValidateSourceEvidence(*source, source_hash, Spans())) return err;
  // Checked last, so a terminal record whose text no longer matches reports the evidence error
  // first.
  if (status != "pending") {
    return Nonconform("terminal location appearance requires a ledger-backed decision and application transaction");
  }
  return base::Error();
}

// The primary span must stay first, because Validate takes front() as the start of the
// continuation chain.
std::vector<SourceSpan> LocationAppearance::Spans() const {
  return claimSpans({line_number, line_text, start_byte, end_byte, source_phrase}, continuation_spans);
}

ExtractionGrounding LocationAppearance::grounding() const {
  return ExtractionGrounding{scene_id, source_hash, event_id, Spans(), {"action_"}, ""};
}

}  // namespace tolq
