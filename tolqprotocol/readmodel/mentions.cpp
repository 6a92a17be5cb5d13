/*
 * Turns the committed reference documents into a map from referent to the model scenes that
 * mention it. readCommittedCopy yields data, an error or neither; referenceDecodes picks the
 * reference documents out of that data, and mentionsFrom decodes what is still undecoded, then
 * joins it with the model's scenes. The scenes must already be in the model, since they decide
 * both which mentions count and their order.
 */
#include "tolqprotocol/readmodel/mentions.h"

#include <algorithm>
#include <string_view>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

constexpr std::string_view kReferencePrefix = "story/reference/";
constexpr std::string_view kJSONSuffix = ".json";

// Whether the package's ledger is reported absent.
bool ledgerAbsent(const std::string& root) {
  // Only "does not exist" counts as absent. Any other Stat failure returns false, so the committed
  // read goes ahead and can report the trouble instead of passing for a package without a ledger.
  base::Result<struct stat> st = base::Fs().Stat(root + "/story/ledger.json");
  return !st.ok() && base::Is(st.error(), base::ErrNotExist());
}

}  // namespace

committedCopy readCommittedCopy(const base::Context& ctx, const std::string& root, StoryLock* lock,
                                const std::string& resolved_root) {
  committedCopy copy;
  if (ledgerAbsent(root)) return copy;
  // Every served file is still compared with the head; only the documents'
  // bytes are kept, so a package's media never sits in memory for a read.
  const ServedKeepTest documents = [](const std::string& path) { return path.ends_with(kJSONSuffix); };
  // The caller's hold is on resolved_root, so the locked read uses that path; without a lock, root
  // is read and resolved_root is ignored.
  base::Result<CommittedStoryData> data = lock != nullptr
                                              ? readCommittedStoryDataLockedWith(ctx, resolved_root, *lock, documents)
                                              : readCommittedStoryDataWith(ctx, root, documents, nullptr);
  if (!data.ok()) {
    copy.err = data.error();
    return copy;
  }
  copy.data = std::move(*data);
  return copy;
}

MentionsMap readMentions(const base::Context& ctx, const std::string& root, StoryLock* lock,
                         const std::string& resolved_root, Model& model) {
  return mentionsFrom(readCommittedCopy(ctx, root, lock, resolved_root), model);
}

referenceDecodes::referenceDecodes(const committedCopy& copy) {
  // Leaves size() at 0; mentionsFrom tells the failed read from the absent ledger.
  if (copy.err || !copy.data) return;
  const auto& files = copy.data->files;
  // The paths are sorted, so those under the prefix are adjacent: start at the first and stop at
  // the first path outside.
  for (auto it = files.lower_bound(std::string(kReferencePrefix)); it != files.end(); ++it) {
    if (!it->first.starts_with(kReferencePrefix)) break;
    if (!it->first.ends_with(kJSONSuffix)) continue;
    item one;
    // Points into the copy's map instead of copying the bytes, so the copy must stay unchanged as
    // well as alive.
    one.path = &it->first;
    one.bytes = &it->second;
    items_.push_back(std::move(one));
  }
}

void referenceDecodes::decode(size_t i) {
  item& one = items_[i];
  // Both calls return an error that is false on success. Validate runs only on a reference that
  // was unmarshalled.
  one.valid = !jsonx::Unmarshal(*one.bytes, &one.ref) && !one.ref.Validate();
  // Set for a failure too, so a broken document is not decoded again. Only item i is written and
  // items_ does not grow here, which lets distinct i run in parallel.
  one.decoded = true;
}

MentionsMap mentionsFrom(const committedCopy& copy, Model& model) {
  referenceDecodes references(copy);
  return mentionsFrom(copy, references, model);
}

MentionsMap mentionsFrom(const committedCopy& copy, referenceDecodes& references, Model& model) {
  MentionsMap mentions;
  if (copy.err) {
    model.incomplete.push_back(
        IncompleteRead{"story/reference", "the committed references could not be read: " + copy.err.message()});
    return mentions;
  }
  if (!copy.data) return mentions;
  // Scene id -> referents bound there, in path order.
  std::map<std::string, std::vector<std::string>, std::less<>> by_scene;
  for (size_t i = 0; i < references.size(); ++i) {
    if (!references.items_[i].decoded) references.decode(i);
    const referenceDecodes::item& one = references.items_[i];
    if (!one.valid) {
      const std::string& path = *one.path;
      // The constructor admitted only paths with this prefix and suffix, so the subtraction cannot
      // wrap. For "story/reference/zz_broken.json" it is 30 - 16 - 5 = 9, giving "zz_broken".
      model.incomplete.push_back(IncompleteRead{
          path.substr(kReferencePrefix.size(), path.size() - kReferencePrefix.size() - kJSONSuffix.size()),
          "reference does not decode"});
      continue;
    }
    if (one.ref.status == "bound") by_scene[one.ref.scene_id].push_back(one.ref.referent_id);
  }
  // Walking the model's scenes rather than by_scene puts the lists in model order and drops
  // references to scenes outside the model.
  for (const ModelScene& scene : model.scenes) {
    auto noted = by_scene.find(scene.id);
    if (noted == by_scene.end()) continue;
    for (const std::string& referent : noted->second) {
      std::vector<std::string>& scenes = mentions[referent];
      // Two references may bind one referent in the same scene; the scene is listed once.
      if (std::find(scenes.begin(), scenes.end(), scene.id) == scenes.end()) scenes.push_back(scene.id);
    }
  }
  return mentions;
}

}  // namespace tolq
