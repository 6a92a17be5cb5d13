#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"

#include <cstdint>
#include <memory>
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
  std::shared_ptr<const std::map<std::string, std::string>> texts;
};

// The texts kept, for as many packages at once.
tolqpkg::KeptTable<keptTexts>& kept() {
  static auto* k = new tolqpkg::KeptTable<keptTexts>(4);
  return *k;
}

std::vector<std::string> idsOf(const tolqpkg::Model& model) {
  std::vector<std::string> ids;
  ids.reserve(model.scenes.size());
  for (const tolq::ModelScene& s : model.scenes) ids.push_back(s.id);
  return ids;
}

// The texts of every scene of the model, shared: those kept at head when
// they are, else composed now (and kept when head is given and still the
// package's head afterwards).
base::Result<std::shared_ptr<const std::map<std::string, std::string>>> sharedContent(
    const std::string& root, const tolqpkg::Model& model, const std::optional<tolq::CommittedHead>& head) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  std::vector<std::string> ids = idsOf(model);
  const uint64_t scope = tolqpkg::keptScope(root);
  if (head) {
    std::optional<keptTexts> texts =
        kept().Find(root, scope, [&](const keptTexts& k) { return k.head == *head && k.ids == ids; });
    if (texts) return texts->texts;
  }
  base::Result<ComposedScenes> composed = ComposeSceneTexts(root, ids);
  if (!composed.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to find the composition", composed.error());
  for (const std::string& id : ids) {
    if (auto it = composed->failures.find(id); it != composed->failures.end()) {
      return NewBotErrorWithCause(kCodeGeneral, "failed to compose scene " + id, it->second);
    }
  }
  auto texts = std::make_shared<const std::map<std::string, std::string>>(std::move(composed->texts));
  // Kept only when the head is the same after the texts were read.
  if (head && tolqpkg::keptHead(base::Background(), root) == head) {
    kept().Keep(root, scope, keptTexts{*head, std::move(ids), texts});
  }
  return texts;
}

}  // namespace

base::Result<std::map<std::string, std::string>> SceneContentOf(const std::string& root, const tolqpkg::Model& model) {
  base::Result<std::shared_ptr<const std::map<std::string, std::string>>> texts =
      sharedContent(root, model, tolqpkg::keptHead(base::Background(), root));
  if (!texts.ok()) return texts.error();
  return **texts;
}

std::optional<std::string> KeptSceneText(const std::string& root, const std::string& scene_id) {
  const std::optional<tolq::CommittedHead> head = tolqpkg::keptHead(base::Background(), root);
  if (!head) return std::nullopt;
  base::Result<std::shared_ptr<const tolqpkg::Model>> model = tolqpkg::SharedModel(root);
  if (!model.ok()) return std::nullopt;
  base::Result<std::shared_ptr<const std::map<std::string, std::string>>> texts = sharedContent(root, **model, head);
  if (!texts.ok()) return std::nullopt;
  auto it = (*texts)->find(scene_id);
  if (it == (*texts)->end()) return std::nullopt;
  return it->second;
}

}  // namespace tools::bot::analyzers
