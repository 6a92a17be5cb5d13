// The earlier scenes a scene prompt shows. A continuing scene sees the scene
// just before it and, for each character and place in it, the last earlier
// scene where that character or place occurs; the closing scene sees every
// earlier scene. Each is rendered as a short record from its stored
// analysis, headed by its number and a note on why it was chosen. The
// selections read the stage-one snapshot and never fail.
//
//   std::vector<SelectedScene> s = SelectEarlierScenes(*snapshot, index);
//   base::Result<priorScenes> p = buildPriorScenes(ctx, root, stage1.get(), scene_number, is_last);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_EARLIERSCENES_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_EARLIERSCENES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/analyzers/closure.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"

namespace tools::bot::analyzers {

// The scene before index and the last earlier scene of each character
// present or named and each place present at index, ascending by index.
std::vector<SelectedScene> SelectEarlierScenes(const stage1::SceneStage1Snapshot& snapshot, int64_t index);

// Every scene before index, in story order, with the notes of
// SelectEarlierScenes where it would select the scene.
std::vector<SelectedScene> EveryEarlierScene(const stage1::SceneStage1Snapshot& snapshot, int64_t index);

// "the scene before this one" and "last seen: A, B", joined by "; ".
std::string Note(const SelectedScene& scene);

// The record of one earlier scene. Error: "scene %d's analysis does not
// read as a scene analysis: %w".
base::Result<std::string> RenderSceneRecord(int64_t number, std::string_view artifact, const std::string& note,
                                            const std::vector<std::string>& places,
                                            const std::vector<std::string>& present,
                                            const std::vector<std::string>& named);

// The earlier-scene block of a scene after the first.
struct priorScenes {
  std::string block;
  std::vector<SelectedScene> selected;
  // The "_provenance" fingerprint of each selected document as read.
  std::vector<std::string> fingerprints;
  std::vector<std::shared_ptr<const PromptThread>> threads;  // closing scene only
};

// Reads each selected scene's stored analysis from the package at root and
// renders the block; for the closing scene also the threads to close.
// Coded 2999: "a later scene reads its earlier scenes from the package's
// Stage 1 story data, and there is none", "failed to read scene %d's
// analysis" + cause, "scene %d cannot be analysed yet: scene %d, which it
// reads, has no analysis", "failed to render an earlier scene's record" +
// cause, "failed to build the threads to close" + cause.
base::Result<priorScenes> buildPriorScenes(const base::Context& ctx, const std::string& root,
                                           const SceneStage1Context* stage1, int64_t scene_number, bool is_last);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_EARLIERSCENES_H_
