#include "tolqprotocol/history/snapshot_retire.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

namespace {

struct OwnerRow {
  std::string_view prefix;
  std::string_view owner_before;  // the owner document is owner_before + id + owner_after
  std::string_view owner_after;
  bool audio_only;  // only <id>/audio/... is owned
};

constexpr OwnerRow kOwnerRows[] = {
    {"story/event/", "story/event/", "/event.json", true},
    {"assets/events/", "story/event/", "/event.json", false},
    {"story/scene/", "story/scene/", "/scene.json", true},
    {"assets/scenes/", "story/scene/", "/scene.json", false},
    {"assets/characters/", "story/character/", "/character.json", false},
};

bool Contains(const std::vector<std::string>& sorted, const std::string& path) {
  return std::binary_search(sorted.begin(), sorted.end(), path);
}

base::Error RetireRefusal(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) {
    if (!joined.empty()) joined += ", ";
    joined += id;
  }
  return base::Errorf("%w: %s", ErrRetiresAuthoredData(), joined);
}

}  // namespace

const base::Error& ErrRetiresAuthoredData() {
  static const base::Error* err =
      new base::Error(Nonconform("a change cannot retire an element that still owns authored data"));
  return *err;
}

std::optional<AuthoredDataOwner> authoredDataOwner(std::string_view path) {
  for (const OwnerRow& row : kOwnerRows) {
    if (!path.starts_with(row.prefix)) continue;
    const std::string_view rest = path.substr(row.prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view id = rest.substr(0, slash);
    if (row.audio_only && !rest.substr(slash + 1).starts_with("audio/")) return std::nullopt;
    std::string owner(row.owner_before);
    owner.append(id);
    owner.append(row.owner_after);
    return AuthoredDataOwner{std::string(id), std::move(owner)};
  }
  return std::nullopt;
}

std::vector<std::string> elementsRetiredWithAuthoredData(const std::vector<std::string>& sorted_paths) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const std::string& path : sorted_paths) {
    std::optional<AuthoredDataOwner> owner = authoredDataOwner(path);
    if (!owner || seen.count(owner->element_id) > 0) continue;
    if (Contains(sorted_paths, owner->owner_document)) continue;
    seen.insert(owner->element_id);
    ids.push_back(std::move(owner->element_id));
  }
  return ids;
}

base::Error validateCapturedManifest(const StorySnapshotManifest& m) {
  countStoryCost(StoryCost::kManifestRetireScan, "");
  std::vector<std::string> paths;
  if (m.files) {
    paths.reserve(m.files->size());
    for (const StorySnapshotFile& f : *m.files) paths.push_back(f.path);
  }
  std::vector<std::string> ids = elementsRetiredWithAuthoredData(paths);
  if (!ids.empty()) return RetireRefusal(ids);
  return m.Validate();
}

base::Error checkRetiresFromBase(const std::vector<std::string>& base_paths,
                                 const std::vector<std::string>& new_paths) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const std::string& path : base_paths) {
    std::optional<AuthoredDataOwner> owner = authoredDataOwner(path);
    if (!owner || seen.count(owner->element_id) > 0) continue;
    if (Contains(base_paths, owner->owner_document) && !Contains(new_paths, owner->owner_document)) {
      seen.insert(owner->element_id);
      ids.push_back(std::move(owner->element_id));
    }
  }
  if (!ids.empty()) return RetireRefusal(ids);
  return base::Error();
}

base::Error checkChangeRetiresFromBase(const StorySnapshotManifest& base,
                                       const std::map<std::string, std::string>& files,
                                       const std::map<std::string, StorySnapshotFile>& carried) {
  std::vector<std::string> new_paths;
  new_paths.reserve(files.size() + carried.size());
  for (const auto& [path, bytes] : files) new_paths.push_back(path);
  for (const auto& [path, entry] : carried) new_paths.push_back(path);
  std::sort(new_paths.begin(), new_paths.end());
  std::vector<std::string> base_paths;
  if (base.files) {
    for (const StorySnapshotFile& f : *base.files) base_paths.push_back(f.path);
  }
  return checkRetiresFromBase(base_paths, new_paths);
}

}  // namespace tolq
