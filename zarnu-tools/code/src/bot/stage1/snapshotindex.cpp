/*
 * Turns a snapshot into lookup tables in one pass, so that later questions about a scene need no
 * walk over all claims. indexSnapshot groups pointers to the claims and offers, then an
 * identityBuilder merges the model and the claims into identities keyed by id. Scene positions and
 * display names must be in place before the builder adds anything, and collect comes last, as it
 * sorts the lists and moves them out. identitiesUpTo then cuts these whole-story lists at a
 * position.
 */
#include "zarnu-tools/code/src/bot/stage1/snapshotindex.h"

#include <algorithm>
#include <string_view>

#include "base/casefold.h"

namespace tools::bot::stage1 {
namespace {

// Sorting comes first because std::unique drops only neighbouring duplicates.
void sortUnique(std::vector<int64_t>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// The positions of v up to last (v ascending).
std::vector<int64_t> upTo(const std::vector<int64_t>& v, int64_t last) {
  // upper_bound keeps entries equal to last: {0, 2, 5} with last 2 gives {0, 2}, and with last -1
  // nothing.
  return std::vector<int64_t>(v.begin(), std::upper_bound(v.begin(), v.end(), last));
}

// The working state of one indexing: identities by id in order of first
// addition, with every position and every text the bound claims used.
struct identityBuilder {
  const std::map<std::string, std::string>* display_names = nullptr;
  std::map<std::string, int64_t> position_of;  // first position of each scene id
  std::map<std::string, snapshotIndex::identity> by_id;
  std::vector<std::string> first_seen;
  // Per identity, the texts its bound claims used, with their positions.
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> texts_used;

  // Name and kind are fixed by the first call for an id; later calls only append positions. Scene
  // ids that the model does not list are skipped, so an identity can end up with no position at
  // all, and collect then leaves it out. Duplicates are allowed here and removed there.
  void add(const std::string& id, const char* kind, const std::vector<std::string>& present,
           const std::vector<std::string>& named) {
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      snapshotIndex::identity made;
      made.whole.id = id;
      auto name = display_names->find(id);
      // An id unknown to the model and a model entry with an empty name both get the placeholder
      // name.
      made.whole.name = name == display_names->end() || name->second.empty() ? kUnnamedIdentity : name->second;
      made.whole.kind = kind;
      it = by_id.emplace(id, std::move(made)).first;
      first_seen.push_back(id);
    }
    for (const std::string& s : present) {
      auto pos = position_of.find(s);
      if (pos != position_of.end()) it->second.whole.present.push_back(pos->second);
    }
    for (const std::string& s : named) {
      auto pos = position_of.find(s);
      if (pos != position_of.end()) it->second.whole.named.push_back(pos->second);
    }
  }

  void usedText(const std::string& id, const std::string& scene_id, const std::string& name,
                const std::string& phrase) {
    // A text in a scene without a position cannot count as a use, as "first use" is measured in
    // positions.
    auto pos = position_of.find(scene_id);
    if (pos == position_of.end()) return;
    std::vector<std::pair<int64_t, std::string>>& texts = texts_used[id];
    texts.emplace_back(pos->second, name);
    texts.emplace_back(pos->second, phrase);
  }

  // Runs before fromExtraction, so model entries come first in the order of first addition and
  // claims extend them.
  void fromModel(const tolq::Model& model) {
    for (const tolq::ModelCharacter& c : model.characters) {
      add(c.id, "character", c.scene_ids, c.mentioned_scene_ids);
      // The lookup cannot fail, since add has just made the entry. Plain aliases come before
      // authored ones, and this order carries through to the result.
      std::vector<std::string>& aliases = by_id.at(c.id).model_aliases;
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

  void fromExtraction(const tolq::Extraction& x, const std::map<std::string, std::string>& resolved_places) {
    for (const tolq::EntityAppearance& a : x.entity_appearances) {
      if (a.status != "bound" || a.character_id.empty()) continue;
      add(a.character_id, "character", {a.scene_id}, {});
      usedText(a.character_id, a.scene_id, a.name, a.source_phrase);
    }
    for (const tolq::LocationAppearance& a : x.location_appearances) {
      // Place claims are filtered by the resolution map rather than by status: an appearance
      // absent from it is ignored, and one present counts for the location it resolves to now.
      auto it = resolved_places.find(a.id);
      if (it != resolved_places.end()) add(it->second, "place", {a.scene_id}, {});
    }
    for (const tolq::ObjectAppearance& a : x.object_appearances) {
      if (a.status == "bound" && !a.object_id.empty()) add(a.object_id, "object", {a.scene_id}, {});
    }
    for (const tolq::Reference& r : x.references) {
      if (r.status != "bound" || r.referent_id.empty()) continue;
      // Maps the claims' words to the identity kinds, for example "entity" to "character". Any
      // other referent kind gives null and the reference is skipped.
      const char* kind = r.referent_kind == "entity"     ? "character"
                         : r.referent_kind == "location" ? "place"
                         : r.referent_kind == "object"   ? "object"
                                                         : nullptr;
      if (kind == nullptr) continue;
      // A reference only names its referent, so the scene goes to the named list; collect drops it
      // if the referent is also present there.
      add(r.referent_id, kind, {}, {r.scene_id});
      usedText(r.referent_id, r.scene_id, r.name, r.source_phrase);
    }
  }

  // Every identity in the order of the three kinds, its lists settled and,
  // for characters, the first use of each model alias.
  std::vector<snapshotIndex::identity> collect() {
    // Call once, after all additions: the identities are moved out of by_id.
    std::vector<snapshotIndex::identity> out;
    for (std::string_view kind : {"character", "place", "object"}) {
      for (const std::string& id : first_seen) {
        snapshotIndex::identity& ident = by_id.at(id);
        if (ident.whole.kind != kind || (ident.whole.present.empty() && ident.whole.named.empty())) continue;
        // Must precede the binary search below, which needs an ascending list. With present {3, 1,
        // 3} and named {1, 4, 4}, present becomes {1, 3} and named {4}.
        sortUnique(&ident.whole.present);
        std::vector<int64_t> named;
        for (int64_t p : ident.whole.named) {
          if (!std::binary_search(ident.whole.present.begin(), ident.whole.present.end(), p)) named.push_back(p);
        }
        sortUnique(&named);
        ident.whole.named = std::move(named);
        if (kind == "character") {
          const std::vector<std::pair<int64_t, std::string>>& texts = texts_used[id];
          for (const std::string& alias : ident.model_aliases) {
            int64_t first = -1;
            for (const auto& [pos, text] : texts) {
              // Texts follow claim order, not story order, so the lowest position is kept: matches
              // at 5 and then 2 give 2. No match leaves -1.
              if ((first < 0 || pos < first) && base::EqualFold(alias, text)) first = pos;
            }
            ident.alias_first_use.push_back(first);
          }
        }
        out.push_back(std::move(ident));
      }
    }
    return out;
  }
};

}  // namespace

const snapshotIndex::sceneClaims& snapshotIndex::claimsOf(const std::string& scene_id) const {
  // Shared empty value, so an unknown scene can return a reference that outlives the call without
  // adding a map entry.
  static const sceneClaims none;
  auto it = claims_by_scene.find(scene_id);
  return it == claims_by_scene.end() ? none : it->second;
}

std::vector<Stage1Identity> snapshotIndex::identitiesUpTo(int64_t last) const {
  std::vector<Stage1Identity> out;
  for (const identity& ident : identities) {
    Stage1Identity shown;
    shown.present = upTo(ident.whole.present, last);
    shown.named = upTo(ident.whole.named, last);
    // Not shown yet by last, though a later scene shows it.
    if (shown.present.empty() && shown.named.empty()) continue;
    shown.id = ident.whole.id;
    shown.name = ident.whole.name;
    shown.kind = ident.whole.kind;
    // The aliases that shownAliases keeps for the texts used up to last:
    // model order, each once, none equal to the name but for case.
    for (size_t i = 0; i < ident.model_aliases.size(); ++i) {
      const std::string& alias = ident.model_aliases[i];
      // An alias first used at position 4 stays hidden while last is 3, so later scenes do not
      // leak into earlier ones.
      if (ident.alias_first_use[i] < 0 || ident.alias_first_use[i] > last) continue;
      if (base::EqualFold(alias, shown.name)) continue;
      // This comparison is exact, so two aliases that differ only in case are both kept.
      if (std::find(shown.aliases.begin(), shown.aliases.end(), alias) != shown.aliases.end()) continue;
      shown.aliases.push_back(alias);
    }
    out.push_back(std::move(shown));
  }
  return out;
}

// Stores addresses of elements inside the snapshot's vectors; changing those vectors afterwards
// would leave the pointers dangling.
snapshotIndex indexSnapshot(const SceneStage1Snapshot& snapshot) {
  snapshotIndex index;
  const tolq::Model& model = *snapshot.model;
  for (const tolq::ModelCharacter& c : model.characters) index.display_names[c.id] = c.name;
  for (const tolq::ModelLocation& l : model.locations) index.display_names[l.id] = l.name;
  for (const tolq::ModelObject& o : model.objects) index.display_names[o.id] = o.name;
  for (const tolq::RelationEndpointOffer& o : snapshot.endpoint_offers) {
    index.offers_by_candidate[o.candidate_id].push_back(&o);
  }
  identityBuilder builder;
  builder.display_names = &index.display_names;
  for (size_t p = 0; p < model.scenes.size(); ++p) {
    // emplace keeps the first position of a repeated scene id: scenes a, b, a put a at 0.
    builder.position_of.emplace(model.scenes[p].id, static_cast<int64_t>(p));
  }
  builder.fromModel(model);
  // Without an extraction the identities come from the model alone and no scene has claims.
  if (snapshot.extraction != nullptr) {
    const tolq::Extraction& x = *snapshot.extraction;
    // Claims are grouped whatever their status, unlike in fromExtraction, so a reader of these
    // lists must check the status itself.
    for (const tolq::EntityAppearance& a : x.entity_appearances)
      index.claims_by_scene[a.scene_id].entities.push_back(&a);
    for (const tolq::ObjectAppearance& a : x.object_appearances)
      index.claims_by_scene[a.scene_id].objects.push_back(&a);
    for (const tolq::LocationAppearance& a : x.location_appearances) {
      index.claims_by_scene[a.scene_id].places.push_back(&a);
    }
    for (const tolq::Reference& r : x.references) index.claims_by_scene[r.scene_id].references.push_back(&r);
    for (const tolq::RelationCandidate& c : x.relations) index.claims_by_scene[c.scene_id].relations.push_back(&c);
    builder.fromExtraction(x, snapshot.resolved_places);
  }
  index.identities = builder.collect();
  return index;
}

}  // namespace tools::bot::stage1
