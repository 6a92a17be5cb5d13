/*
 * Brings the draft's story records over to a new text after a re-import, and then the profiles
 * that summarise them. Each re-pinner decodes a record from the draft's files, compares its source
 * hash with the current one, and either stages a moved copy or leaves the record as it is; a
 * pending relation that cannot move is erased. The recomputation has to follow, because it counts
 * a bound appearance only when it carries the current hash, which the re-pinning writes.
 * RegisterEntityRepinners ties the functions to their path prefixes.
 */
#include "tolqprotocol/entity/repinners.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/repin_appearance.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

constexpr char kEntityAppearances[] = "story/entity/appearance/";
constexpr char kObjectAppearances[] = "story/object/appearance/";
constexpr char kDescribed[] = "described";

// compare clamps the length to what s has, so a path shorter than the prefix is simply unequal.
bool hasPrefix(std::string_view s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

template <Document T>
base::Error decodeClaim(const Reimport& r, const std::string& path, T* out) {
  if (base::Error err = jsonx::Unmarshal(draftFileOrEmpty(r.draft()->files, path), out)) {
    return base::Errorf("%w: decode %s: %v", ErrNotConform(), path, err);
  }
  return base::Error();
}

// The identity and scene a touched record supports, when it is a bound
// entity appearance with a character or a bound object appearance.
std::optional<std::pair<std::string, std::string>> supportedPair(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  if (hasPrefix(path, kEntityAppearances)) {
    EntityAppearance a;
    // A record that does not decode or is not bound gives no pair, not an error. A bound
    // appearance without a character is skipped too, as it names no profile to update.
    if (jsonx::Unmarshal(it->second.str(), &a) || a.status != "bound" || a.character_id.empty()) return std::nullopt;
    return std::make_pair(a.character_id, a.scene_id);
  }
  if (hasPrefix(path, kObjectAppearances)) {
    ObjectAppearance a;
    if (jsonx::Unmarshal(it->second.str(), &a) || a.status != "bound") return std::nullopt;
    return std::make_pair(a.object_id, a.scene_id);
  }
  return std::nullopt;
}

// Adds or removes the (scene, origin) entry of the profile P under id,
// whose list member is list; the profile is restaged only when it changed.
template <Document P>
base::Error setAppearance(Reimport& r, const std::string& id, const std::string& scene, const std::string& origin,
                          bool supported, std::vector<SceneAppearance> P::*list) {
  StoryDataDraft* draft = r.draft();
  base::Result<P> profile = ReadStoryDraftDocument<P>(draft, id);
  if (!profile.ok()) return profile.error();
  // list is a pointer to member, which lets one body serve both profile types; entries refers into
  // the profile that is staged below.
  std::vector<SceneAppearance>& entries = (*profile).*list;
  auto same = [&](const SceneAppearance& e) { return e.scene_id == scene && e.origin == origin; };
  const bool present = std::find_if(entries.begin(), entries.end(), same) != entries.end();
  if (supported == present) return base::Error();
  if (supported) {
    SceneAppearance e;
    e.scene_id = scene;
    e.origin = origin;
    entries.push_back(std::move(e));
  } else {
    // Removes every matching entry, duplicates included; other origins of the same scene stay.
    entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
  }
  return stageDecisionDocument(r.ctx(), draft, id, *profile);
}

}  // namespace

base::Error repinRelation(Reimport& r, const std::string& path) {
  RelationCandidate c;
  if (base::Error err = decodeClaim(r, path, &c)) return err;
  if (c.source_hash == r.current_hash()) return base::Error();
  std::vector<int64_t> old_lines;
  for (const SourceSpan& s : c.source_spans) old_lines.push_back(s.line_number);
  // A pending candidate has no decision to look up, so it never counts as decided by a person.
  const bool person = c.status != "pending" && r.PersonDecided(c.decision_seq);
  base::Result<std::optional<std::vector<int64_t>>> moved = r.RepinLines(c.source_hash, c.scene_id, old_lines, person);
  if (!moved.ok()) return moved.error();
  if (*moved) {
    c.source_hash = r.current_hash();
    for (size_t k = 0; k < c.source_spans.size(); ++k) c.source_spans[k].line_number = (**moved)[k];
    return stageDecisionDocument(r.ctx(), r.draft(), c.id, c);
  }
  // A decided candidate stays on its old hash, which marks it as stale.
  if (c.status == "pending") r.draft()->files.erase(path);
  return base::Error();
}

base::Error repinLatestAttempt(Reimport& r, const std::string& path) {
  StageOneSceneResult result;
  if (base::Error err = decodeClaim(r, path, &result)) return err;
  if (result.attempts.empty() || !r.has_current()) return base::Error();
  // A reference into result, so the new hash below lands in the record that is staged.
  StageOneSceneAttempt& last = result.attempts.back();
  if (last.source_hash == r.current_hash()) return base::Error();
  base::Result<const SourceVersion*> old = r.Version(last.source_hash);
  if (!old.ok()) return old.error();
  // A text with no known version cannot be compared, so the attempt stays.
  if (*old == nullptr) return base::Error();
  auto now = r.current().lines.find(result.scene_id);
  if (now == r.current().lines.end()) return base::Error();
  auto then = (*old)->lines.find(result.scene_id);
  if (then == (*old)->lines.end() || then->second != now->second) return base::Error();
  last.source_hash = r.current_hash();
  return stageDecisionDocument(r.ctx(), r.draft(), result.scene_id, result);
}

bool currentlySupported(const Reimport& r, std::string_view identity, std::string_view scene) {
  for (const auto& [path, bytes] : r.draft()->files) {
    if (hasPrefix(path, kEntityAppearances)) {
      EntityAppearance a;
      if (jsonx::Unmarshal(bytes.str(), &a)) continue;
      // The hash test keeps bindings left on an older text from counting as support.
      if (a.status == "bound" && a.source_hash == r.current_hash() && a.character_id == identity &&
          a.scene_id == scene) {
        return true;
      }
    } else if (hasPrefix(path, kObjectAppearances)) {
      ObjectAppearance a;
      if (jsonx::Unmarshal(bytes.str(), &a)) continue;
      if (a.status == "bound" && a.source_hash == r.current_hash() && a.object_id == identity && a.scene_id == scene) {
        return true;
      }
    }
  }
  return false;
}

base::Error recomputeAppearances(Reimport& r) {
  std::set<std::pair<std::string, std::string>> met;
  // A copy: staging a profile does not touch the list, but the walk should
  // not depend on that.
  const std::vector<std::string> touched = r.touched();
  for (const std::string& path : touched) {
    std::optional<std::pair<std::string, std::string>> pair = supportedPair(r.draft()->files, path);
    // Several touched appearances can name the same pair; the answer comes from all files of the
    // draft, so one visit is enough.
    if (!pair || !met.insert(*pair).second) continue;
    const auto& [identity, scene] = *pair;
    const bool supported = currentlySupported(r, identity, scene);
    // An object_ identifier selects the object profile, any other the character profile.
    base::Error err =
        ValidateEntityID(identity, "object_")
            ? setAppearance<ObjectProfile>(r, identity, scene, kDescribed, supported, &ObjectProfile::appearances)
            : setAppearance<CharacterProfile>(r, identity, scene, kDescribed, supported,
                                              &CharacterProfile::appearances);
    if (err) return err;
  }
  return base::Error();
}

void RegisterEntityRepinners() {
  RegisterRepinner(kObjectAppearances, repinAppearance<ObjectAppearance>);
  RegisterRepinner("story/relation/candidate/", repinRelation);
  RegisterRepinner("story/stage1/scene/", repinLatestAttempt);
  RegisterAppearanceRecompute(recomputeAppearances);
}

}  // namespace tolq
