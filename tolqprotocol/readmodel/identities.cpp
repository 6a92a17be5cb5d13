/*
 * Turns loaded name registries, profiles, scenes and mentions into the model's character, location
 * and object records. Loads can be made in advance by index through identityLoads, and
 * readIdentities takes each result, making those still missing. Registry entries are flattened,
 * sorted and folded into maps by id, which the read functions then lay under the profile's own
 * names. Speaking figures come in by a separate path: linesOf picks a scene's tallied speakers,
 * add sums them in scene order, and figuresOf gives readCharacter the totals. The scenes must be
 * in the model, and the tally complete, before readIdentities runs.
 */
#include "tolqprotocol/readmodel/identities.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"

namespace tolq {

foldedNames foldRegistryEntries(std::vector<registryEntry> entries, const nameRules& rules) {
  // Keys are unique in the character and location registries; claims of
  // one object-registry key are taken by object id (an id claiming a key
  // twice in the order decoded), so equal registries fold alike.
  std::stable_sort(entries.begin(), entries.end(), [](const registryEntry& a, const registryEntry& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  foldedNames out;
  std::set<std::string, std::less<>> has_authored;
  std::map<std::string, std::string, std::less<>> fallback;
  for (const registryEntry& e : entries) {
    if (e.origin == kOriginAuthored) {
      // Assigns rather than try_emplace, because a parsed name from a smaller key may already be
      // there. With key "a" parsed "ANNA" and key "b" authored "Anna B" for one id, the display
      // name goes from "ANNA" to "Anna B" while the script name stays "ANNA".
      if (has_authored.insert(e.id).second) out.primary[e.id] = e.authored;
    } else if (e.origin == kOriginParsed) {
      out.script.try_emplace(e.id, e.authored);
      if (has_authored.count(e.id) == 0) out.primary.try_emplace(e.id, e.authored);
    } else if (e.origin == kOriginObserved || e.origin == kOriginIntroduced) {
      // Held apart until the walk ends, since an authored or parsed name under a later key must
      // still win.
      fallback.try_emplace(e.id, e.authored);
    }
    std::vector<std::string>& aliases = out.aliases[e.id];
    aliases = unionNames(std::move(aliases), {e.authored}, rules.normalize);
  }
  // try_emplace fills only the ids that got neither an authored nor a parsed name.
  for (auto& [id, name] : fallback) out.primary.try_emplace(id, std::move(name));
  return out;
}

std::vector<std::string> unionNames(std::vector<std::string> existing, const std::vector<std::string>& added,
                                    std::string (*normalize)(std::string_view)) {
  // Names in existing are all kept as they stand, duplicates included; their forms only block
  // additions. If normalize folds case, existing {"Anna"} with added {" anna ", "Bo", "Bo"} gives
  // {"Anna", "Bo"}.
  std::set<std::string, std::less<>> forms;
  for (const std::string& name : existing) forms.insert(normalize(name));
  for (const std::string& name : added) {
    std::string_view trimmed = base::TrimWhiteSpace(name);
    if (trimmed.empty() || !forms.insert(normalize(trimmed)).second) continue;
    existing.emplace_back(trimmed);
  }
  return existing;
}

// Sizes the vectors once. Later loads write only into their own element, which is what lets
// distinct indices run on different threads.
identityLoads::identityLoads(const StoryIndex& index) {
  for (const std::string& id : index.characters) characters.push_back({id, std::nullopt});
  for (const std::string& id : index.locations) locations.push_back({id, std::nullopt});
  for (const std::string& id : index.objects) objects.push_back({id, std::nullopt});
}

// The 3 stands for the registries, which load places at indices 0 to 2; the two functions must
// change together.
size_t identityLoads::size() const { return 3 + characters.size() + locations.size() + objects.size(); }

// Each subtraction follows a failed bound check, so i cannot wrap below zero. With 2 characters
// and 1 location, i = 5 becomes 2, then 0, and loads locations[0]; i = 6 reaches objects[0]. An
// index of size() or more does nothing.
void identityLoads::load(const base::Context& ctx, const docSource& src, size_t i) {
  if (i == 0) return character_registry.run(ctx, src);
  if (i == 1) return location_registry.run(ctx, src);
  if (i == 2) return object_registry.run(ctx, src);
  i -= 3;
  if (i < characters.size()) return characters[i].run(ctx, src);
  i -= characters.size();
  if (i < locations.size()) return locations[i].run(ctx, src);
  i -= locations.size();
  if (i < objects.size()) objects[i].run(ctx, src);
}

std::vector<registryEntry> characterRegistryEntries(const base::Result<Handle<CharacterRegistry>>& reg) {
  std::vector<registryEntry> out;
  if (!reg.ok()) return out;
  for (const auto& [key, e] : reg->Value()->names) out.push_back({key, e.character_id, e.authored, e.origin});
  return out;
}

std::vector<registryEntry> locationRegistryEntries(const base::Result<Handle<LocationRegistry>>& reg) {
  std::vector<registryEntry> out;
  if (!reg.ok()) return out;
  for (const auto& [key, e] : reg->Value()->names) out.push_back({key, e.location_id, e.authored, e.origin});
  return out;
}

// One key can hold several claims, so entries may share a key; foldRegistryEntries then orders
// them by id.
std::vector<registryEntry> objectRegistryEntries(const base::Result<Handle<ObjectRegistry>>& reg) {
  std::vector<registryEntry> out;
  if (!reg.ok()) return out;
  for (const auto& [key, claims] : reg->Value()->names) {
    for (const ObjectNameEntry& e : claims) out.push_back({key, e.object_id, e.authored, e.origin});
  }
  return out;
}

namespace {

// The value under id, or an empty one.
template <class M>
typename M::mapped_type valueOr(const M& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? typename M::mapped_type() : it->second;
}

// The distinct scene ids of appearances, in first-seen order.
std::vector<std::string> appearanceScenes(const std::vector<SceneAppearance>& appearances) {
  std::vector<std::string> out;
  for (const SceneAppearance& a : appearances) {
    if (std::find(out.begin(), out.end(), a.scene_id) == out.end()) out.push_back(a.scene_id);
  }
  return out;
}

// The identity still gets its record, built from registry names and mentions, with the profile's
// fields left at their defaults. Failed registries are not recorded this way; they just yield no
// names.
void incomplete(Model* model, const std::string& id, const base::Error& err) {
  model->incomplete.push_back(IncompleteRead{id, loadReason(err)});
}

// The scenes set at each location, in model order.
std::map<std::string, std::vector<const ModelScene*>, std::less<>> scenesByLocation(
    const std::vector<ModelScene>& scenes) {
  // The pointers refer to elements of scenes, so that vector must not grow or be moved from while
  // the map is in use.
  std::map<std::string, std::vector<const ModelScene*>, std::less<>> out;
  for (const ModelScene& scene : scenes) out[scene.location_id].push_back(&scene);
  return out;
}

ModelCharacter readCharacter(base::Result<Handle<CharacterProfile>> p, const std::string& id, const foldedNames& names,
                             const MentionsMap& mentions, const speakerTally& speakers, Model* model) {
  ModelCharacter c;
  c.id = id;
  c.name = valueOr(names.primary, id);
  c.script_name = valueOr(names.script, id);
  c.aliases = valueOr(names.aliases, id);
  c.mentioned_scene_ids = valueOr(mentions, id);
  if (p.ok()) {
    const CharacterProfile& profile = *p->Value();
    // The profile's name overrides the registry's display name but is not itself added to the
    // aliases.
    if (!profile.name.empty()) c.name = profile.name;
    c.short_name = profile.short_name;
    c.authored_aliases = profile.authored_aliases;
    c.appearances = profile.appearances;
    c.aliases = unionNames(std::move(c.aliases), profile.authored_aliases, NormalizeName);
    // Must come last in this branch: profile refers to the object being moved from, so a later
    // read would see emptied fields.
    c.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  if (const speakerFigures* spoken = speakers.figuresOf(id)) {
    c.scene_ids = spoken->scene_ids;
    c.dialogue_lines = spoken->lines;
    c.words = spoken->words;
    if (!c.scene_ids.empty()) c.first_scene = c.scene_ids.front();
  }
  const std::vector<std::string> appearing = appearanceScenes(c.appearances);
  // Counts the union of speaking scenes and appearances, without adding the latter to scene_ids.
  // Speaking in s1 and s3 and appearing in s3 and s4 gives 2 + 1 = 3.
  c.scene_count = static_cast<int64_t>(c.scene_ids.size());
  for (const std::string& scene : appearing) {
    if (std::find(c.scene_ids.begin(), c.scene_ids.end(), scene) == c.scene_ids.end()) ++c.scene_count;
  }
  // A first speaking scene takes precedence even over an earlier appearance. For a character who
  // never speaks, the model's scenes are walked, so the earliest in model order is chosen, not the
  // first one the profile lists. It stays empty if no appearance matches a model scene.
  if (c.first_scene.empty() && !appearing.empty()) {
    for (const ModelScene& scene : model->scenes) {
      if (std::find(appearing.begin(), appearing.end(), scene.id) != appearing.end()) {
        c.first_scene = scene.id;
        break;
      }
    }
  }
  return c;
}

ModelLocation readLocation(base::Result<Handle<LocationProfile>> p, const std::string& id, const foldedNames& names,
                           const MentionsMap& mentions,
                           const std::map<std::string, std::vector<const ModelScene*>, std::less<>>& set_at,
                           Model* model) {
  ModelLocation l;
  l.id = id;
  l.name = valueOr(names.primary, id);
  l.script_name = valueOr(names.script, id);
  l.aliases = valueOr(names.aliases, id);
  l.mentioned_scene_ids = valueOr(mentions, id);
  if (p.ok()) {
    const LocationProfile& profile = *p->Value();
    if (!profile.name.empty()) l.name = profile.name;
    l.authored_aliases = profile.authored_aliases;
    l.aliases = unionNames(std::move(l.aliases), profile.authored_aliases, NormalizeName);
    l.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  if (auto here = set_at.find(id); here != set_at.end()) {
    for (const ModelScene* scene : here->second) {
      // An empty scene_ids marks the first scene in model order, which alone decides first_scene
      // and kind; the push below must therefore follow this test.
      if (l.scene_ids.empty()) {
        l.first_scene = scene->id;
        l.kind = scene->type;
      }
      l.scene_ids.push_back(scene->id);
    }
  }
  l.scene_count = static_cast<int64_t>(l.scene_ids.size());
  return l;
}

ModelObject readObject(base::Result<Handle<ObjectProfile>> p, const std::string& id, const foldedNames& names,
                       const MentionsMap& mentions, Model* model) {
  ModelObject o;
  o.id = id;
  o.name = valueOr(names.primary, id);
  o.aliases = valueOr(names.aliases, id);
  o.mentioned_scene_ids = valueOr(mentions, id);
  if (p.ok()) {
    const ObjectProfile& profile = *p->Value();
    if (!profile.name.empty()) o.name = profile.name;
    o.authored_aliases = profile.authored_aliases;
    o.appearances = profile.appearances;
    o.aliases = unionNames(std::move(o.aliases), profile.authored_aliases, NormalizeObjectName);
    o.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  // Objects are counted by distinct appearance scenes alone; scenes that only mention them do not
  // add to it.
  o.scene_count = static_cast<int64_t>(appearanceScenes(o.appearances).size());
  return o;
}

}  // namespace

// Sorting serves the binary searches below, and removing duplicates gives each id one slot, shared
// by ids_ and figures_.
speakerTally::speakerTally(const std::vector<std::string>& characters) : ids_(characters) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  figures_.resize(ids_.size());
}

std::vector<speakerLine> speakerTally::linesOf(const ModelScene& scene) const {
  std::vector<speakerLine> out;
  for (const auto& [id, lines] : scene.dialogue) {
    if (lines == 0) continue;
    auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    // lower_bound gives the first id not less than the one sought, so equality must be checked.
    // Among {"ann", "bob", "cy"}, "bob" gets slot 1, while "cat" lands on "cy" and is skipped.
    if (at == ids_.end() || *at != id) continue;
    out.push_back({static_cast<size_t>(at - ids_.begin()), lines, valueOr(scene.words, id)});
  }
  return out;
}

// Slots must come from linesOf of this same tally. Nothing detects a repeated scene: adding one
// twice lists it twice and doubles its figures.
void speakerTally::add(const std::string& scene_id, const std::vector<speakerLine>& lines) {
  for (const speakerLine& line : lines) {
    speakerFigures& f = figures_[line.slot];
    f.scene_ids.push_back(scene_id);
    f.lines += line.lines;
    f.words += line.words;
  }
}

const speakerFigures* speakerTally::figuresOf(std::string_view id) const {
  auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (at == ids_.end() || *at != id || figures_[at - ids_.begin()].scene_ids.empty()) return nullptr;
  return &figures_[at - ids_.begin()];
}

// loads must be built from this same index, as positions pair each id with its profile. take moves
// the result out, so a set of loads serves one call, and any threads running load must have
// finished.
void readIdentities(const base::Context& ctx, const docSource& src, const StoryIndex& index,
                    const MentionsMap& mentions, identityLoads& loads, const speakerTally& speakers, Model* model) {
  const foldedNames characters =
      foldRegistryEntries(characterRegistryEntries(loads.character_registry.take(ctx, src)), characterNameRules());
  for (size_t i = 0; i < index.characters.size(); ++i) {
    model->characters.push_back(
        readCharacter(loads.characters[i].take(ctx, src), index.characters[i], characters, mentions, speakers, model));
  }
  const foldedNames locations =
      foldRegistryEntries(locationRegistryEntries(loads.location_registry.take(ctx, src)), locationNameRules());
  // Points into model->scenes, which stays untouched while the loop appends to model->locations.
  const auto set_at = scenesByLocation(model->scenes);
  for (size_t i = 0; i < index.locations.size(); ++i) {
    model->locations.push_back(
        readLocation(loads.locations[i].take(ctx, src), index.locations[i], locations, mentions, set_at, model));
  }
  const foldedNames objects =
      foldRegistryEntries(objectRegistryEntries(loads.object_registry.take(ctx, src)), objectNameRules());
  for (size_t i = 0; i < index.objects.size(); ++i) {
    model->objects.push_back(readObject(loads.objects[i].take(ctx, src), index.objects[i], objects, mentions, model));
  }
}

}  // namespace tolq
