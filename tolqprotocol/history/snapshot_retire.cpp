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

// Whether entries, in path order, hold path.
bool InManifest(const std::vector<StorySnapshotFile>& entries, const std::string& path) {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const StorySnapshotFile& f, const std::string& p) { return f.path < p; });
  return it != entries.end() && it->path == path;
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
  // elementsRetiredWithAuthoredData of the manifest's paths, asked of the
  // manifest itself rather than of a copy of its paths, in the same order
  // (its searches, like that function's, take the paths to be in order).
  std::vector<std::string> ids;
  if (m.files) {
    const std::vector<StorySnapshotFile>& entries = *m.files;
    std::set<std::string, std::less<>> seen;
    for (const StorySnapshotFile& f : entries) {
      std::optional<AuthoredDataOwner> owner = authoredDataOwner(f.path);
      if (!owner || seen.count(owner->element_id) > 0) continue;
      if (InManifest(entries, owner->owner_document)) continue;
      seen.insert(owner->element_id);
      ids.push_back(std::move(owner->element_id));
    }
  }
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
  // checkRetiresFromBase on the base's paths and the new ones, asked of the
  // manifest (in path order) and the two maps where they stand rather than
  // of sorted copies.
  if (!base.files) return base::Error();
  const std::vector<StorySnapshotFile>& entries = *base.files;
  auto in_base = [&](const std::string& path) { return InManifest(entries, path); };
  auto in_new = [&](const std::string& path) { return files.count(path) > 0 || carried.count(path) > 0; };
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const StorySnapshotFile& f : entries) {
    std::optional<AuthoredDataOwner> owner = authoredDataOwner(f.path);
    if (!owner || seen.count(owner->element_id) > 0) continue;
    if (in_base(owner->owner_document) && !in_new(owner->owner_document)) {
      seen.insert(owner->element_id);
      ids.push_back(std::move(owner->element_id));
    }
  }
  if (!ids.empty()) return RetireRefusal(ids);
  return base::Error();
}

}  // namespace tolq
