/*
 * Collects the events that compositions place in a scene, ties source spans to those events, and
 * loads the names a package already knows. Events go from committed files through the id list to
 * claimEvent values, whose line ranges eventFor then tests. Identities are read once from three
 * registries and afterwards answer which ids a phrase may stand for, or propose a new one. The
 * maps are keyed by normalized names, and objects use a different normalizer from places and
 * characters, so each lookup must use the one that fits its map. The heading place is set only by
 * sceneClaimIdentities and then joins each list of location candidates.
 */
#include "zarnu-tools/code/src/bot/stage1/claimevents.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/stageone/current_places.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"

namespace tools::bot::stage1 {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The returned kind keeps its trailing underscore, and the comparisons elsewhere rely on that. An
// id that fits none of the prefixes gives "", which can hold no claims.
std::string eventKind(std::string_view id) {
  for (std::string_view prefix : {"action_", "dialogue_", "transition_", "lyric_", "synopsis_"}) {
    if (tolq::ValidateEntityID(id, prefix)) return std::string(prefix);
  }
  return "";
}

// Transitions and synopses are left out, so a span that lies only in one of them is tied to no
// event.
bool holdsClaims(std::string_view kind) { return kind == "action_" || kind == "dialogue_" || kind == "lyric_"; }

}  // namespace

base::Result<std::vector<std::string>> sceneEventIDs(const tolq::CommittedStoryData& committed,
                                                     std::string_view scene_id) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // The files map is ordered by path, so compositions are visited in path
  // order.
  for (const auto& [path, bytes] : committed.files) {
    // Both tests are needed, as the map also holds other files, such as the event documents read
    // by sceneClaimEvents.
    if (path.rfind("story/composition/", 0) != 0 || !endsWith(path, ".json")) continue;
    tolq::Composition c;
    if (base::Error err = jsonx::Unmarshal(bytes, &c)) return base::Errorf("decode %s: %w", path, err);
    for (const tolq::Segment& s : c.segments) {
      if (s.scene_id != scene_id) continue;
      for (const tolq::PlacedEvent& e : s.events) {
        // An event placed twice keeps its first position: placements e1, e2 and then e2, e3 give
        // e1, e2, e3. The set only remembers ids; the vector carries the order, which later
        // decides which event eventFor tries first.
        if (seen.insert(e.id).second) ids.push_back(e.id);
      }
    }
  }
  return ids;
}

base::Result<std::vector<claimEvent>> sceneClaimEvents(const tolq::CommittedStoryData& committed,
                                                       std::string_view scene_id) {
  base::Result<std::vector<std::string>> ids = sceneEventIDs(committed, scene_id);
  if (!ids.ok()) return ids.error();
  std::vector<claimEvent> out;
  for (const std::string& id : *ids) {
    auto it = committed.files.find("story/event/" + id + "/event.json");
    // A placed event without its document is an error, not a gap, since skipping it would leave
    // its lines tied to no event.
    if (it == committed.files.end()) return base::Errorf("event %s placed in scene %s is absent", id, scene_id);
    tolq::Event ev;
    if (base::Error err = jsonx::Unmarshal(it->second, &ev)) return base::Errorf("decode event %s: %w", id, err);
    // Must come before the dereference below; without line ranges an event could not be matched to
    // a span.
    if (!ev.source_lines) return base::Errorf("event %s carries no source lines; regenerate the package", id);
    out.push_back({ev.id, eventKind(ev.id), ev.character_id, *ev.source_lines});
  }
  return out;
}

// Tries the heading, then the cue, then the line ranges. Callers must look at the flag and not at
// the event: a heading gives an empty event with true, an untied span an empty event with false.
std::pair<claimEvent, bool> eventFor(const std::vector<claimEvent>& events, int64_t cue_line, int64_t heading_line,
                                     const tolq::SourceSpan& head, const std::vector<tolq::SourceSpan>& continuation) {
  if (heading_line > 0 && continuation.empty() && head.line_number == heading_line) return {claimEvent{}, true};
  // A cue line belongs to the dialogue event that names it as its cue. If no event does, the
  // search goes on to the line ranges below.
  if (cue_line > 0 && continuation.empty() && head.line_number == cue_line) {
    for (const claimEvent& e : events) {
      if (e.kind == "dialogue_" && e.lines.cue_line == cue_line) return {e, true};
    }
  }
  std::vector<int64_t> lines{head.line_number};
  for (const tolq::SourceSpan& s : continuation) lines.push_back(s.line_number);
  for (const claimEvent& e : events) {
    if (!holdsClaims(e.kind)) continue;
    bool contains = std::all_of(lines.begin(), lines.end(),
                                [&](int64_t n) { return n >= e.lines.first_line && n <= e.lines.last_line; });
    if (!contains) continue;
    for (int64_t n : lines) {
      const auto& p = e.lines.parenthetical_lines;
      // One line on a parenthetical rejects the whole occurrence and ends the search; later events
      // are not tried.
      if (std::find(p.begin(), p.end(), n) != p.end()) return {claimEvent{}, false};
    }
    return {e, true};
  }
  return {claimEvent{}, false};
}

// The flag does double duty: it accepts a binding and also filters which names readClaimIdentities
// keeps. The character id has no effect on the result.
std::pair<std::string, bool> bindNote(std::string_view /*character_id*/, std::string_view authored,
                                      std::string_view origin) {
  if (origin == "parsed") return {"names a parsed character", true};
  if (origin == "authored") return {base::Sprintf("matches authored alias %q", authored), true};
  if (origin == "introduced") return {base::Sprintf("matches introduced name %q", authored), true};
  return {"", false};
}

// Phrases are one thing when they normalize alike or when both lead to the same character id. If
// "Ann" and "Annie" are both names of character_1, they match. Objects and places get the first
// test only, so two different names for one place stay distinct.
bool claimIdentities::sameThing(std::string_view a, std::string_view b) const {
  std::string na = tolq::NormalizeName(a);
  std::string nb = tolq::NormalizeName(b);
  if (na == nb) return true;
  auto ia = characters.find(na);
  auto ib = characters.find(nb);
  return ia != characters.end() && !ia->second.empty() && ib != characters.end() && ib->second == ia->second;
}

// On success exactly one output is filled: known ids or a fresh one. The fresh id is not
// remembered, so asking twice for the same unknown noun generates twice.
base::Error claimIdentities::objectProposal(std::string_view name, std::vector<std::string>* candidates,
                                            std::string* proposed) const {
  candidates->clear();
  proposed->clear();
  auto it = objects.find(tolq::NormalizeObjectName(name));
  if (it != objects.end() && !it->second.empty()) {
    *candidates = it->second;
    return base::Error();
  }
  base::Result<std::string> id = base::GenerateEntityID("object_");
  if (!id.ok()) return base::Errorf("generate proposed object ID: %w", id.error());
  *proposed = *id;
  return base::Error();
}

// Unlike an object, an unknown place gets candidates along with its new id, because the heading
// place may be what the phrase means. On failure the candidates are left as the caller passed
// them.
base::Error claimIdentities::locationProposal(std::string_view name, std::vector<std::string>* candidates,
                                              std::string* proposed, std::string* display) const {
  proposed->clear();
  display->clear();
  auto it = places.find(tolq::NormalizeName(name));
  if (it != places.end()) {
    *candidates = locationCandidates({it->second});
    return base::Error();
  }
  base::Result<std::string> id = base::GenerateEntityID("location_");
  if (!id.ok()) return base::Errorf("generate proposed location ID: %w", id.error());
  *proposed = *id;
  *display = std::string(name);
  *candidates = locationCandidates({});
  return base::Error();
}

std::vector<std::string> claimIdentities::locationCandidates(std::vector<std::string> ids) const {
  // The heading place is added only if it is absent, so a phrase naming that place lists it once.
  // {location_9} with heading location_2 becomes {location_2, location_9} after the sort.
  if (!heading_place.empty() && std::find(ids.begin(), ids.end(), heading_place) == ids.end()) {
    ids.push_back(heading_place);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

base::Result<claimIdentities> readClaimIdentities(const base::Context& ctx, const std::string& root) {
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return base::Errorf("read story identities: %w", draft.error());
  claimIdentities ids;
  base::Result<tolq::ObjectRegistry> objects = tolq::ReadStoryDraftDocument<tolq::ObjectRegistry>(draft->get(), "");
  // A registry that does not exist yet leaves its map empty, so its names count as unknown;
  // another read error stops the load. The two registries below follow the same rule.
  if (objects.ok()) {
    for (const auto& [key, entries] : objects->names) {
      // Several entries under one name may point to the same object. The set removes the repeats
      // and gives the ascending order the objects map promises.
      std::set<std::string> distinct;
      for (const tolq::ObjectNameEntry& e : entries) distinct.insert(e.object_id);
      ids.objects[key] = std::vector<std::string>(distinct.begin(), distinct.end());
    }
  } else if (!base::Is(objects.error(), tolq::ErrNotFound())) {
    return base::Errorf("read object registry: %w", objects.error());
  }
  base::Result<tolq::LocationRegistry> places = tolq::ReadStoryDraftDocument<tolq::LocationRegistry>(draft->get(), "");
  if (places.ok()) {
    for (const auto& [key, entry] : places->names) ids.places[key] = entry.location_id;
  } else if (!base::Is(places.error(), tolq::ErrNotFound())) {
    return base::Errorf("read location registry: %w", places.error());
  }
  base::Result<tolq::CharacterRegistry> cast = tolq::ReadStoryDraftDocument<tolq::CharacterRegistry>(draft->get(), "");
  if (cast.ok()) {
    for (const auto& [key, entry] : cast->names) {
      // Names of a non-binding origin stay out, so sameThing cannot equate two phrases through
      // them.
      if (bindNote(entry.character_id, entry.authored, entry.origin).second) ids.characters[key] = entry.character_id;
    }
  } else if (!base::Is(cast.error(), tolq::ErrNotFound())) {
    return base::Errorf("read character registry: %w", cast.error());
  }
  return ids;
}

base::Result<claimIdentities> sceneClaimIdentities(const base::Context& ctx, const std::string& root,
                                                   std::string_view scene_id, std::string_view location_id) {
  base::Result<claimIdentities> ids = readClaimIdentities(ctx, root);
  if (!ids.ok()) return ids.error();
  // Without a location the heading place stays empty, and locationCandidates then adds nothing. If
  // an id is given but cannot be resolved to its current one, the call fails.
  if (!location_id.empty()) {
    base::Result<std::string> current = tolq::ReadCurrentLocationID(ctx, root, location_id);
    if (!current.ok()) return base::Errorf("scene %s heading place: %w", scene_id, current.error());
    ids->heading_place = *current;
  }
  return ids;
}

}  // namespace tools::bot::stage1
