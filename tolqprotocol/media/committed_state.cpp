/*
 * Splits the head snapshot into bytes held in memory and assets kept as records, then loads the
 * chosen assets. The work happens in the callback given to readCommittedStoryDataWith, and its
 * error becomes the result of the whole read. Root and ledger are copied only after that read
 * succeeds.
 */
#include "tolqprotocol/media/committed_state.h"

#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

base::Result<CommittedMediaState> readCommittedMediaState(const base::Context& ctx, const std::string& path,
                                                          const AssetChooser& choose) {
  CommittedMediaState out;
  base::Result<CommittedStoryData> data = readCommittedStoryDataWith(
      ctx, path, [](const std::string& p) { return !draftAssetPath(p); },
      [&](StoryReadSession*, const StorySnapshotManifest& manifest, CommittedStoryData* read) -> base::Error {
        if (manifest.files) {
          for (const StorySnapshotFile& f : *manifest.files) {
            if (draftAssetPath(f.path)) out.assets.emplace(f.path, f);
          }
        }
        // Must run before choose, which picks its assets from these documents.
        for (auto& [p, bytes] : read->files) out.files.emplace(p, std::move(bytes));
        if (!choose) return base::Error();
        for (const std::string& asset : choose(out.files)) {
          auto it = out.assets.find(asset);
          // This also covers a path chosen twice, since its first load erased the record.
          if (it == out.assets.end()) continue;
          base::Result<std::string> bytes = readSnapshotRegularFile(read->root, asset);
          // A failed read short-circuits here, so the bytes are hashed only when present.
          if (!bytes.ok() || snapshotDigest(*bytes) != it->second.digest) {
            return newStoryDataConflict(read->root, {asset}).ToError();
          }
          out.files[asset] = std::move(*bytes);
          out.assets.erase(it);
        }
        return base::Error();
      });
  if (!data.ok()) return data.error();
  out.root = data->root;
  out.ledger = data->ledger;
  return out;
}

}  // namespace tolq
