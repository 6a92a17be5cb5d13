#include "zarnu-tools/code/src/bot/stage1/identities.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/casefold.h"
#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

namespace tools::bot::stage1 {
namespace {

void sortUnique(std::vector<int64_t>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// The working state of one Identities call.
struct identityIndex {
  std::map<std::string, int64_t> scene_positions;  // only scenes 0 to N-1
  std::map<std::string, Stage1Identity> by_id;
  std::vector<std::string> first_seen;
  std::map<std::string, std::vector<std::string>> text_names;
  std::map<std::string, std::vector<std::string>> model_aliases;
  std::map<std::string, std::string> display_names;

  bool inScope(const std::string& scene_id) const { return scene_positions.count(scene_id) != 0; }

  void add(const std::string& id, const char* kind, const std::vector<std::string>& present,
           const std::vector<std::string>& named) {
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      Stage1Identity made;
      made.id = id;
      auto name = display_names.find(id);
      made.name = name == display_names.end() || name->second.empty() ? kUnnamedIdentity : name->second;
      made.kind = kind;
      it = by_id.emplace(id, std::move(made)).first;
      first_seen.push_back(id);
    }
    for (const std::string& s : present) {
      auto pos = scene_positions.find(s);
      if (pos != scene_positions.end()) it->second.present.push_back(pos->second);
    }
    for (const std::string& s : named) {
      auto pos = scene_positions.find(s);
      if (pos != scene_positions.end()) it->second.named.push_back(pos->second);
    }
  }

  void fromModel(const tolq::Model& model) {
    for (const tolq::ModelCharacter& c : model.characters) {
      add(c.id, "character", c.scene_ids, c.mentioned_scene_ids);
      std::vector<std::string>& aliases = model_aliases[c.id];
      aliases = c.aliases;
      aliases.insert(aliases.end(), c.authored_aliases.begin(), c.authored_aliases.end());
    }
    for (const tolq::ModelLocation& l : model.locations) add(l.id, "place", l.scene_ids, l.mentioned_scene_ids);
    for (const tolq::ModelObject& o : model.objects) {
      std::vector<std::string> present;
      for (const tolq::SceneAppearance& a : o.appearances) present.push_back(a.scene_id);
      add(o.id, "object", present, o.mentioned_scene_ids);
    }
  }

  void usedText(const std::string& id, const std::string& scene_id, const std::string& name,
                const std::string& phrase) {
    if (!inScope(scene_id)) return;
    std::vector<std::string>& texts = text_names[id];
    texts.push_back(name);
    texts.push_back(phrase);
  }

  void fromExtraction(const tolq::Extraction& x, const std::map<std::string, std::string>& resolved_places) {
    for (const tolq::EntityAppearance& a : x.entity_appearances) {
      if (a.status != "bound" || a.character_id.empty()) continue;
      add(a.character_id, "character", {a.scene_id}, {});
      usedText(a.character_id, a.scene_id, a.name, a.source_phrase);
    }
    for (const tolq::LocationAppearance& a : x.location_appearances) {
      auto it = resolved_places.find(a.id);
      if (it != resolved_places.end()) add(it->second, "place", {a.scene_id}, {});
    }
    for (const tolq::ObjectAppearance& a : x.object_appearances) {
      if (a.status == "bound" && !a.object_id.empty()) add(a.object_id, "object", {a.scene_id}, {});
    }
    for (const tolq::Reference& r : x.references) {
      if (r.status != "bound" || r.referent_id.empty()) continue;
      const char* kind = r.referent_kind == "entity"     ? "character"
                         : r.referent_kind == "location" ? "place"
                         : r.referent_kind == "object"   ? "object"
                                                         : nullptr;
      if (kind == nullptr) continue;
      add(r.referent_id, kind, {}, {r.scene_id});
      usedText(r.referent_id, r.scene_id, r.name, r.source_phrase);
    }
  }

  std::vector<Stage1Identity> collect() {
    std::vector<Stage1Identity> out;
    for (std::string_view kind : {"character", "place", "object"}) {
      for (const std::string& id : first_seen) {
        Stage1Identity& ident = by_id.at(id);
        if (ident.kind != kind || (ident.present.empty() && ident.named.empty())) continue;
        sortUnique(&ident.present);
        std::vector<int64_t> named;
        for (int64_t p : ident.named) {
          if (!std::binary_search(ident.present.begin(), ident.present.end(), p)) named.push_back(p);
        }
        sortUnique(&named);
        ident.named = std::move(named);
        if (kind == "character") ident.aliases = shownAliases(ident.name, model_aliases[id], text_names[id]);
        out.push_back(ident);
      }
    }
    return out;
  }
};

bool contains(const std::vector<int64_t>& v, int64_t p) { return std::find(v.begin(), v.end(), p) != v.end(); }

}  // namespace

bool Stage1Identity::PresentIn(int64_t position) const { return contains(present, position); }

bool Stage1Identity::In(int64_t position) const { return contains(present, position) || contains(named, position); }

std::vector<std::string> shownAliases(const std::string& name, const std::vector<std::string>& model_aliases,
                                      const std::vector<std::string>& texts_used) {
  std::vector<std::string> kept;
  for (const std::string& alias : model_aliases) {
    if (base::EqualFold(alias, name)) continue;
    if (std::find(kept.begin(), kept.end(), alias) != kept.end()) continue;
    bool used = std::any_of(texts_used.begin(), texts_used.end(),
                            [&](const std::string& text) { return base::EqualFold(alias, text); });
    if (used) kept.push_back(alias);
  }
  return kept;
}

std::vector<Stage1Identity> SceneStage1Snapshot::Identities(int64_t last) const {
  if (model == nullptr || last < 0 || last >= static_cast<int64_t>(model->scenes.size())) return {};
  identityIndex index;
  for (const tolq::ModelCharacter& c : model->characters) index.display_names[c.id] = c.name;
  for (const tolq::ModelLocation& l : model->locations) index.display_names[l.id] = l.name;
  for (const tolq::ModelObject& o : model->objects) index.display_names[o.id] = o.name;
  for (int64_t p = 0; p <= last; ++p) index.scene_positions.emplace(model->scenes[p].id, p);
  index.fromModel(*model);
  if (extraction != nullptr) index.fromExtraction(*extraction, resolved_places);
  return index.collect();
}

SceneCastLists SceneStage1Snapshot::SceneCast(int64_t position) const {
  SceneCastLists cast;
  for (const Stage1Identity& ident : Identities(position)) {
    if (ident.kind == "place" && ident.PresentIn(position)) {
      cast.places.push_back(ident.name);
    } else if (ident.kind == "character" && ident.PresentIn(position)) {
      cast.present_characters.push_back(ident.name);
    } else if (ident.kind == "character" && ident.In(position)) {
      cast.named_characters.push_back(ident.name);
    }
  }
  return cast;
}

}  // namespace tools::bot::stage1
