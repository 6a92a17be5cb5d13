// Graph persistence of finished analyses: each scene, character or location
// analysis becomes one analysis node ("SceneAnalysis", "CharacterAnalysis",
// "LocationAnalysis") with a JSON data object, linked to the analysed entity
// by one edge. A scene save first removes the scene's earlier analysis
// nodes; a character save also adds "CHARACTER_RELATIONSHIP" edges for the
// relationships that resolved. The steps are not transactional. Failures
// are code 3006 naming the step. Runs on the caller's thread; the storage
// takes its own lock.
//
//   if (base::Error err = SaveSceneAnalysis(ctx, storage, record)) return err;
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_GRAPHSAVE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_GRAPHSAVE_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot {

// "analysis_" and a new ULID; "GenerateAnalysisID: %w".
base::Result<std::string> GenerateAnalysisID();

// Each saves under analysis_id when it is not empty, else under a new id.
base::Error SaveSceneAnalysis(const base::Context& ctx, graph::storage::Storage& storage, const SceneAnalysis& analysis,
                              const std::string& analysis_id = "");
base::Error SaveCharacterAnalysis(const base::Context& ctx, graph::storage::Storage& storage,
                                  const CharacterAnalysis& analysis, const std::string& analysis_id = "");
base::Error SaveLocationAnalysis(const base::Context& ctx, graph::storage::Storage& storage,
                                 const LocationAnalysis& analysis, const std::string& analysis_id = "");

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_GRAPHSAVE_H_
