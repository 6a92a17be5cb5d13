#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"

#include <vector>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::analyzers {

base::Result<std::map<std::string, std::string>> SceneContent(const std::string& root) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read the TOLQ package", model.error());
  return SceneContentOf(root, *model);
}

base::Result<std::map<std::string, std::string>> SceneContentOf(const std::string& root, const tolqpkg::Model& model) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  std::vector<std::string> ids;
  for (const tolq::ModelScene& s : model.scenes) ids.push_back(s.id);
  base::Result<ComposedScenes> composed = ComposeSceneTexts(root, ids);
  if (!composed.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to find the composition", composed.error());
  for (const std::string& id : ids) {
    if (auto it = composed->failures.find(id); it != composed->failures.end()) {
      return NewBotErrorWithCause(kCodeGeneral, "failed to compose scene " + id, it->second);
    }
  }
  return std::move(composed->texts);
}

}  // namespace tools::bot::analyzers
