// SceneStage1Snapshot is one consistent read of a package's stage-one story
// data: the read model, every committed claim, the endpoint offers of the
// pending relation candidates and the locations that the current bound place
// appearances resolve to, all as of one ledger change. Shared and never
// changed after the read; its operations build fresh results each call
// from its index (snapshotindex.h), which is made once, on first use.
//
//   std::vector<Stage1Identity> shown = snapshot.Identities(scene_position);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/relation/offers.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "zarnu-tools/code/src/bot/stage1/identities.h"

namespace tools::bot::stage1 {

struct snapshotIndex;

// The index of the snapshot that holds it, once made. It points into that
// snapshot, so a copy of the snapshot starts without one.
struct snapshotIndexMemo {
  snapshotIndexMemo() = default;
  snapshotIndexMemo(const snapshotIndexMemo&) {}
  snapshotIndexMemo& operator=(const snapshotIndexMemo&);

  mutable std::mutex mu;
  mutable std::shared_ptr<const snapshotIndex> index;
};

struct SceneStage1Snapshot {
  // The ledger's head change when the reads began and ended.
  std::string change_id;
  std::shared_ptr<const tolq::Model> model;
  // Every committed claim, whatever its status.
  std::shared_ptr<const tolq::Extraction> extraction;
  std::vector<tolq::RelationEndpointOffer> endpoint_offers;
  // Place appearance id to the location id it currently resolves to, for
  // every current bound place appearance.
  std::map<std::string, std::string> resolved_places;

  // Who and what the story has shown in the scenes at positions 0 to last of
  // the model's story order: characters, then places, then objects, each in
  // order of first addition. Empty when last is not a scene position.
  std::vector<Stage1Identity> Identities(int64_t last) const;
  // The places and characters present at position, and the characters named
  // there but not present, as display names in the order of Identities.
  SceneCastLists SceneCast(int64_t position) const;

  // The snapshot's index, made on the first call; set every field first.
  const snapshotIndex& Index() const;

  snapshotIndexMemo index_memo;
};

// "stage 1 reads straddled a commit": wrapped by a snapshot whose ledger head
// moved while it read.
const base::Error& ErrStage1ReadsStraddled();

// The five reads of a snapshot, each of a context and the package root.
struct stage1Reads {
  std::function<base::Result<std::string>(const base::Context&, const std::string&)> changeOf;
  std::function<base::Result<tolq::Model>(const base::Context&, const std::string&)> modelOf;
  std::function<base::Result<tolq::Extraction>(const base::Context&, const std::string&)> extractionOf;
  std::function<base::Result<std::vector<tolq::RelationEndpointOffer>>(const base::Context&, const std::string&)>
      pendingOf;
  std::function<base::Result<std::map<std::string, std::string>>(const base::Context&, const std::string&)> placesOf;

  // The head change id, the model, the claims, the pending endpoint offers
  // and the resolved places, then the head change id again. Errors: "read
  // the committed story data: %w", "read the model: %w", "read the
  // extraction: %w", "read the pending extraction: %w", "read the current
  // place appearances: %w", "re-read the committed story data: %w", and,
  // when the two change ids differ, "%w: read at %s, the package is now at
  // %s; analyse again" wrapping ErrStage1ReadsStraddled(). Never retried.
  base::Result<std::shared_ptr<const SceneStage1Snapshot>> snapshot(const base::Context& ctx,
                                                                    const std::string& root) const;
};

// The package's readers: ReadCommittedStoryData's head change (failure
// "read the ledger change: %w"), ReadModel, ReadExtraction,
// ReadPendingExtraction's relation endpoints and
// ReadCurrentStageOneLocationAppearances.
const stage1Reads& defaultStage1Reads();

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_
