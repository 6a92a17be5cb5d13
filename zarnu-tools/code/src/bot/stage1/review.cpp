/*
 * Each of the three operations that take an answer decodes the text afresh, so nothing passes
 * between them but the text itself. Review and rewrite both send suggestions through resolve,
 * which gives them the same ids for the same labels. Reviewing is a chain of checks in which the
 * first failure supplies the reason. Name settling works in two steps: it first corrects names and
 * notes which interactions to drop, then filters the list once, so the positions in its reviews
 * are those of the answer it was given.
 */
#include "zarnu-tools/code/src/bot/stage1/review.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/nameresolution.h"

namespace tools::bot::stage1 {
namespace {

// The suggestions each offered record kind admits.
const std::vector<std::string>* admittedSuggestions(const std::string& kind) {
  // Built on the first call and never freed, so the pointers handed out stay valid until the
  // process ends.
  static const auto* table = new std::map<std::string, std::vector<std::string>>{
      {"character appearance", {"bind", "new", "not_present", "cannot_tell"}},
      {"group appearance", {"bind", "new", "not_present", "cannot_tell"}},
      {"non-person appearance", {"bind", "new", "not_present", "cannot_tell"}},
      {"object appearance", {"bind", "new", "not_present", "cannot_tell"}},
      {"place appearance", {"bind", "new", "not_present", "cannot_tell"}},
      {"reference", {"bind", "new", "cannot_tell"}},
      {"relation candidate", {"supported", "not_supported", "cannot_tell"}},
  };
  // A kind without a row gives null, which review treats as a kind that admits nothing.
  auto it = table->find(kind);
  return it == table->end() ? nullptr : &it->second;
}

// The answer members that hold one character name: list, then member.
struct nameField {
  const char* list;
  const char* member;
};
// The order of the rows is the order of the reviews: all "from" ends are settled before the first
// "to" end, so a review of character_interactions[3].from comes before one of
// character_interactions[2].to.
constexpr nameField kCanonicalNameFields[] = {
    {"speaking_characters", "name"},
    {"character_interactions", "from"},
    {"character_interactions", "to"},
    {"arc_moments", "character"},
};

struct suggestionsOnly {
  std::vector<PendingSuggestion> pending_suggestions;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("pending_suggestions", &suggestionsOnly::pending_suggestions)});
    return *d;
  }
};

// A missing or null member gives an empty list; a member or field of the wrong type is an error
// for the whole answer, not for one suggestion.
base::Result<std::vector<PendingSuggestion>> readSuggestions(std::string_view answer) {
  suggestionsOnly s;
  if (base::Error err = jsonx::Unmarshal(answer, &s, jsonx::Lenient())) {
    return base::Errorf("read pending_suggestions: %w", err);
  }
  return std::move(s.pending_suggestions);
}

// Valid JSON that is not an object, such as [1], fails here under the same prefix as a syntax
// error, so callers can look up members without checking the kind.
base::Result<tolq::JsonObject> readObject(std::string_view answer) {
  tolq::JsonValue v;
  if (base::Error err = jsonx::Unmarshal(answer, &v, jsonx::Lenient())) {
    return base::Errorf("read the scene response: %w", err);
  }
  if (v.kind != tolq::JsonValue::Kind::kObject) {
    return base::Errorf("read the scene response: %w", base::Error::New("the answer is not a JSON object"));
  }
  return std::move(v.object);
}

// label -> id when text is a label; the unknown label is noted otherwise.
std::string replaceLabel(const SceneStage1Context& context, const std::string& text, std::string* unknown) {
  // An id written out directly is not a label and counts as unknown. Only the first unknown text
  // is kept. An empty text leaves unknown empty, so it is left to the later checks of review.
  auto it = context.labels.find(text);
  if (it != context.labels.end()) return it->second;
  if (unknown->empty()) *unknown = text;
  return text;
}

// Normalised name -> the distinct character identities shown up to the
// scene under that name or one of their shown aliases.
std::map<std::string, std::vector<const Stage1Identity*>> characterNames(const SceneStage1Context& context,
                                                                         std::vector<Stage1Identity>* keep) {
  // The map holds pointers into keep, so the caller must let keep outlive the map and must not
  // resize it meanwhile.
  std::map<std::string, std::vector<const Stage1Identity*>> out;
  // Without a snapshot the map is empty, and each name looked up later matches nobody.
  if (context.snapshot == nullptr) return out;
  *keep = context.snapshot->Identities(context.scene_index);
  for (const Stage1Identity& id : *keep) {
    if (id.kind != "character") continue;
    std::vector<std::string> names = {id.name};
    names.insert(names.end(), id.aliases.begin(), id.aliases.end());
    for (const std::string& name : names) {
      std::vector<const Stage1Identity*>& under = out[NormalizeName(name)];
      // A name and an alias may normalise to the same key. Ann with the alias "ann" must be listed
      // once under it, or her own name would count as ambiguous.
      bool there = std::any_of(under.begin(), under.end(), [&](const Stage1Identity* o) { return o->id == id.id; });
      if (!there) under.push_back(&id);
    }
  }
  return out;
}

}  // namespace

resolvedSuggestion resolve(const SceneStage1Context& context, const PendingSuggestion& s) {
  resolvedSuggestion out;
  // Works on a copy in the order record, target, evidence, which decides the label reported when
  // several are unknown. With P1 and E1 known, record P1 with evidence E1 and E7 becomes appear_1
  // with ev_1 and E7, and unknown_label is E7.
  out.suggestion = s;
  out.suggestion.record_id = replaceLabel(context, s.record_id, &out.unknown_label);
  // An empty target means that none was named, so it is not looked up as a label.
  if (!s.bind_to.empty()) out.suggestion.bind_to = replaceLabel(context, s.bind_to, &out.unknown_label);
  for (std::string& e : out.suggestion.evidence_event_ids) e = replaceLabel(context, e, &out.unknown_label);
  return out;
}

std::string evidenceOutsideScene(const SceneStage1Context& context, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    // Stops at the first foreign event; an empty list passes, so a caller that needs evidence must
    // check for it separately.
    if (context.scene_events.count(id) == 0) return base::Sprintf("event %s is not in this scene", id);
  }
  return "";
}

SuggestionReview review(const SceneStage1Context& context, const resolvedSuggestion& r, bool named_before) {
  const PendingSuggestion& s = r.suggestion;
  SuggestionReview out;
  out.record_id = s.record_id;
  out.suggestion = s.suggestion;
  out.bind_to = s.bind_to;
  out.evidence_event_ids = s.evidence_event_ids;
  // Set up front so that any failing check only has to supply a reason.
  out.outcome = "rejected";
  auto offered = context.offered.find(s.record_id);
  // The kind is filled in for rejected suggestions too, as long as the record was offered.
  if (offered != context.offered.end()) out.kind = offered->second.kind;
  std::string reason;
  // The order of the checks matters. An unknown label comes first because its text would otherwise
  // fail a later check with a less exact reason, and the test for an offered record must come
  // before the branches that read offered->second.
  if (!r.unknown_label.empty()) {
    reason = base::Sprintf("%q is not a label this scene's prompt gave", r.unknown_label);
  } else if (offered == context.offered.end()) {
    reason = "the record was not offered for this scene";
  } else if (named_before) {
    reason = "the record already has a suggestion";
  } else if (const std::vector<std::string>* admitted = admittedSuggestions(offered->second.kind);
             admitted == nullptr || std::find(admitted->begin(), admitted->end(), s.suggestion) == admitted->end()) {
    reason = base::Sprintf("%q is not a suggestion a %s admits", s.suggestion, offered->second.kind);
  } else if (s.suggestion == "bind" && std::find(offered->second.options.begin(), offered->second.options.end(),
                                                 s.bind_to) == offered->second.options.end()) {
    // This also catches a bind with an empty target when the options do not contain one.
    reason = base::Sprintf("%q is not among the targets offered for this record", s.bind_to);
  } else if (s.suggestion != "bind" && !s.bind_to.empty()) {
    reason = "only a bind names an id";
  } else if (s.suggestion == "cannot_tell" || !s.evidence_event_ids.empty()) {
    // A cannot_tell may cite nothing, but the events it does cite must still belong to the scene.
    // An empty result here means that the suggestion passed.
    reason = evidenceOutsideScene(context, s.evidence_event_ids);
  } else {
    reason = "the suggestion cites no event of this scene";
  }
  out.reason = reason;
  if (!reason.empty()) return out;
  out.outcome = "accepted";
  // What follows tells a relation that is only said in dialogue from one that other events bear
  // out.
  if (s.suggestion != "supported") return out;
  std::vector<std::string> speakers;
  for (const std::string& id : s.evidence_event_ids) {
    // The lookup with at cannot throw, because evidenceOutsideScene has just found all of these
    // ids in scene_events.
    const tolq::ModelEvent& e = context.scene_events.at(id);
    // One event that is not dialogue is enough to stay "accepted" with no speakers: a line and an
    // action give "accepted", two lines give "statement".
    if (e.kind != "dialogue") return out;
    // Speakers are listed once, in order of first citation. A line without a character id adds no
    // speaker but still counts as dialogue.
    if (!e.character_id.empty() && std::find(speakers.begin(), speakers.end(), e.character_id) == speakers.end()) {
      speakers.push_back(e.character_id);
    }
  }
  out.outcome = "statement";
  out.speaker_ids = std::move(speakers);
  return out;
}

base::Result<std::vector<SuggestionReview>> ReviewPendingSuggestions(const SceneStage1Context& context,
                                                                     std::string_view answer) {
  base::Result<std::vector<PendingSuggestion>> suggestions = readSuggestions(answer);
  if (!suggestions.ok()) return suggestions.error();
  std::vector<SuggestionReview> out;
  std::set<std::string> named;
  for (const PendingSuggestion& s : *suggestions) {
    resolvedSuggestion r = resolve(context, s);
    // Duplicates are compared by resolved id, and the id is recorded only after its own review. A
    // rejected suggestion is recorded as well, so a later one for the same record is refused even
    // if it would have passed alone.
    out.push_back(review(context, r, named.count(r.suggestion.record_id) != 0));
    named.insert(r.suggestion.record_id);
  }
  return out;
}

bool isTransition(const SceneStage1Context& context, std::string_view text) {
  const std::string_view trimmed = base::TrimWhiteSpace(text);
  for (const auto& [id, e] : context.scene_events) {
    // The comparison is case-sensitive: "CUT TO:" matches an event text " CUT TO: ", while "cut
    // to:" does not.
    if (e.kind == "transition" && base::TrimWhiteSpace(e.text) == trimmed) return true;
  }
  return false;
}

base::Result<std::string> ResolveResponse(const SceneStage1Context& context, std::string_view answer) {
  base::Result<tolq::JsonObject> object = readObject(answer);
  if (!object.ok()) return object.error();
  // The same text is decoded a second time into typed suggestions, because the generic object
  // would lose their declared member order when encoded.
  base::Result<std::vector<PendingSuggestion>> suggestions = readSuggestions(answer);
  if (!suggestions.ok()) return suggestions.error();
  if (auto narrative = object->find("narrative");
      narrative != object->end() && narrative->second.kind == tolq::JsonValue::Kind::kObject) {
    auto beats = narrative->second.object.find("plot_beats");
    if (beats != narrative->second.object.end() && beats->second.kind == tolq::JsonValue::Kind::kArray) {
      // A reference, so the erase below changes the object that is encoded further down.
      std::vector<tolq::JsonValue>& list = beats->second.array;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const tolq::JsonValue& beat) {
                                  const bool text = beat.kind == tolq::JsonValue::Kind::kString;
                                  return isTransition(context, text ? std::string_view(beat.string) : "");
                                }),
                 list.end());
    }
  }
  // The members in byte order of their names, as the deterministic encoding
  // writes an object, except that each suggestion keeps its declared order.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : *object) {
    // The name is encoded as a JSON string so that quotes and control characters in it are
    // escaped.
    base::Result<std::string> key = jsonx::Marshal(name);
    if (!key.ok()) return key.error();
    // Filled only for the suggestions member. An answer without that member does not gain one,
    // while a null one is written as an empty array.
    std::vector<PendingSuggestion> resolved;
    if (name == "pending_suggestions") {
      for (const PendingSuggestion& s : *suggestions) resolved.push_back(resolve(context, s).suggestion);
    }
    base::Result<std::string> bytes = name == "pending_suggestions" ? jsonx::Marshal(resolved) : jsonx::Marshal(value);
    if (!bytes.ok()) return bytes.error();
    if (!first) out += ",";
    first = false;
    out += *key + ":" + *bytes;
  }
  out += "}";
  return out;
}

std::vector<tolq::JsonValue> keepDistinctInteractions(const std::vector<tolq::JsonValue>& interactions,
                                                      const std::set<size_t>& removed,
                                                      std::vector<ResponseReview>* reviews) {
  std::vector<tolq::JsonValue> kept;
  std::map<std::string, size_t> seen;  // encoding -> position of the kept one
  for (size_t j = 0; j < interactions.size(); ++j) {
    // Removed positions are skipped before the comparison, so a repeat is never reported as merged
    // into an interaction that was dropped.
    if (removed.count(j) != 0) continue;
    const tolq::JsonValue& interaction = interactions[j];
    base::Result<std::string> encoded = jsonx::Marshal(interaction);
    if (!encoded.ok()) {
      // Without an encoding there is nothing to compare, so the interaction is kept rather than
      // lost.
      kept.push_back(interaction);
      continue;
    }
    // Two interactions are equal when their encodings are. Objects are written in name order, so
    // the order in which the answer wrote their members makes no difference.
    if (auto earlier = seen.find(*encoded); earlier != seen.end()) {
      std::string written;
      if (interaction.kind == tolq::JsonValue::Kind::kObject) {
        auto d = interaction.object.find("description");
        if (d != interaction.object.end() && d->second.kind == tolq::JsonValue::Kind::kString)
          written = d->second.string;
      }
      reviews->push_back({base::Sprintf("character_interactions[%d]", j), written, "merged",
                          base::Sprintf("repeats character_interactions[%d] exactly", earlier->second)});
      continue;
    }
    // Only the first of a group is recorded, so with equal entries at 0, 1 and 2 both later ones
    // are reported as repeating 0.
    seen.emplace(*encoded, j);
    kept.push_back(interaction);
  }
  return kept;
}

base::Result<CanonicalNames> CanonicalCharacterNames(const SceneStage1Context& context, std::string_view answer) {
  base::Result<tolq::JsonObject> object = readObject(answer);
  if (!object.ok()) return object.error();
  // Owns the identities that names points into, so it has to live as long as the lookups below.
  std::vector<Stage1Identity> identities;
  const std::map<std::string, std::vector<const Stage1Identity*>> names = characterNames(context, &identities);
  CanonicalNames out;
  std::set<size_t> removed;
  for (const nameField& f : kCanonicalNameFields) {
    auto list = object->find(f.list);
    if (list == object->end() || list->second.kind != tolq::JsonValue::Kind::kArray) continue;
    const bool interactions = std::string_view(f.list) == "character_interactions";
    for (size_t i = 0; i < list->second.array.size(); ++i) {
      tolq::JsonValue& element = list->second.array[i];
      if (element.kind != tolq::JsonValue::Kind::kObject) continue;
      auto member = element.object.find(f.member);
      // Elements of another shape, or names that are not strings, pass through unchanged and
      // without a review.
      if (member == element.object.end() || member->second.kind != tolq::JsonValue::Kind::kString) continue;
      const std::string written = member->second.string;
      const std::string path = base::Sprintf("%s[%d].%s", f.list, i, f.member);
      auto found = names.find(NormalizeName(written));
      const size_t matches = found == names.end() ? 0 : found->second.size();
      if (matches == 1) {
        // A unique match is replaced silently; only names that could not be settled get a review.
        member->second.string = found->second.front()->name;
      } else if (matches > 1) {
        out.reviews.push_back(
            {path, written, "kept as written", "names more than one character in this scene's story data"});
      } else {
        // The position is noted instead of erased at once, since erasing would shift the indexes
        // used by the "to" pass. An interaction with two unknown ends gets two reviews but one
        // entry in the set.
        if (interactions) removed.insert(i);
        out.reviews.push_back({path, written, interactions ? "removed" : "kept as written",
                               "names no character in this scene's story data"});
      }
    }
  }
  // Must follow the settling of both ends: ANN to Bob and Ann to bob become equal only once both
  // read Ann to Bob.
  if (auto list = object->find("character_interactions");
      list != object->end() && list->second.kind == tolq::JsonValue::Kind::kArray) {
    list->second.array = keepDistinctInteractions(list->second.array, removed, &out.reviews);
  }
  base::Result<std::string> bytes = jsonx::Marshal(tolq::JsonValue::Object(std::move(*object)));
  if (!bytes.ok()) return bytes.error();
  out.answer = std::move(*bytes);
  return out;
}

}  // namespace tools::bot::stage1
