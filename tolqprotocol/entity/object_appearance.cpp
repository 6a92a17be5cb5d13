/*
 * Checks a claimed mention of an object for internal consistency, and separately against the text
 * of the story package. Validate works from identity and source position to candidates, status,
 * links and place, and returns the first failure, so later checks can rely on earlier ones. It
 * sees only the record itself; ValidatePackageEvidence is the step that reads the source text.
 * Both the evidence check and the grounding take their positions from Spans, which keeps the
 * primary span and its continuations in one order.
 */
#include "tolqprotocol/entity/object_appearance.h"

#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/fountain_text.h"

namespace tolq {

using O = ObjectAppearance;
using OL = ObjectAppearanceLocation;

const jsonx::RecordDesc& ObjectAppearanceLocation::JsonFields() {
  // Built once on first use and never deleted, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("evidenceKind", &OL::evidence_kind),
      jsonx::Field("locationId", &OL::location_id, jsonx::kOmitEmpty),
      jsonx::Field("locationAppearanceId", &OL::location_appearance_id, jsonx::kOmitEmpty),
      jsonx::Field("sourceSpans", &OL::source_spans, jsonx::kOmitEmpty),
      jsonx::Field("decisionSeq", &OL::decision_seq),
  });
  return *d;
}

const jsonx::RecordDesc& ObjectAppearance::JsonFields() {
  // candidateObjectIds has no omit option, so an empty list is written as [] and stays distinct
  // from an absent one. decisionSeq is dropped at zero here, unlike the field of the same name in
  // the nested location.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &O::id),
      jsonx::Field("sceneId", &O::scene_id),
      jsonx::Field("eventId", &O::event_id),
      jsonx::Field("sourceHash", &O::source_hash),
      jsonx::Field("lineNumber", &O::line_number),
      jsonx::Field("lineText", &O::line_text),
      jsonx::Field("startByte", &O::start_byte),
      jsonx::Field("endByte", &O::end_byte),
      jsonx::Field("sourcePhrase", &O::source_phrase),
      jsonx::Field("continuationSpans", &O::continuation_spans, jsonx::kOmitEmpty),
      jsonx::Field("displayNoun", &O::display_noun),
      jsonx::Field("candidateObjectIds", &O::candidate_object_ids),
      jsonx::Field("proposedObjectId", &O::proposed_object_id, jsonx::kOmitEmpty),
      jsonx::Field("status", &O::status),
      jsonx::Field("objectId", &O::object_id, jsonx::kOmitEmpty),
      jsonx::Field("decisionSeq", &O::decision_seq, jsonx::kOmitZero),
      jsonx::Field("reclassifiedFrom", &O::reclassified_from, jsonx::kOmitEmpty),
      jsonx::Field("reclassifiedTo", &O::reclassified_to, jsonx::kOmitEmpty),
      jsonx::Field("appearanceLocation", &O::appearance_location, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error validateObjectCandidates(const ObjectAppearance& a) {
  if (!a.candidate_object_ids.has_value()) return Nonconform("object appearance candidates must be a sorted array");
  const std::vector<std::string>& cands = *a.candidate_object_ids;
  for (size_t i = 1; i < cands.size(); ++i) {
    // Only a descending pair fails here; equal neighbours pass and are left to the next loop. The
    // whole list is checked for order first, so an unsorted list is reported as such even if it
    // also holds a malformed ID.
    if (cands[i] < cands[i - 1]) return Nonconform("object appearance candidates must be a sorted array");
  }
  for (size_t i = 0; i < cands.size(); ++i) {
    // Sorting has put equal IDs side by side, so comparing with the previous one finds every
    // duplicate. An empty list skips both loops and is valid.
    if (!ValidateObjectID(cands[i]) || (i > 0 && cands[i] == cands[i - 1])) {
      return Nonconform("object appearance has an invalid or duplicate candidate");
    }
  }
  if (!a.proposed_object_id.empty() && !ValidateObjectID(a.proposed_object_id)) {
    return Nonconform("object appearance has an invalid proposed ID");
  }
  return base::Error();
}

base::Error validateObjectAppearanceStatus(const ObjectAppearance& a) {
  if (a.status == "pending") {
    // A pending record must carry neither trace of a decision: no object and a sequence of exactly
    // zero.
    if (!a.object_id.empty() || a.decision_seq != 0) return Nonconform("pending appearance has a verdict");
  } else if (a.status == "refused" || a.status == "unresolved") {
    // Refused and unresolved both record that a decision was made, so the sequence must be
    // positive, yet neither may name an object.
    if (!a.object_id.empty() || a.decision_seq <= 0) {
      return Nonconform("terminal appearance has inconsistent verdict fields");
    }
  } else if (a.status == "bound") {
    // The bound object must have been on offer, either as the proposal or among the candidates.
    // Two empty IDs also compare equal here, so the test below checks the form of the object ID as
    // well.
    bool named = a.object_id == a.proposed_object_id;
    if (a.candidate_object_ids.has_value()) {
      for (const std::string& c : *a.candidate_object_ids) named = named || c == a.object_id;
    }
    if (!ValidateObjectID(a.object_id) || a.decision_seq <= 0 || !named) {
      return Nonconform("bound appearance lacks an adjudicated object ID and decision");
    }
  } else {
    return Nonconform("unknown object appearance status %q", a.status);
  }
  return base::Error();
}

base::Error validateObjectAppearanceLocation(const ObjectAppearance& a) {
  if (!a.appearance_location.has_value()) return base::Error();
  const ObjectAppearanceLocation& l = *a.appearance_location;
  // The place rests on its own decision, apart from the one that bound the object. With status
  // bound and a location sequence of 0 the record fails, whatever the appearance's own sequence
  // is.
  if (a.status != "bound" || l.decision_seq <= 0) {
    return Nonconform("object occurrence location needs a bound appearance and decision");
  }
  // Computed once for the three kinds that must name a place. Each kind then allows just its own
  // evidence: a heading needs nothing more, context needs spans, and a place appearance needs an
  // appearance ID. Leftover fields from another kind are errors.
  const bool place = ValidateLocationID(l.location_id);
  if (l.evidence_kind == "unresolved") {
    // An unresolved place still needs the positive decision sequence checked above, but must leave
    // all three evidence fields empty.
    if (!l.location_id.empty() || !l.location_appearance_id.empty() || !l.source_spans.empty()) {
      return Nonconform("unresolved occurrence has a location");
    }
  } else if (l.evidence_kind == "scene-heading") {
    if (!place || !l.location_appearance_id.empty() || !l.source_spans.empty()) {
      return Nonconform("invalid heading occurrence location");
    }
  } else if (l.evidence_kind == "source-context") {
    if (!place || !l.location_appearance_id.empty() || l.source_spans.empty()) {
      return Nonconform("context occurrence location needs source spans");
    }
  } else if (l.evidence_kind == "location-appearance") {
    if (!place || !ValidateEntityID(l.location_appearance_id, "appear_") || !l.source_spans.empty()) {
      return Nonconform("invalid place-appearance occurrence location");
    }
  } else {
    return Nonconform("invalid object occurrence location evidence");
  }
  return base::Error();
}

base::Error ObjectAppearance::Validate() const {
  if (!ValidateEntityID(id, "appear_") || !ValidateSceneID(scene_id)) {
    return Nonconform("object appearance or scene ID is invalid");
  }
  if (!WellFormedDigest(source_hash)) return Nonconform("object appearance has invalid source hash");
  if (claimEventPrefix(event_id) != "action_") {
    return Nonconform("an appearance lies in a scene-description event (RFC 0089 §4)");
  }
  // Compares the phrase with the line text stored in the record, so it cannot tell whether that
  // line is really in the source.
  if (!validSourceSpan(line_text, line_number, start_byte, end_byte, source_phrase)) {
    return Nonconform("object appearance phrase does not match its line and byte span");
  }
  // Continuations are judged relative to the primary span, the first element of Spans, so that
  // span has to be valid before this step.
  if (base::Error err = validateContinuation(Spans().front(), continuation_spans)) return err;
  // The second test is the stricter one: "!!" is not blank, but nothing is left of it once
  // normalized.
  if (base::TrimWhiteSpace(display_noun).empty() || NormalizeObjectName(display_noun).empty()) {
    return Nonconform("object appearance has no display noun");
  }
  if (base::Error err = validateObjectCandidates(*this)) return err;
  if (base::Error err = validateObjectAppearanceStatus(*this)) return err;
  // Whether a link is allowed depends on the status, so the status has to be known and consistent
  // first.
  if (base::Error err = validateReclassificationLinks("appear_", id, reclassified_from, reclassified_to, status)) {
    return err;
  }
  return validateObjectAppearanceLocation(*this);
}

base::Error ObjectAppearance::ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const {
  base::Result<std::string> source = ReadFountain(ctx, root);
  if (!source.ok()) return source.error();
  if (base::Error err = ValidateSourceEvidence(*source, source_hash, Spans())) return err;
  // The evidence is compared first, so a bound record with a wrong span reports the span and not
  // its status. Validate is not called from here.
  if (status != "pending") {
    return Nonconform("terminal object appearance requires a ledger-backed decision and application transaction");
  }
  return base::Error();
}

std::vector<SourceSpan> ObjectAppearance::Spans() const {
  return claimSpans({line_number, line_text, start_byte, end_byte, source_phrase}, continuation_spans);
}

ExtractionGrounding ObjectAppearance::grounding() const {
  return ExtractionGrounding{scene_id, source_hash, event_id, Spans(), {"action_"}, ""};
}

}  // namespace tolq
