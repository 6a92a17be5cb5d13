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
      if (has_authored.insert(e.id).second) out.primary[e.id] = e.authored;
    } else if (e.origin == kOriginParsed) {
      out.script.try_emplace(e.id, e.authored);
      if (has_authored.count(e.id) == 0) out.primary.try_emplace(e.id, e.authored);
    } else if (e.origin == kOriginObserved || e.origin == kOriginIntroduced) {
      fallback.try_emplace(e.id, e.authored);
    }
    std::vector<std::string>& aliases = out.aliases[e.id];
    aliases = unionNames(std::move(aliases), {e.authored}, rules.normalize);
  }
  for (auto& [id, name] : fallback) out.primary.try_emplace(id, std::move(name));
  return out;
}

std::vector<std::string> unionNames(std::vector<std::string> existing, const std::vector<std::string>& added,
                                    std::string (*normalize)(std::string_view)) {
  std::set<std::string, std::less<>> forms;
  for (const std::string& name : existing) forms.insert(normalize(name));
  for (const std::string& name : added) {
    std::string_view trimmed = base::TrimWhiteSpace(name);
    if (trimmed.empty() || !forms.insert(normalize(trimmed)).second) continue;
    existing.emplace_back(trimmed);
  }
  return existing;
}

std::vector<registryEntry> characterRegistryEntries(const base::Context& ctx, const docSource& src) {
  std::vector<registryEntry> out;
  base::Result<Handle<CharacterRegistry>> reg = src.load<CharacterRegistry>(ctx, "");
  if (!reg.ok()) return out;
  for (const auto& [key, e] : reg->Value()->names) out.push_back({key, e.character_id, e.authored, e.origin});
  return out;
}

std::vector<registryEntry> locationRegistryEntries(const base::Context& ctx, const docSource& src) {
  std::vector<registryEntry> out;
  base::Result<Handle<LocationRegistry>> reg = src.load<LocationRegistry>(ctx, "");
  if (!reg.ok()) return out;
  for (const auto& [key, e] : reg->Value()->names) out.push_back({key, e.location_id, e.authored, e.origin});
  return out;
}

std::vector<registryEntry> objectRegistryEntries(const base::Context& ctx, const docSource& src) {
  std::vector<registryEntry> out;
  base::Result<Handle<ObjectRegistry>> reg = src.load<ObjectRegistry>(ctx, "");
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

void incomplete(Model* model, const std::string& id, const base::Error& err) {
  model->incomplete.push_back(IncompleteRead{id, loadReason(err)});
}

ModelCharacter readCharacter(const base::Context& ctx, const docSource& src, const std::string& id,
                             const foldedNames& names, const MentionsMap& mentions, Model* model) {
  ModelCharacter c;
  c.id = id;
  c.name = valueOr(names.primary, id);
  c.script_name = valueOr(names.script, id);
  c.aliases = valueOr(names.aliases, id);
  c.mentioned_scene_ids = valueOr(mentions, id);
  if (base::Result<Handle<CharacterProfile>> p = src.load<CharacterProfile>(ctx, id); p.ok()) {
    const CharacterProfile& profile = *p->Value();
    if (!profile.name.empty()) c.name = profile.name;
    c.short_name = profile.short_name;
    c.authored_aliases = profile.authored_aliases;
    c.appearances = profile.appearances;
    c.aliases = unionNames(std::move(c.aliases), profile.authored_aliases, NormalizeName);
    c.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  for (const ModelScene& scene : model->scenes) {
    auto lines = scene.dialogue.find(id);
    if (lines == scene.dialogue.end() || lines->second == 0) continue;
    if (c.first_scene.empty()) c.first_scene = scene.id;
    c.scene_ids.push_back(scene.id);
    c.dialogue_lines += lines->second;
    c.words += valueOr(scene.words, id);
  }
  const std::vector<std::string> appearing = appearanceScenes(c.appearances);
  c.scene_count = static_cast<int64_t>(c.scene_ids.size());
  for (const std::string& scene : appearing) {
    if (std::find(c.scene_ids.begin(), c.scene_ids.end(), scene) == c.scene_ids.end()) ++c.scene_count;
  }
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

ModelLocation readLocation(const base::Context& ctx, const docSource& src, const std::string& id,
                           const foldedNames& names, const MentionsMap& mentions, Model* model) {
  ModelLocation l;
  l.id = id;
  l.name = valueOr(names.primary, id);
  l.script_name = valueOr(names.script, id);
  l.aliases = valueOr(names.aliases, id);
  l.mentioned_scene_ids = valueOr(mentions, id);
  if (base::Result<Handle<LocationProfile>> p = src.load<LocationProfile>(ctx, id); p.ok()) {
    const LocationProfile& profile = *p->Value();
    if (!profile.name.empty()) l.name = profile.name;
    l.authored_aliases = profile.authored_aliases;
    l.aliases = unionNames(std::move(l.aliases), profile.authored_aliases, NormalizeName);
    l.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  for (const ModelScene& scene : model->scenes) {
    if (scene.location_id != id) continue;
    if (l.scene_ids.empty()) {
      l.first_scene = scene.id;
      l.kind = scene.type;
    }
    l.scene_ids.push_back(scene.id);
  }
  l.scene_count = static_cast<int64_t>(l.scene_ids.size());
  return l;
}

ModelObject readObject(const base::Context& ctx, const docSource& src, const std::string& id, const foldedNames& names,
                       const MentionsMap& mentions, Model* model) {
  ModelObject o;
  o.id = id;
  o.name = valueOr(names.primary, id);
  o.aliases = valueOr(names.aliases, id);
  o.mentioned_scene_ids = valueOr(mentions, id);
  if (base::Result<Handle<ObjectProfile>> p = src.load<ObjectProfile>(ctx, id); p.ok()) {
    const ObjectProfile& profile = *p->Value();
    if (!profile.name.empty()) o.name = profile.name;
    o.authored_aliases = profile.authored_aliases;
    o.appearances = profile.appearances;
    o.aliases = unionNames(std::move(o.aliases), profile.authored_aliases, NormalizeObjectName);
    o.profile = std::move(*p->Value());
  } else {
    incomplete(model, id, p.error());
  }
  o.scene_count = static_cast<int64_t>(appearanceScenes(o.appearances).size());
  return o;
}

}  // namespace

void readIdentities(const base::Context& ctx, const docSource& src, const StoryIndex& index,
                    const MentionsMap& mentions, Model* model) {
  const foldedNames characters = foldRegistryEntries(characterRegistryEntries(ctx, src), characterNameRules());
  for (const std::string& id : index.characters) {
    model->characters.push_back(readCharacter(ctx, src, id, characters, mentions, model));
  }
  const foldedNames locations = foldRegistryEntries(locationRegistryEntries(ctx, src), locationNameRules());
  for (const std::string& id : index.locations) {
    model->locations.push_back(readLocation(ctx, src, id, locations, mentions, model));
  }
  const foldedNames objects = foldRegistryEntries(objectRegistryEntries(ctx, src), objectNameRules());
  for (const std::string& id : index.objects) {
    model->objects.push_back(readObject(ctx, src, id, objects, mentions, model));
  }
}

}  // namespace tolq
