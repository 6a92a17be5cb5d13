/*
 * Checks a claim that a phrase refers to a character, object or location, and prepares claim and
 * verdict for digesting. referent_kind steers the validation: it decides whether entity_kind is
 * allowed and which ID form the candidates, the proposal and the bound referent must have.
 * Validate therefore settles the kind before it looks at those IDs. Once a verdict exists,
 * referenceEvidence joins the two records and ReferenceProposalDigest turns the result into a
 * digest pair.
 */
#include "tolqprotocol/claims/reference.h"

#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

using R = Reference;

const jsonx::RecordDesc& Reference::JsonFields() {
  // Created on first use and kept for the life of the process, so callers may hold the reference.
  // candidateIds has no omit flag, since an absent list is invalid while an empty one is allowed.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &R::id),
      jsonx::Field("sceneId", &R::scene_id),
      jsonx::Field("eventId", &R::event_id),
      jsonx::Field("sourceHash", &R::source_hash),
      jsonx::Field("lineNumber", &R::line_number),
      jsonx::Field("lineText", &R::line_text),
      jsonx::Field("startByte", &R::start_byte),
      jsonx::Field("endByte", &R::end_byte),
      jsonx::Field("sourcePhrase", &R::source_phrase),
      jsonx::Field("continuationSpans", &R::continuation_spans, jsonx::kOmitEmpty),
      jsonx::Field("speakerCharacterId", &R::speaker_character_id, jsonx::kOmitEmpty),
      jsonx::Field("referentKind", &R::referent_kind),
      jsonx::Field("name", &R::name),
      jsonx::Field("entityKind", &R::entity_kind, jsonx::kOmitEmpty),
      jsonx::Field("candidateIds", &R::candidate_ids),
      jsonx::Field("proposedId", &R::proposed_id, jsonx::kOmitEmpty),
      jsonx::Field("status", &R::status),
      jsonx::Field("referentId", &R::referent_id, jsonx::kOmitEmpty),
      jsonx::Field("decisionSeq", &R::decision_seq, jsonx::kOmitZero),
      jsonx::Field("reclassifiedFrom", &R::reclassified_from, jsonx::kOmitEmpty),
      jsonx::Field("reclassifiedTo", &R::reclassified_to, jsonx::kOmitEmpty),
  });
  return *d;
}

// Returns false for an unknown kind, so callers need no separate check before passing one in.
bool validReferentID(std::string_view referent_kind, std::string_view id) {
  if (referent_kind == "entity") return ValidateCharacterID(id);
  if (referent_kind == "object") return ValidateObjectID(id);
  if (referent_kind == "location") return ValidateLocationID(id);
  return false;
}

namespace {

// Must run before the candidate and status checks, which read IDs according to referent_kind. An
// object with a leftover entity_kind is refused rather than having the field ignored.
base::Error validateReferentKind(const Reference& r) {
  if (r.referent_kind == "entity") {
    if (r.entity_kind != "individual" && r.entity_kind != "group" && r.entity_kind != "non_person") {
      return Nonconform("an entity reference needs an entity kind");
    }
  } else if (r.referent_kind == "object" || r.referent_kind == "location") {
    if (!r.entity_kind.empty()) return Nonconform("only an entity reference carries an entity kind");
  } else {
    return Nonconform("reference referent kind is invalid");
  }
  return base::Error();
}

// Order is tested over the whole list before any ID, so {c2, c1} is reported as unsorted, while
// {c1, c1} passes that loop and is then refused as an invalid candidate.
base::Error validateReferenceCandidates(const Reference& r) {
  if (!r.candidate_ids.has_value()) return Nonconform("reference candidates must be a sorted list");
  const std::vector<std::string>& c = *r.candidate_ids;
  for (size_t i = 1; i < c.size(); ++i) {
    if (c[i] < c[i - 1]) return Nonconform("reference candidates must be a sorted list");
  }
  for (size_t i = 0; i < c.size(); ++i) {
    if (!validReferentID(r.referent_kind, c[i]) || (i > 0 && c[i] == c[i - 1])) {
      return Nonconform("invalid reference candidate %q", c[i]);
    }
  }
  // A proposal is optional, but if present it must be of the same kind as the candidates: a
  // location_ ID on an entity reference fails.
  if (!r.proposed_id.empty() && !validReferentID(r.referent_kind, r.proposed_id)) {
    return Nonconform("invalid proposed referent %q", r.proposed_id);
  }
  return base::Error();
}

// Ties each status to its fields: pending has neither decision nor referent, refused and
// unresolved have only a decision, and bound has both. Zero stands for no decision, so later
// states need a positive number.
base::Error validateReferenceStatus(const Reference& r) {
  if (r.status == "pending") {
    if (!r.referent_id.empty() || r.decision_seq != 0) return Nonconform("pending reference has terminal state");
  } else if (r.status == "refused" || r.status == "unresolved") {
    if (!r.referent_id.empty() || r.decision_seq <= 0) {
      return Nonconform("terminal reference verdict needs a decision without referent");
    }
  } else if (r.status == "bound") {
    if (!validReferentID(r.referent_kind, r.referent_id) || r.decision_seq <= 0 ||
        (r.referent_kind == "entity" && r.entity_kind == "non_person")) {
      return Nonconform("reference binding needs a referent of its kind and a decision");
    }
  } else {
    return Nonconform("reference status is invalid");
  }
  return base::Error();
}

}  // namespace

// Returns the first broken rule, and the tests compare exact messages, so reordering these checks
// can change the result for a record with several faults.
base::Error Reference::Validate() const {
  if (!ValidateEntityID(id, "ref_") || !ValidateSceneID(scene_id) || !WellFormedDigest(source_hash)) {
    return Nonconform("invalid reference identity or source");
  }
  std::string_view kind = claimEventPrefix(event_id);
  if (kind != "dialogue_" && kind != "lyric_" && kind != "action_") {
    return Nonconform("a reference lies in a dialogue, lyric or scene-description event (RFC 0089 §4)");
  }
  // Dialogue needs a valid character ID here. Lyric and action events need the field empty, so a
  // correct ID is refused there too.
  bool speaker_ok = kind == "dialogue_" ? ValidateCharacterID(speaker_character_id) : speaker_character_id.empty();
  if (!speaker_ok) return Nonconform("a dialogue reference names its speaker, and no other reference does");
  if (!validSourceSpan(line_text, line_number, start_byte, end_byte, source_phrase) ||
      base::TrimWhiteSpace(name).empty()) {
    return Nonconform("reference phrase or name is invalid");
  }
  // Runs after the primary span has passed, because the continuation chain is measured from it.
  if (base::Error err = validateContinuation(Spans().front(), continuation_spans)) return err;
  if (base::Error err = validateReferentKind(*this)) return err;
  if (base::Error err = validateReferenceCandidates(*this)) return err;
  // The "ref_" prefix keeps links within one record type: a reference linked to an appear_ ID is
  // refused.
  if (base::Error err = validateReclassificationLinks("ref_", id, reclassified_from, reclassified_to, status)) {
    return err;
  }
  return validateReferenceStatus(*this);
}

// Keeps the primary span first, which Validate and referenceEvidence both rely on through front().
std::vector<SourceSpan> Reference::Spans() const {
  return claimSpans({line_number, line_text, start_byte, end_byte, source_phrase}, continuation_spans);
}

ExtractionGrounding Reference::grounding() const {
  // These prefixes repeat the list in Validate, so a new event kind has to be added in both
  // places.
  return ExtractionGrounding{
      scene_id, source_hash, event_id, Spans(), {"dialogue_", "lyric_", "action_"}, speaker_character_id};
}

const jsonx::RecordDesc& ReferenceAdjudication::JsonFields() {
  using A = ReferenceAdjudication;
  // No field here has an omit flag, so a verdict without a referent still carries an empty
  // referentId.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("referenceId", &A::reference_id),
      jsonx::Field("verdict", &A::verdict),
      jsonx::Field("referentId", &A::referent_id),
      jsonx::Field("actor", &A::actor),
      jsonx::Field("actorType", &A::actor_type),
      jsonx::Field("at", &A::at),
      jsonx::Field("changeId", &A::change_id),
      jsonx::Field("note", &A::note),
  });
  return *d;
}

// Takes only referent_id from the verdict, so verdicts that differ just in actor, time or note
// give equal evidence. Of the claim's spans, the primary one alone is used.
ReferenceEvidence referenceEvidence(const Reference& claim, const ReferenceAdjudication& verdict) {
  ReferenceEvidence e;
  e.span = EvidenceSpanOf(claim.source_hash, claim.Spans().front());
  e.speaker_character_id = claim.speaker_character_id;
  e.referent_kind = claim.referent_kind;
  // Gives a verdict without a referent an explicit value: "" becomes "undecided", while a real ID
  // is kept as it is.
  e.referent = verdict.referent_id.empty() ? "undecided" : verdict.referent_id;
  return e;
}

base::Result<ProposalDigestPair> ReferenceProposalDigest(const Reference& claim, const ReferenceAdjudication& verdict) {
  return ProposalDigests(referenceEvidence(claim, verdict), &NormalizeReferenceEvidence);
}

}  // namespace tolq
