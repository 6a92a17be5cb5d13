// SceneStage1Snapshot is one consistent read of a package's stage-one story
// data: the read model, every committed claim, the endpoint offers of the
// pending relation candidates and the locations that the current bound place
// appearances resolve to, all as of one ledger change. Shared and never
// changed after the read; its operations build fresh results each call.
//
//   std::vector<Stage1Identity> shown = snapshot.Identities(scene_position);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/relation/offers.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "zarnu-tools/code/src/bot/stage1/identities.h"

namespace tools::bot::stage1 {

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
};

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOT_H_
