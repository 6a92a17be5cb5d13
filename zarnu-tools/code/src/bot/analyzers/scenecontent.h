// The composed text of every scene of a package, the text a scene prompt
// carries and whose digest the staleness verdicts compare. The composition
// and the speaker names are read once per call, not once per scene; where a
// KeptReads keeps the package's reads (keptreads.h), the texts are composed
// once per committed head.
//
//   base::Result<std::map<std::string, std::string>> texts = SceneContent(root);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENECONTENT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENECONTENT_H_

#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {

// Scene id to composed text for every scene of the model. Coded 2999
// failures with the cause: "failed to read the TOLQ package", "failed to
// find the composition", "failed to compose scene <id>" (the first scene in
// story order that fails); no partial map.
base::Result<std::map<std::string, std::string>> SceneContent(const std::string& root);

// The same over a model already read from root, so a caller that needs the
// model too reads it once.
base::Result<std::map<std::string, std::string>> SceneContentOf(const std::string& root, const tolqpkg::Model& model);

// The composed text of one scene, byte for byte what SceneContent gives for
// it, from the texts kept at the package's committed head (composed once for
// every scene when none are kept yet). None when no KeptReads keeps root's
// reads, the head or the model cannot be read, some scene does not compose,
// or the scene is not in the model: the caller then composes the scene
// itself.
std::optional<std::string> KeptSceneText(const std::string& root, const std::string& scene_id);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENECONTENT_H_
