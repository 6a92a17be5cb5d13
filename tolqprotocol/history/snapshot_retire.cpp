/*
 * Refuses snapshots and changes that drop an element's own document while files belonging to that
 * element count as authored data. A path is mapped to its owner through a small table, and a
 * collector asks a caller's test whether the owner document is gone and gathers the element ids.
 * The entry points differ in which paths they offer and in what they mean by gone. Lookups in
 * lists are binary searches, so lists and manifests must come in path order.
 */
#include "tolqprotocol/history/snapshot_retire.h"

#include <algorithm>
#include <functional>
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

// No prefix here begins another, so the order of the rows does not matter. The audio_only rows
// cover the directories that hold the owner documents themselves, and the limit keeps such a
// document from counting as data it owns.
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
  // The search stops at the first entry not below the path, which may be a different one or the
  // end, so equality is still tested.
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
  // The ids go into the message, as in ": e1, e2", and into the payload as a list, so callers need
  // not parse the text.
  return base::Error::WithPayload(ErrRetiresAuthoredData().message() + ": " + joined, RetiredOwners{ids},
                                  {ErrRetiresAuthoredData()});
}

// The elements among the owners of the paths offered whose owner document
// gone reports missing, each once, in the order offered.
class RetiredElements {
 public:
  explicit RetiredElements(std::function<bool(const std::string&)> gone) : gone_(std::move(gone)) {}

  void Offer(std::string_view path) {
    std::optional<AuthoredDataOwner> owner = authoredDataOwner(path);
    if (!owner || seen_.count(owner->element_id) > 0 || !gone_(owner->owner_document)) return;
    // The id is copied into the set before the next line moves it away, so these two steps must
    // keep their order.
    seen_.insert(owner->element_id);
    ids_.push_back(std::move(owner->element_id));
  }
  std::vector<std::string> Take() { return std::move(ids_); }
  // The retire refusal naming them, or none.
  base::Error Refusal() const { return ids_.empty() ? base::Error() : RetireRefusal(ids_); }

 private:
  std::function<bool(const std::string&)> gone_;
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> ids_;
};

}  // namespace

const base::Error& ErrRetiresAuthoredData() {
  // Built once on first use and never destroyed, so the reference stays valid even during program
  // exit.
  static const base::Error* err =
      new base::Error(Nonconform("a change cannot retire an element that still owns authored data"));
  return *err;
}

std::optional<AuthoredDataOwner> authoredDataOwner(std::string_view path) {
  for (const OwnerRow& row : kOwnerRows) {
    if (!path.starts_with(row.prefix)) continue;
    // For assets/events/e1/a.png the rest is e1/a.png, the id is e1 and the owner document is
    // story/event/e1/event.json. A file directly under the prefix, or an empty id, has no owner.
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
  // The same list supplies the files and the documents, so an element is reported when its files
  // are present without its document.
  RetiredElements retired([&](const std::string& doc) { return !Contains(sorted_paths, doc); });
  for (const std::string& path : sorted_paths) retired.Offer(path);
  return retired.Take();
}

base::Error validateCapturedManifest(const StorySnapshotManifest& m) {
  countStoryCost(StoryCost::kManifestRetireScan, "");
  // Asked of the manifest's entries themselves, in their order, rather than
  // of a copy of their paths.
  if (m.files) {
    const std::vector<StorySnapshotFile>& entries = *m.files;
    // This runs before Validate, so a manifest with both kinds of fault gets the retire refusal.
    RetiredElements retired([&](const std::string& doc) { return !InManifest(entries, doc); });
    for (const StorySnapshotFile& f : entries) retired.Offer(f.path);
    if (base::Error err = retired.Refusal()) return err;
  }
  return m.Validate();
}

base::Error checkRetiresFromBase(const std::vector<std::string>& base_paths,
                                 const std::vector<std::string>& new_paths) {
  // An element whose document was already absent from the base is not reported. Ownership is
  // judged by the base's files, so dropping the document is refused even if the new paths drop its
  // data too.
  RetiredElements retired(
      [&](const std::string& doc) { return Contains(base_paths, doc) && !Contains(new_paths, doc); });
  for (const std::string& path : base_paths) retired.Offer(path);
  return retired.Refusal();
}

base::Error checkChangeRetiresFromBase(const StorySnapshotManifest& base,
                                       const std::map<std::string, std::string>& files,
                                       const std::map<std::string, StorySnapshotFile>& carried) {
  // checkRetiresFromBase asked of the base manifest (in path order) and the
  // two maps where they stand rather than of sorted copies of their paths.
  if (!base.files) return base::Error();
  const std::vector<StorySnapshotFile>& entries = *base.files;
  // The files and carried maps together stand for the new state, and a document in either one is
  // kept. Only their keys matter here.
  RetiredElements retired([&](const std::string& doc) {
    return InManifest(entries, doc) && files.count(doc) == 0 && carried.count(doc) == 0;
  });
  for (const StorySnapshotFile& f : entries) retired.Offer(f.path);
  return retired.Refusal();
}

}  // namespace tolq
