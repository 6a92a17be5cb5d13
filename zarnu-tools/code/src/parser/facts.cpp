/*
 * Prepares both sides of an identity match and turns its outcome into identifiers.
 * LoadPriorEntities rebuilds the previous import from story files and ledger, while the Incoming
 * functions make matching entities from a new parse, with references such as a scene index or
 * table key. Once a resolution has paired the two sides, AssignIDs and AssignElementIDs give bound
 * references their prior identifier and mint others. Source keys link one import to the next, so a
 * change in how they are built stops new keys from equalling recorded ones.
 */
#include "zarnu-tools/code/src/parser/facts.h"

#include <unordered_map>

#include "base/context.h"
#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/draft/each_concurrently.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/scene_reader.h"
#include "tolqprotocol/story/story_index.h"

namespace tools::parser {

namespace {

// The first "parsed" entry's authored name of each identifier.
template <class Registry, class IDOf>
std::map<std::string, std::string> parsedNames(const std::optional<Registry>& reg, IDOf id_of) {
  std::map<std::string, std::string> out;
  if (!reg) return out;
  for (const auto& [key, e] : reg->names) {
    // emplace keeps the name already stored, so later parsed entries of the same identifier are
    // ignored.
    if (e.origin == tolq::kOriginParsed) out.emplace(id_of(e), e.authored);
  }
  return out;
}

}  // namespace

std::string SceneSourceKey(std::string_view text) {
  // The text is normalised before hashing, so texts that normalise alike share one key.
  return "scene:sha256:" + base::Sha256Hex(identity::NormalizeKey(text));
}

std::string ElementSourceKey(std::string_view scene_key, std::string_view text) {
  if (scene_key.empty()) return "";
  // The scene key is part of the result, so the same line in two scenes gets two keys, while a
  // line repeated within one scene gets the same key twice.
  return "element:" + std::string(scene_key) + ":" + base::Sha256Hex(identity::NormalizeKey(text));
}

std::string ComposedSceneText(const std::vector<ComposedElement>& elements) {
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += elements[i].el.text;
  }
  return out;
}

std::string ElementRef(std::string_view scene_ref, size_t position) {
  // Positions count from 0, so the first line of scene "3" is "3/0".
  return std::string(scene_ref) + "/" + std::to_string(position);
}

std::vector<identity::Entity> PriorPackage::Lines(std::map<std::string, std::string>* scene_of) const {
  std::vector<identity::Entity> out;
  // Walks scenes and not the elements map, whose order is that of the identifiers and not of the
  // story. scene_of must not be null, and entries it already holds stay unless the same line
  // occurs.
  for (const identity::Entity& scene : scenes) {
    auto it = elements.find(scene.ref);
    if (it == elements.end()) continue;
    for (const identity::Entity& line : it->second) {
      out.push_back(line);
      (*scene_of)[line.ref] = scene.ref;
    }
  }
  return out;
}

// Works in stages: index and composition, placed events, scenes with their lines, then characters
// and locations. A missing or unreadable index or composition, or a count of compositions other
// than one, ends it with nothing. Other documents that do not decode only leave their own details
// out.
std::optional<PriorPackage> LoadPriorEntities(const tolq::StoryFileMap& files,
                                              const std::vector<tolq::LedgerEntity>* ledger) {
  std::optional<tolq::StoryIndex> index = DecodeStoryFile<tolq::StoryIndex>(files, "story/story.json");
  if (!index || index->compositions.size() != 1) return std::nullopt;
  std::optional<tolq::Composition> comp =
      DecodeStoryFile<tolq::Composition>(files, "story/composition/" + index->compositions[0] + ".json");
  if (!comp) return std::nullopt;
  PriorPackage prior;
  prior.story_id = index->story_id;

  // The placed events are decoded on a few threads, then taken in order.
  std::vector<const std::string*> placed_ids;
  for (const tolq::Segment& seg : comp->segments) {
    if (seg.scene_id.empty()) continue;
    // Pointers into comp, whose segments must stay unchanged until the decoding is done.
    for (const tolq::PlacedEvent& placed : seg.events) placed_ids.push_back(&placed.id);
  }
  // Sized up front so that each call writes only its own slot and no lock is needed.
  std::vector<std::optional<tolq::Event>> decoded(placed_ids.size());
  (void)tolq::eachConcurrently(base::Background(), static_cast<int64_t>(placed_ids.size()), [&](int64_t i) {
    decoded[i] = DecodeStoryFile<tolq::Event>(files, "story/event/" + *placed_ids[i] + "/event.json");
  });
  std::map<std::string, int64_t> dialogue_lines;
  std::map<std::string, std::vector<tolq::Event>> scene_events;
  size_t next = 0;
  for (const tolq::Segment& seg : comp->segments) {
    // This walk must skip the same segments as the one that filled placed_ids, because next counts
    // through decoded in that order.
    if (seg.scene_id.empty()) continue;
    std::vector<tolq::Event>& events = scene_events[seg.scene_id];
    for (size_t k = 0; k < seg.events.size(); ++k) {
      // next advances even for an event that did not decode; otherwise later events would land in
      // the wrong scene.
      std::optional<tolq::Event>& ev = decoded[next++];
      if (!ev) continue;
      if (ev->IsDialogue() && !ev->character_id.empty()) dialogue_lines[ev->character_id]++;
      // Segments that share a scene identifier append to one list, in composition order.
      events.push_back(std::move(*ev));
    }
  }
  std::unordered_map<std::string, const tolq::LedgerEntity*> by_id;
  if (ledger) {
    by_id.reserve(ledger->size());
    // Points into the caller's ledger. The last entry wins for a repeated identifier, and without
    // a ledger the map stays empty and apply changes nothing.
    for (const tolq::LedgerEntity& e : *ledger) by_id[e.id] = &e;
  }
  auto apply = [&](identity::Entity& e) {
    auto it = by_id.find(e.ref);
    if (it == by_id.end()) return;
    e.source_key = it->second->source_key;
    if (!it->second->prior_source_keys.empty()) e.prior_source_keys = it->second->prior_source_keys;
  };

  // Each scene and its lines are made on a few threads, then taken in
  // index order.
  static const std::vector<tolq::Event> kNoEvents;
  // Both vectors get their full size before the threads start, so references to their slots stay
  // valid and each call touches only its own index.
  prior.scenes.resize(index->scenes.size());
  std::vector<std::vector<identity::Entity>> scene_lines(index->scenes.size());
  (void)tolq::eachConcurrently(base::Background(), static_cast<int64_t>(index->scenes.size()), [&](int64_t i) {
    const std::string& id = index->scenes[i];
    identity::Entity& scene = prior.scenes[i];
    // Set before the document is read, so a scene with an unreadable document still gets an
    // entity, only without its slugline.
    scene.ref = id;
    if (auto doc = DecodeStoryFile<tolq::SceneDocument>(files, "story/scene/" + id + "/scene.json")) {
      scene.slugline = doc->slugline;
    }
    // Uses find because operator[] could insert into a map that other threads are reading.
    auto found = scene_events.find(id);
    const std::vector<tolq::Event>& events = found == scene_events.end() ? kNoEvents : found->second;
    scene.content = tolq::IdentityText(events);
    apply(scene);
    std::vector<identity::Entity>& lines = scene_lines[i];
    lines.reserve(events.size());
    for (const tolq::Event& ev : events) {
      identity::Entity line;
      line.ref = ev.id;
      line.content = ev.text;
      std::string_view kind = ev.Kind();
      // Drops one trailing underscore from the kind, so a kind "x_" is recorded as "x".
      if (!kind.empty() && kind.back() == '_') kind.remove_suffix(1);
      line.kind = std::string(kind);
      line.speaker = ev.character_id;
      apply(line);
      lines.push_back(std::move(line));
    }
  });
  for (size_t i = 0; i < index->scenes.size(); ++i) {
    // Filled after the threads are done, as inserting into a map is not thread-safe. Scenes
    // without lines get no entry, which Lines allows for.
    if (!scene_lines[i].empty()) prior.elements[index->scenes[i]] = std::move(scene_lines[i]);
  }

  auto char_reg = DecodeStoryFile<tolq::CharacterRegistry>(files, "story/character/registry.json");
  std::map<std::string, std::string> char_names =
      parsedNames(char_reg, [](const tolq::CharacterNameEntry& e) { return e.character_id; });
  for (const std::string& id : index->characters) {
    identity::Entity c;
    c.ref = id;
    auto profile = DecodeStoryFile<tolq::CharacterProfile>(files, "story/character/" + id + "/character.json");
    if (profile) {
      c.curated_name = profile->name;
      c.authored_aliases = profile->authored_aliases;
    }
    auto n = char_names.find(id);
    // The name parsed from the script wins over the profile's name, which stays available as
    // curated_name. Without a registry entry both are the same.
    c.script_name = n != char_names.end() ? n->second : c.curated_name;
    // A character without a count is inserted here as 0, so one with no placed dialogue is marked
    // document_only.
    c.document_only = dialogue_lines[id] <= 0;
    prior.characters.push_back(std::move(c));
  }
  auto loc_reg = DecodeStoryFile<tolq::LocationRegistry>(files, "story/location/registry.json");
  std::map<std::string, std::string> loc_names =
      parsedNames(loc_reg, [](const tolq::LocationNameEntry& e) { return e.location_id; });
  for (const std::string& id : index->locations) {
    identity::Entity l;
    l.ref = id;
    auto profile = DecodeStoryFile<tolq::LocationProfile>(files, "story/location/" + id + "/location.json");
    auto n = loc_names.find(id);
    // Falls back from the parsed name to the profile's name, and to an empty string when there is
    // neither.
    l.script_name = n != loc_names.end() ? n->second : (profile ? profile->name : "");
    if (profile && !profile->authored_aliases.empty()) prior.location_aliases[id] = profile->authored_aliases;
    prior.locations.push_back(std::move(l));
  }

  for (auto* list : {&prior.characters, &prior.locations}) {
    // Done last in one pass for both lists; scenes and lines took their ledger keys when they were
    // made.
    for (identity::Entity& e : *list) apply(e);
  }
  return prior;
}

std::map<std::string, std::string> SpeakerIDs(const ParsedScreenplay& sp,
                                              const std::map<std::string, std::string>& character_index) {
  std::map<std::string, std::string> out;
  for (const auto& [key, id] : character_index) {
    if (id.empty()) continue;
    // Assignment lets the later key win when two keys normalise to the same name.
    out[tolq::NormalizeName(key)] = id;
  }
  // The aliases a merge left behind name the survivor: dialogue elements
  // keep the cue names they were parsed with.
  for (const auto& [key, c] : sp.characters) {
    auto id = character_index.find(key);
    if (id == character_index.end() || id->second.empty()) continue;
    // emplace never replaces a name already present, so a character's own key beats another's
    // alias, and the first of two equal aliases wins. With "BOB" mapped to c1 and the alias
    // "ROBERT", both names lead to c1.
    for (const std::string& alias : c.aliases) out.emplace(tolq::NormalizeName(alias), id->second);
  }
  return out;
}

std::string LineSpeaker(const std::map<std::string, std::string>& speakers, const ComposedElement& element) {
  if (element.kind != kComposedDialogue) return "";
  std::string name = tolq::NormalizeName(element.speaker);
  auto it = speakers.find(name);
  if (it != speakers.end()) return it->second;
  // Lines of one unresolved speaker still share a value, and the prefix marks it as a cue name.
  return "cue:" + name;
}

std::vector<identity::Entity> IncomingScenes(const ParsedScreenplay& sp,
                                             const std::map<std::string, std::vector<ComposedElement>>& composed) {
  std::vector<identity::Entity> out;
  for (const ParsedScene& scene : sp.scenes) {
    identity::Entity e;
    e.ref = std::to_string(scene.index);
    e.slugline = scene.slugline;
    // composed must be keyed by the decimal scene index, the same string as the reference.
    auto it = composed.find(e.ref);
    if (it != composed.end()) e.content = ComposedSceneText(it->second);
    // Has to follow the content, which it hashes. A scene absent from composed still gets a key.
    e.source_key = SceneSourceKey(e.content);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// One entity per entry of a parsed name table, in byte order of the keys.
template <class Table>
std::vector<identity::Entity> incomingNamed(const Table& table) {
  std::vector<identity::Entity> out;
  for (const auto& [key, item] : table) {
    identity::Entity e;
    e.ref = key;
    // The key comes from the item's name and not from the table key, which serves only as the
    // reference.
    e.source_key = identity::NormalizeKey(item.name);
    e.script_name = item.name;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::vector<identity::Entity> IncomingCharacters(const ParsedScreenplay& sp) { return incomingNamed(sp.characters); }

std::vector<identity::Entity> IncomingLocations(const ParsedScreenplay& sp) { return incomingNamed(sp.locations); }

std::vector<identity::Entity> IncomingElements(std::string_view scene_ref, std::string_view scene_key,
                                               const std::vector<std::string>& texts) {
  std::vector<identity::Entity> out;
  for (size_t k = 0; k < texts.size(); ++k) {
    identity::Entity e;
    e.ref = ElementRef(scene_ref, k);
    e.content = texts[k];
    // Equal texts in one scene get equal source keys; only the position in ref tells them apart.
    e.source_key = ElementSourceKey(scene_key, texts[k]);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Bound references keep their prior identifier; then each of rest takes
// mint's.
base::Result<std::map<std::string, std::string>> assign(const MintFunc& mint, const identity::Resolution& r,
                                                        const std::vector<std::string>& rest) {
  std::map<std::string, std::string> out;
  // Bound references go in first, so a reference that also stood in rest would end up with the
  // minted identifier.
  for (const identity::Binding& b : r.bound) out[b.incoming_ref] = b.prior_ref;
  for (const std::string& ref : rest) {
    base::Result<std::string> id = mint(ref);
    // The first failure ends the whole assignment, and the identifiers gathered so far are not
    // returned.
    if (!id.ok()) return base::Errorf("mint ID for %q: %w", ref, id.error());
    out[ref] = *id;
  }
  return out;
}

}  // namespace

base::Result<std::map<std::string, std::string>> AssignIDs(const MintFunc& mint, const identity::Resolution& r) {
  std::vector<std::string> rest = r.fresh;
  // Ambiguous references are minted like new ones instead of being tied to a doubtful match. With
  // "a" fresh and "b" ambiguous, mint is called for "a", then "b".
  for (const identity::Conflict& c : r.ambiguous) rest.push_back(c.incoming_ref);
  return assign(mint, r, rest);
}

base::Result<std::map<std::string, std::string>> AssignElementIDs(bool attempted, const MintFunc& mint,
                                                                  const identity::Resolution& r) {
  // Ambiguous elements get no identifier at all, and without an attempt fresh ones get none either
  // and mint is not called. Callers must therefore expect references that are absent from the map.
  return assign(mint, r, attempted ? r.fresh : std::vector<std::string>());
}

}  // namespace tools::parser
