// The committed story data as the media and visual reads take it: every
// served document and text of the head snapshot with its bytes, and every
// binary asset by reference (its snapshot record), so that a read of a few
// documents on a package with hundreds of megabytes of audio never holds
// those bytes. Assets a read asks for are read under the same shared hold
// and checked against their records. Safe from several threads and
// processes, like ReadCommittedStoryData.
//
//   base::Result<tolq::CommittedMediaState> s = tolq::readCommittedMediaState(ctx, root, nullptr);
#ifndef TOLQPROTOCOL_MEDIA_COMMITTED_STATE_H_
#define TOLQPROTOCOL_MEDIA_COMMITTED_STATE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

struct CommittedMediaState {
  std::string root;                                 // absolute, links resolved
  StoryFileMap files;                               // documents and texts, and the assets asked for
  std::map<std::string, StorySnapshotFile> assets;  // every other served asset, by reference
  std::shared_ptr<const Ledger> ledger;             // the validated ledger as read
};

// Chooses, from the documents, the asset paths whose bytes the read needs.
using AssetChooser = std::function<std::vector<std::string>(const StoryFileMap& files)>;

// The committed state of the package at path under the story read lock with
// recovery. The errors of ReadCommittedStoryData; an asset that choose
// names and that does not read back with its recorded digest is a
// StoryDataConflict naming it. A chosen path that is no asset of the
// snapshot is passed over.
base::Result<CommittedMediaState> readCommittedMediaState(const base::Context& ctx, const std::string& path,
                                                          const AssetChooser& choose);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_COMMITTED_STATE_H_
