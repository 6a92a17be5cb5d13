#include "zarnu-tools/code/src/tolq/story_rewind.h"

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tools::tolqpkg {

namespace {

// The entries of the snapshot the ledger's last change names; none for a
// package without a ledger or without a change, whose served story data
// is empty.
base::Result<tolq::SnapshotIndex> committedIndex(const base::Context& ctx, const std::string& root) {
  base::Result<std::optional<tolq::Ledger>> ledger = tolq::readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!*ledger || (*ledger)->changes.empty()) return tolq::SnapshotIndex{};
  const tolq::LedgerSnapshotReference& head = (*ledger)->changes.back().snapshot;
  return tolq::readSnapshotIndexLocked(ctx, root, nullptr, head.path, head.digest);
}

// The paths undone has and restored lacks whose served file still holds
// undone's bytes, less those Git ignores.
base::Result<std::vector<std::string>> leftBehind(const base::Context& ctx, const std::string& root,
                                                  const tolq::SnapshotIndex& undone,
                                                  const tolq::SnapshotIndex& restored, const StoryRewindGit& git) {
  std::vector<std::string> gone;
  for (const auto& [rel, entry] : undone) {
    if (restored.count(rel) == 0) gone.push_back(rel);
  }
  if (gone.empty()) return gone;
  tolq::SnapshotReader reader(root);
  base::Result<std::vector<tolq::ObservedStoryFile>> seen = tolq::observeStoryPaths(ctx, reader, gone);
  if (!seen.ok()) return seen.error();
  std::vector<std::string> left;
  for (size_t i = 0; i < gone.size(); ++i) {
    if (tolq::servedFileMatches((*seen)[i], undone, gone[i])) left.push_back(gone[i]);
  }
  if (left.empty()) return left;
  base::Result<std::set<std::string>> ignored = git.ignored(left);
  if (!ignored.ok()) return ignored.error();
  std::erase_if(left, [&](const std::string& rel) { return ignored->count(rel) > 0; });
  return left;
}

}  // namespace

base::Error RewindStory(const std::string& path, const StoryRewindGit& git) {
  const base::Context& ctx = base::Background();
  base::Result<std::string> root = tolq::resolveStoryPackageRoot(path);
  if (!root.ok() || !base::Fs().Stat(base::filepath::Join({*root, "history"})).ok()) return git.command();
  std::unique_ptr<tolq::StoryLock> lock;  // held through the command and the removal
  if (!tolq::StoryLockLentByParent(*root)) {
    base::Result<std::unique_ptr<tolq::StoryLock>> taken =
        tolq::AcquireStoryLock(ctx, *root, tolq::StoryLockMode::kExclusive);
    if (!taken.ok() && base::Is(taken.error(), tolq::ErrStoryLockFilesystem())) return git.command();
    if (!taken.ok()) return taken.error();
    lock = std::move(*taken);
    tolq::StoryReadSession session(*lock);
    if (base::Error err = tolq::recoverPendingStoryTransactionsLocked(ctx, *root, &session)) return err;
  }
  // What the undone state committed, read before Git puts back another
  // ledger. A ledger that cannot be read leaves the undo to Git alone.
  std::optional<tolq::SnapshotIndex> undone;
  if (git.own_top()) {
    base::Result<tolq::SnapshotIndex> read = committedIndex(ctx, *root);
    if (read.ok() && !read->empty()) undone = std::move(*read);
  }
  if (base::Error err = git.command()) return err;
  if (!undone) return base::Error();
  base::Result<tolq::SnapshotIndex> restored = committedIndex(ctx, *root);
  if (!restored.ok()) return base::Error();
  base::Result<std::vector<std::string>> left = leftBehind(ctx, *root, *undone, *restored, git);
  if (!left.ok()) return base::Errorf("remove undone story files: %w", left.error());
  if (left->empty()) return base::Error();
  if (base::Error err = tolq::rewriteStoryPathsLocked(ctx, *root, *left, *restored)) {
    return base::Errorf("remove undone story files: %w", err);
  }
  return base::Error();
}

}  // namespace tools::tolqpkg
