// The stage-one context of one scene: the plain-text block that scene
// prompts carry (what stage one has recorded up to the scene, its records,
// the pending records the model may answer, and its events), with the tables
// that turn the block's labels back into ids. The block depends only on the
// snapshot and the scene, so the same data gives the same bytes; nothing in
// it is cut or capped. Where a KeptReads keeps the package's reads
// (keptreads.h), the snapshot, its contexts and the digests are made once
// per committed head and handed out again while the head stays.
//
//   base::Result<std::shared_ptr<const SceneStage1Context>> c = ReadSceneStage1Context(ctx, root, scene_id);
//   if (c.ok() && *c != nullptr) vars["STAGE1_CONTEXT"] = (*c)->block;
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CONTEXT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/readmodel/model.h"
#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

namespace tools::bot::stage1 {

// A pending record the block offers to the model.
struct OfferedRecord {
  std::string id;
  // "character appearance", "group appearance", "non-person appearance",
  // "object appearance", "place appearance", "reference" or "relation
  // candidate".
  std::string kind;
  // The ids it may be bound to, ascending; empty for relation candidates.
  std::vector<std::string> options;
};

struct SceneStage1Context {
  std::string scene_id;
  int64_t scene_index = 0;  // 0-based position in the story order
  std::string change_id;
  std::string block;
  std::map<std::string, OfferedRecord> offered;          // by record id
  std::map<std::string, tolq::ModelEvent> scene_events;  // by event id
  // Every label of the block ("T" identities, "P" pending records, "E"
  // events) to the id it stands for.
  std::map<std::string, std::string> labels;
  std::shared_ptr<const SceneStage1Snapshot> snapshot;
};

// The context of scene_id rendered from snapshot. Error: "scene %s is not in
// the package's story order".
base::Result<std::shared_ptr<const SceneStage1Context>> SceneContext(
    const std::shared_ptr<const SceneStage1Snapshot>& snapshot, const std::string& scene_id);

// A fresh snapshot of the package at root, then SceneContext. Null with no
// error when "story/ledger.json" does not exist (tested without following a
// final link); the snapshot's errors unchanged.
base::Result<std::shared_ptr<const SceneStage1Context>> ReadSceneStage1Context(const base::Context& ctx,
                                                                               const std::string& root,
                                                                               const std::string& scene_id);

// HashText of every scene's block, by scene id, from one snapshot; empty
// with no error when "story/ledger.json" does not exist. The first error
// instead of the map.
base::Result<std::map<std::string, std::string>> SceneStage1Digests(const base::Context& ctx, const std::string& root);

// The two operations above over the given readers.
base::Result<std::shared_ptr<const SceneStage1Context>> readSceneStage1ContextWith(const stage1Reads& reads,
                                                                                   const base::Context& ctx,
                                                                                   const std::string& root,
                                                                                   const std::string& scene_id);
base::Result<std::map<std::string, std::string>> sceneStage1DigestsWith(const stage1Reads& reads,
                                                                        const base::Context& ctx,
                                                                        const std::string& root);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CONTEXT_H_
