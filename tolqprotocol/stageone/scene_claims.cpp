/*
 * Groups claim documents from a map of paths to bytes by scene, and checks recorded stage-one work
 * against those groups, the current source text and the ledger. The folder in a path picks the
 * type to decode, the record's own scene_id picks the group, and each list ends in id order so
 * that it can be compared with an attempt's list by plain equality. The functions keep nothing
 * between calls: an index is built afresh from its arguments, while the lookups at the end return
 * views and pointers into the caller's own data.
 */
#include "tolqprotocol/stageone/scene_claims.h"

#include <algorithm>

#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace tolq {

namespace {

// Decodes bytes as T at path under prefix, validated and at its id's path,
// else the kind's refusal naming the path.
template <class T>
base::Result<T> decodeClaim(std::string_view path, std::string_view prefix, std::string_view bytes,
                            std::string_view what) {
  T record;
  // Validate runs only on a record that decoded. The path test ties name to content: a reference
  // with id "r1" is accepted only at "story/reference/r1.json", so a copy in a subfolder or under
  // another name is refused, and two paths of one kind cannot carry the same id.
  if (jsonx::Unmarshal(bytes, &record) || record.Validate() || path != std::string(prefix) + record.id + ".json") {
    return base::Errorf("%w: invalid %s %s", ErrNotConform(), what, path);
  }
  return record;
}

// The member pointer selects which of the scene's lists receives the record. Indexing the map
// creates a scene's entry with its first claim, so a scene without claims has no entry at all.
template <class T>
base::Error addClaim(std::map<std::string, stageOneSceneClaims>& index, std::vector<T> stageOneSceneClaims::*list,
                     std::string_view path, std::string_view prefix, std::string_view bytes, std::string_view what) {
  base::Result<T> record = decodeClaim<T>(path, prefix, bytes, what);
  if (!record.ok()) return record.error();
  (index[record->scene_id].*list).push_back(std::move(*record));
  return base::Error();
}

template <class T>
std::vector<std::string> idsOf(const std::vector<T>& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const T& r : list) ids.push_back(r.id);
  return ids;
}

// std::sort may reorder equal elements, which does no harm here because ids within one kind are
// distinct once decodeClaim has accepted the paths.
template <class T>
void sortByID(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

// Order and repeats count: {"a", "b"} does not equal {"b", "a"}, so an attempt must list its ids
// ascending and once each to match.
bool sameList(const std::vector<std::string>& have, const std::optional<std::vector<std::string>>& want) {
  static const std::vector<std::string> none;
  return have == (want.has_value() ? *want : none);
}

}  // namespace

bool stageOneSceneClaimIDs::match(const StageOneSceneAttempt& attempt) const {
  return sameList(entity_appearances, attempt.entity_appearance_ids) &&
         sameList(object_appearances, attempt.object_appearance_ids) &&
         sameList(location_appearances, attempt.location_appearance_ids) &&
         sameList(relation_candidates, attempt.relation_candidate_ids) && sameList(references, attempt.reference_ids);
}

bool stageOneSceneClaimIDs::empty() const {
  return entity_appearances.empty() && object_appearances.empty() && location_appearances.empty() &&
         relation_candidates.empty() && references.empty();
}

stageOneSceneClaimIDs stageOneSceneClaims::ids() const {
  return stageOneSceneClaimIDs{idsOf(entities), idsOf(objects), idsOf(locations), idsOf(relations), idsOf(references)};
}

base::Result<std::map<std::string, stageOneSceneClaims>> sceneClaimIndex(const StoryFileMap& files) {
  std::map<std::string, stageOneSceneClaims> index;
  using C = stageOneSceneClaims;
  for (const auto& [path, bytes] : files) {
    // Entries without the .json ending are skipped even inside a claim folder, and a .json path
    // outside the five folders falls through the branches with err still empty. Neither is an
    // error.
    if (!path.starts_with("story/") || !path.ends_with(".json")) continue;
    base::Error err;
    if (path.starts_with("story/entity/appearance/")) {
      err =
          addClaim<EntityAppearance>(index, &C::entities, path, "story/entity/appearance/", bytes, "entity appearance");
    } else if (path.starts_with("story/reference/")) {
      err = addClaim<Reference>(index, &C::references, path, "story/reference/", bytes, "reference");
    } else if (path.starts_with("story/object/appearance/")) {
      err =
          addClaim<ObjectAppearance>(index, &C::objects, path, "story/object/appearance/", bytes, "object appearance");
    } else if (path.starts_with("story/location/appearance/")) {
      err = addClaim<LocationAppearance>(index, &C::locations, path, "story/location/appearance/", bytes,
                                         "location appearance");
    } else if (path.starts_with("story/relation/candidate/")) {
      err = addClaim<RelationCandidate>(index, &C::relations, path, "story/relation/candidate/", bytes,
                                        "relation candidate");
    }
    if (err) return err;
  }
  // Path order is not quite id order, so the lists need their own sort: for ids "a" and "a-b", the
  // path "a-b.json" comes before "a.json" because '-' is less than '.', while "a" is the smaller
  // id.
  for (auto& [scene, claims] : index) {
    sortByID(claims.entities);
    sortByID(claims.objects);
    sortByID(claims.locations);
    sortByID(claims.relations);
    sortByID(claims.references);
  }
  return index;
}

// Builds the whole index for one lookup, so a caller asking about many scenes does less work by
// calling sceneClaimIndex once. A scene that no claim names gives five empty lists, not an error.
base::Result<stageOneSceneClaimIDs> sceneClaimIDs(const StoryFileMap& files, std::string_view scene_id) {
  base::Result<std::map<std::string, stageOneSceneClaims>> index = sceneClaimIndex(files);
  if (!index.ok()) return index.error();
  auto it = index->find(std::string(scene_id));
  if (it == index->end()) return stageOneSceneClaimIDs{};
  return it->second.ids();
}

base::Error validateStageOneSceneInput(const StoryFileMap& files, std::string_view scene_id,
                                       std::string_view source_hash) {
  const std::string_view text = storyFileBytes(files, kFountainPath);
  // A result made from other text is refused before anything is parsed. An absent Fountain file is
  // digested as empty text.
  if (source_hash != SourceDigest(text)) return Nonconform("scene result source differs from current Fountain bytes");
  SceneSourceMap map;
  if (base::Error err = jsonx::Unmarshal(storyFileBytes(files, kSceneSourcePath), &map)) {
    return Nonconform("scene result needs source-to-scene proof: %v", err);
  }
  Story projection;
  if (base::Error err = jsonx::Unmarshal(storyFileBytes(files, "story/screenplay.json"), &projection)) {
    return Nonconform("decode scene projection: %v", err);
  }
  if (base::Error err = validateSceneSourcePackageFiles(files, projection, map)) return err;
  if (base::Error err = map.ValidateAgainst(text, &projection)) return err;
  // Looked up only after the map has passed its checks against the package files and the text. A
  // map with no scene list counts as not holding the scene.
  const bool mapped =
      map.scenes.has_value() && std::any_of(map.scenes->begin(), map.scenes->end(),
                                            [&](const SceneSourceEntry& e) { return e.scene_id == scene_id; });
  if (!mapped) return Nonconform("result scene %s is not in source map", scene_id);
  return base::Error();
}

// The view points into the map's own string, so it lasts only while that entry is unchanged. An
// absent file and an empty one look the same to the caller.
std::string_view storyFileBytes(const StoryFileMap& files, std::string_view path) {
  auto it = files.find(std::string(path));
  return it == files.end() ? std::string_view() : std::string_view(it->second);
}

// The pointer refers to an element of ledger.actions and must not be kept across a change to that
// list.
const LedgerAction* ledgerActionBySeq(const Ledger& ledger, int64_t seq) {
  for (const LedgerAction& a : ledger.actions) {
    if (a.seq == seq) return &a;
  }
  return nullptr;
}

bool hasStageOneDecision(const Ledger* ledger, int64_t decision_seq, std::string_view target_kind,
                         std::string_view target_id, std::string_view action_kind, bool landing_required) {
  if (ledger == nullptr || decision_seq <= 0) return false;
  const LedgerAction* action = ledgerActionBySeq(*ledger, decision_seq);
  if (action == nullptr) return false;
  // Target and proposal must both name the same kind and id; an action whose proposal is for
  // another document does not count. The digest is tested for its form only, not against any text.
  if (action->kind != action_kind || action->target.kind != target_kind || action->target.id != target_id ||
      !action->proposal.has_value() || action->proposal->kind != target_kind || action->proposal->id != target_id ||
      !WellFormedDigest(action->proposal->source_digest)) {
    return false;
  }
  if (!landing_required) return true;
  // A landed outcome counts only if its change points back to the decision. For decision 7 with a
  // landed outcome naming change 3, change 3 must have action_seq 7; if it has 6, the search goes
  // on to later outcomes.
  for (const LedgerOutcome& o : ledger->outcomes) {
    if (o.action_seq != decision_seq || o.status != "landed") continue;
    for (const LedgerChange& c : ledger->changes) {
      if (c.seq == o.change_seq && c.action_seq == decision_seq) return true;
    }
  }
  return false;
}

}  // namespace tolq
