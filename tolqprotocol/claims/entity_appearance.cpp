/*
 * Checks a claim record, and a profile's scene list, on their own contents, without opening any
 * story file. Validation stops at the first broken rule and leaves spans, continuations and links
 * to shared helpers. Passing it does not show that the quoted line is in the screenplay: for that,
 * grounding() repackages the claim's fields for the checks in grounding.cpp. No state is kept
 * between calls.
 */
#include "tolqprotocol/claims/entity_appearance.h"

#include <set>
#include <utility>

#include "base/utf8.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/event.h"

namespace tolq {

using E = EntityAppearance;

const jsonx::RecordDesc& EntityAppearance::JsonFields() {
  // Built on the first call and never freed, so the returned reference stays usable even while
  // other statics are being destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &E::id),
      jsonx::Field("sceneId", &E::scene_id),
      jsonx::Field("eventId", &E::event_id),
      jsonx::Field("sourceHash", &E::source_hash),
      jsonx::Field("lineNumber", &E::line_number),
      jsonx::Field("lineText", &E::line_text),
      jsonx::Field("startByte", &E::start_byte),
      jsonx::Field("endByte", &E::end_byte),
      jsonx::Field("sourcePhrase", &E::source_phrase),
      jsonx::Field("continuationSpans", &E::continuation_spans, jsonx::kOmitEmpty),
      jsonx::Field("name", &E::name),
      jsonx::Field("entityKind", &E::entity_kind),
      jsonx::Field("status", &E::status),
      jsonx::Field("characterId", &E::character_id, jsonx::kOmitEmpty),
      jsonx::Field("classifiedAppearanceIds", &E::classified_appearance_ids, jsonx::kOmitEmpty),
      jsonx::Field("decisionSeq", &E::decision_seq, jsonx::kOmitZero),
      jsonx::Field("reclassifiedFrom", &E::reclassified_from, jsonx::kOmitEmpty),
      jsonx::Field("reclassifiedTo", &E::reclassified_to, jsonx::kOmitEmpty),
  });
  return *d;
}

std::string_view claimEventPrefix(std::string_view event_id) { return EventPrefixOf(event_id); }

base::Error EntityAppearance::Validate() const {
  if (!ValidateEntityID(id, "appear_") || !ValidateSceneID(scene_id) || !WellFormedDigest(source_hash)) {
    return Nonconform("invalid entity appearance identity or source");
  }
  // An identifier of no known kind has the prefix "" and is refused here as well.
  if (claimEventPrefix(event_id) != "action_") {
    return Nonconform("an appearance lies in a scene-description event (RFC 0089 §4)");
  }
  // Must come before the continuation check, which reads the primary span's end and line without
  // validating them itself.
  if (!validSourceSpan(line_text, line_number, start_byte, end_byte, source_phrase) ||
      base::TrimWhiteSpace(name).empty()) {
    return Nonconform("entity appearance phrase or name is invalid");
  }
  // Spans() holds the primary even when there are no continuations, so front() always exists. The
  // temporary vector lives until the call has returned.
  if (base::Error err = validateContinuation(Spans().front(), continuation_spans)) return err;
  if (entity_kind != "individual" && entity_kind != "group" && entity_kind != "non_person") {
    return Nonconform("entity kind is invalid");
  }
  // Equal neighbours pass this loop. Once the order is known, duplicates must be adjacent, so the
  // next loop finds every repeat by looking one entry back.
  for (size_t i = 1; i < classified_appearance_ids.size(); ++i) {
    if (classified_appearance_ids[i] < classified_appearance_ids[i - 1]) {
      return Nonconform("classified appearance IDs must be sorted");
    }
  }
  for (size_t i = 0; i < classified_appearance_ids.size(); ++i) {
    if (!ValidateEntityID(classified_appearance_ids[i], "appear_") ||
        (i > 0 && classified_appearance_ids[i] == classified_appearance_ids[i - 1])) {
      return Nonconform("invalid classified appearance ID");
    }
  }
  if (base::Error err = validateReclassificationLinks("appear_", id, reclassified_from, reclassified_to, status)) {
    return err;
  }
  const bool classified = !classified_appearance_ids.empty();
  // The status decides which outcome fields may be filled: a pending record has none of them, and
  // every other accepted status needs a decision_seq of at least 1.
  if (status == "pending") {
    if (!character_id.empty() || decision_seq != 0 || classified) {
      return Nonconform("pending entity appearance has terminal state");
    }
  } else if (status == "bound") {
    if (entity_kind == "non_person" || !ValidateCharacterID(character_id) || decision_seq <= 0 || classified) {
      return Nonconform("entity binding needs a character and decision");
    }
  } else if (status == "refused" || status == "unresolved") {
    if (!character_id.empty() || decision_seq <= 0) {
      return Nonconform("terminal entity verdict needs a decision without character");
    }
    // A refused "non_person" without reclassified_to must list at least one classified ID. If
    // reclassified_to is set, or the status is "unresolved", or the kind is "individual" or
    // "group", the list must be empty.
    bool want = entity_kind == "non_person" && status == "refused" && reclassified_to.empty();
    if (classified != want) return Nonconform("non-person character refusal needs typed appearance links");
  } else {
    return Nonconform("entity appearance status is invalid");
  }
  return base::Error();
}

std::vector<SourceSpan> EntityAppearance::Spans() const {
  return claimSpans({line_number, line_text, start_byte, end_byte, source_phrase}, continuation_spans);
}

// The empty speaker is a demand, not a wildcard: checkEventGrounding compares it with the event's
// character_id, so an event that names a character is refused.
ExtractionGrounding EntityAppearance::grounding() const {
  return ExtractionGrounding{scene_id, source_hash, event_id, Spans(), {"action_"}, ""};
}

const jsonx::RecordDesc& SceneAppearance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &SceneAppearance::scene_id),
      jsonx::Field("origin", &SceneAppearance::origin),
  });
  return *d;
}

// An empty list passes. One scene may be listed under several origins, for example "described" and
// "observed", but each pair of scene and origin just once.
base::Error validateAppearances(std::string_view word, const std::vector<SceneAppearance>& list) {
  std::set<std::pair<std::string, std::string>> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const SceneAppearance& a = list[i];
    const int64_t n = static_cast<int64_t>(i);
    if (!ValidateSceneID(a.scene_id)) {
      return Nonconform("%s document appearances[%d].sceneId %q is not a %s ULID", word, n, a.scene_id, "scene_");
    }
    // Tested before the general origin check, which would also refuse "parser" but without saying
    // why it must not be stored.
    if (a.origin == "parser") {
      return Nonconform(
          "%s document appearances[%d] is %q, which is DERIVED from the events and the composition; a stored copy "
          "is a second answer that goes stale when a scene moves (RFC 0065 §4.4)",
          word, n, "parser");
    }
    if (a.origin != "described" && a.origin != "observed" && a.origin != "authored") {
      return Nonconform("%s document appearances[%d].origin %q is not a stored origin", word, n, a.origin);
    }
    // insert reports false in .second when the pair is already there, so the index in the message
    // is that of the later copy.
    if (!seen.insert({a.scene_id, a.origin}).second) {
      return Nonconform("%s document appearances[%d] repeats %s/%s — one assertion, written twice", word, n, a.scene_id,
                        a.origin);
    }
  }
  return base::Error();
}

}  // namespace tolq
