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

MentionsMap mentionsFrom(const committedCopy& copy, Model& model) {
  MentionsMap mentions;
  if (copy.err) {
    model.incomplete.push_back(
        IncompleteRead{"story/reference", "the committed references could not be read: " + copy.err.message()});
    return mentions;
  }
  if (!copy.data) return mentions;
  const CommittedStoryData* data = &*copy.data;
  // Scene id -> referents bound there, in path order.
  std::map<std::string, std::vector<std::string>, std::less<>> by_scene;
  for (auto it = data->files.lower_bound(std::string(kReferencePrefix)); it != data->files.end(); ++it) {
    const std::string& path = it->first;
    if (!path.starts_with(kReferencePrefix)) break;
    if (!path.ends_with(kJSONSuffix)) continue;
    Reference ref;
    if (jsonx::Unmarshal(it->second, &ref) || ref.Validate()) {
      model.incomplete.push_back(IncompleteRead{
          path.substr(kReferencePrefix.size(), path.size() - kReferencePrefix.size() - kJSONSuffix.size()),
          "reference does not decode"});
      continue;
    }
    if (ref.status == "bound") by_scene[ref.scene_id].push_back(ref.referent_id);
  }
  for (const ModelScene& scene : model.scenes) {
    auto noted = by_scene.find(scene.id);
    if (noted == by_scene.end()) continue;
    for (const std::string& referent : noted->second) {
      std::vector<std::string>& scenes = mentions[referent];
      if (std::find(scenes.begin(), scenes.end(), scene.id) == scenes.end()) scenes.push_back(scene.id);
    }
  }
  return mentions;
}

}  // namespace tolq
