// The composed text of a package's scenes, read in one pass: the package's
// only composition and the speaker names are loaded once, then each scene's
// slugline and event blocks are joined by blank lines, the same text the
// adapter's SceneContentFromDocuments gives for one scene. This is the text
// a scene prompt carries and whose digest a scene analysis records. Reads
// the package on every call; safe from several threads.
//
//   base::Result<ComposedScenes> c = ComposeSceneTexts(root, {"scene_01..."});
//   if (c.ok() && c->texts.count(id)) ... c->texts.at(id) ...
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_SCENETEXT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_SCENETEXT_H_

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace tools::bot {

// The texts of the scenes that could be composed and the failure of each
// scene that could not; every asked scene is in exactly one of the two.
struct ComposedScenes {
  std::map<std::string, std::string> texts;
  std::map<std::string, base::Error> failures;
};

// Composes the given scenes of the package's only composition. Fails only
// when that composition cannot be found or loaded (the adapter's error).
base::Result<ComposedScenes> ComposeSceneTexts(const std::string& root, const std::vector<std::string>& scene_ids);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_SCENETEXT_H_
