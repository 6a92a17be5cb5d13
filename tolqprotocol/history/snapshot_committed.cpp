#include "tolqprotocol/history/snapshot_committed.h"

#include <algorithm>
#include <memory>
#include <set>

#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_walk.h"

namespace tolq {

namespace {

// Takes out of *left each file that manifest committed with its bytes at
// its path, adding its path to *held; true when that leaves none.
bool takeCommitted(const StorySnapshotManifest& manifest, std::vector<StandingStoryFile>* left,
                   std::set<std::string>* held) {
  if (!manifest.files) return left->empty();
  const std::vector<StorySnapshotFile>& files = *manifest.files;  // ascending by path
  std::erase_if(*left, [&](const StandingStoryFile& f) {
    auto it = std::lower_bound(files.begin(), files.end(), f.path,
                               [](const StorySnapshotFile& e, const std::string& path) { return e.path < path; });
    if (it == files.end() || it->path != f.path || it->digest != f.digest || it->size != f.size) return false;
    held->insert(f.path);
    return true;
  });
  return left->empty();
}

}  // namespace

base::Result<std::vector<std::string>> snapshotCommittedLocked(const base::Context& ctx, const std::string& root,
                                                               StoryReadSession* session,
                                                               std::vector<StandingStoryFile> files,
                                                               const LedgerSnapshotReference& first) {
  const std::vector<StandingStoryFile> asked = files;
  std::vector<StandingStoryFile>& left = files;
  std::set<std::string> held;
  auto inOrder = [&] {
    std::vector<std::string> out;
    for (const StandingStoryFile& f : asked) {
      if (held.count(f.path) != 0) out.push_back(f.path);
    }
    return out;
  };
  if (left.empty()) return inOrder();
  if (!first.digest.empty()) {
    base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
        readStorySnapshotManifestLocked(ctx, root, session, first.path, first.digest);
    if (m.ok() && takeCommitted(**m, &left, &held)) return inOrder();
  }
  // Only bytes the history keeps as a blob can be a snapshot's: the rest
  // stay without a look at every snapshot.
  std::erase_if(left, [&](const StandingStoryFile& f) {
    base::Result<int64_t> size = historyObjectSize(root, HistoryObjectKind::kBlob, f.digest);
    return !size.ok() || *size != f.size;
  });
  if (left.empty()) return inOrder();
  base::Error err = walkStoredSnapshots(ctx, root, [&](std::string_view digest, const StorySnapshotManifest& m) {
    return digest == first.digest || !takeCommitted(m, &left, &held);
  });
  if (err) return err;
  return inOrder();
}

}  // namespace tolq
