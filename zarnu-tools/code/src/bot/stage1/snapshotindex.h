// snapshotIndex: a stage-one snapshot read once for every scene. It groups
// the claims by scene and the endpoint offers by candidate, keeps the display
// names, and holds every identity with all the positions the whole story
// shows it at, so that one scene's identities and context block need no walk
// over the whole package. Internal to the stage-one context; it points into
// the snapshot it was built from, which must outlive it.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOTINDEX_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOTINDEX_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

namespace tools::bot::stage1 {

struct snapshotIndex {
  // The claims of one scene, each list in the extraction's order.
  struct sceneClaims {
    std::vector<const tolq::EntityAppearance*> entities;
    std::vector<const tolq::ObjectAppearance*> objects;
    std::vector<const tolq::LocationAppearance*> places;
    std::vector<const tolq::Reference*> references;
    std::vector<const tolq::RelationCandidate*> relations;
  };
  // One identity over the whole story order.
  struct identity {
    // present and named over every position (named without the present
    // ones), ascending; aliases empty.
    Stage1Identity whole;
    // Characters only: the model aliases in order, and for each the first
    // position whose bound claims used its text (-1 for never).
    std::vector<std::string> model_aliases;
    std::vector<int64_t> alias_first_use;
  };

  std::map<std::string, sceneClaims> claims_by_scene;
  std::map<std::string, std::vector<const tolq::RelationEndpointOffer*>> offers_by_candidate;
  // Character, location and object ids to their model names.
  std::map<std::string, std::string> display_names;
  // Characters, then places, then objects, each in order of first addition.
  std::vector<identity> identities;

  // The claims of scene_id (none for an unknown scene).
  const sceneClaims& claimsOf(const std::string& scene_id) const;
  // What SceneStage1Snapshot::Identities(last) gives, for a position of the
  // story order.
  std::vector<Stage1Identity> identitiesUpTo(int64_t last) const;
};

// The index of snapshot (whose model must be set).
snapshotIndex indexSnapshot(const SceneStage1Snapshot& snapshot);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SNAPSHOTINDEX_H_
