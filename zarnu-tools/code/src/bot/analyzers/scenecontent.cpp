#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::analyzers {

base::Result<std::map<std::string, std::string>> SceneContent(const std::string& root) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  base::Result<std::shared_ptr<const tolqpkg::Model>> model = tolqpkg::SharedModel(root);
  if (!model.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read the TOLQ package", model.error());
  return SceneContentOf(root, **model);
}

namespace {

// The texts composed under a live scope of kept reads, for one package at
// one committed head and one list of scenes.
struct keptTexts {
  tolq::CommittedHead head;
  std::vector<std::string> ids;
  std::map<std::string, std::string> texts;
};

// The texts kept, for as many packages at once.
tolqpkg::KeptTable<keptTexts>& kept() {
  static auto* k = new tolqpkg::KeptTable<keptTexts>(4);
  return *k;
}

}  // namespace

base::Result<std::map<std::string, std::string>> SceneContentOf(const std::string& root, const tolqpkg::Model& model) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  std::vector<std::string> ids;
  for (const tolq::ModelScene& s : model.scenes) ids.push_back(s.id);
  const uint64_t scope = tolqpkg::keptScope(root);
  const std::optional<tolq::CommittedHead> head = tolqpkg::keptHead(base::Background(), root);
  if (head) {
    std::optional<keptTexts> texts =
        kept().Find(root, scope, [&](const keptTexts& k) { return k.head == *head && k.ids == ids; });
    if (texts) return std::move(texts->texts);
  }
  base::Result<ComposedScenes> composed = ComposeSceneTexts(root, ids);
  if (!composed.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to find the composition", composed.error());
  for (const std::string& id : ids) {
    if (auto it = composed->failures.find(id); it != composed->failures.end()) {
      return NewBotErrorWithCause(kCodeGeneral, "failed to compose scene " + id, it->second);
    }
  }
  // Kept only when the head is the same after the texts were read.
  if (head && tolqpkg::keptHead(base::Background(), root) == head) {
    kept().Keep(root, scope, keptTexts{*head, ids, composed->texts});
  }
  return std::move(composed->texts);
}

}  // namespace tools::bot::analyzers
