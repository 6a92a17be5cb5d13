/*
 * Composes the text of the requested scenes against one loaded composition. ComposeSceneTexts
 * resolves the composition id, loads the composition and the speaker names, and then hands all
 * three to composeOne for each id. An error in finding or loading the composition ends the call,
 * whereas an error in one scene is filed under that scene's id and the loop goes on.
 */
#include "zarnu-tools/code/src/bot/scenetext.h"

#include "tolqprotocol/story/composition.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/tolq/scene_content.h"

namespace tools::bot {
namespace {

// Checks the id's form first, then looks up its segment in the composition, then builds the text;
// the first step that fails supplies the scene's error.
base::Result<std::string> composeOne(const std::string& root, const std::string& composition_id,
                                     const tolq::Composition& comp, const std::map<std::string, std::string>& names,
                                     const std::string& scene_id) {
  base::Result<std::string> checked = common::ParseSceneID(scene_id);
  if (!checked.ok()) return checked.error();
  base::Result<const tolq::Segment*> segment = tolqpkg::sceneSegment(comp, composition_id, scene_id);
  if (!segment.ok()) return segment.error();
  return tolqpkg::composeSegment(root, scene_id, **segment, names);
}

}  // namespace

base::Result<ComposedScenes> ComposeSceneTexts(const std::string& root, const std::vector<std::string>& scene_ids) {
  base::Result<std::string> composition_id = tolqpkg::SoleCompositionID(root);
  if (!composition_id.ok()) return composition_id.error();
  base::Result<tolq::Composition> comp = tolqpkg::LoadCompositionByID(root, *composition_id);
  if (!comp.ok()) return comp.error();
  const std::map<std::string, std::string> names = tolqpkg::speakerNames(root);
  ComposedScenes out;
  // An id listed twice is composed twice and overwrites its own map entry, so the result holds one
  // entry per distinct id.
  for (const std::string& id : scene_ids) {
    base::Result<std::string> text = composeOne(root, *composition_id, *comp, names, id);
    if (text.ok()) {
      out.texts[id] = std::move(*text);
    } else {
      out.failures[id] = text.error();
    }
  }
  return out;
}

}  // namespace tools::bot
