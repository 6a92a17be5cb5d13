#include "tolqprotocol/media/committed_state.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

base::Result<CommittedMediaState> readCommittedMediaState(const base::Context& ctx, const std::string& path,
                                                          const AssetChooser& choose) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  StoryReadSession session(**lock);
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(*root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value() || (*ledger)->changes.empty()) {
    return base::Errorf("%w: package has no committed v3 story-data state", ErrNotConform());
  }
  auto shared_ledger = std::make_shared<const Ledger>(std::move(**ledger));
  const LedgerChange& head = shared_ledger->changes.back();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, *root, &session, head.snapshot.path, head.snapshot.digest);
  if (!manifest.ok()) return manifest.error();
  base::Result<std::map<std::string, std::string>> files = readStoryDataAgainstManifestLocked(
      ctx, *root, &session, **manifest, [](const std::string& p) { return !draftAssetPath(p); });
  if (!files.ok()) return files.error();
  CommittedMediaState out;
  out.root = *root;
  out.ledger = std::move(shared_ledger);
  if ((*manifest)->files) {
    for (const StorySnapshotFile& f : *(*manifest)->files) {
      if (draftAssetPath(f.path)) out.assets.emplace(f.path, f);
    }
  }
  for (auto& [p, bytes] : *files) out.files.emplace(p, std::move(bytes));
  if (!choose) return out;
  for (const std::string& asset : choose(out.files)) {
    auto it = out.assets.find(asset);
    if (it == out.assets.end()) continue;
    base::Result<std::string> bytes = readSnapshotRegularFile(out.root, asset);
    if (!bytes.ok() || snapshotDigest(*bytes) != it->second.digest) {
      return newStoryDataConflict(out.root, {asset}).ToError();
    }
    out.files[asset] = std::move(*bytes);
    out.assets.erase(it);
  }
  return out;
}

}  // namespace tolq
