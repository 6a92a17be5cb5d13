#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"

#include <cstdint>
#include <mutex>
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
  uint64_t scope = 0;
  tolq::CommittedHead head;
  std::vector<std::string> ids;
  std::map<std::string, std::string> texts;
};

std::mutex& keptMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, keptTexts>& kept() {
  static auto* k = new std::map<std::string, keptTexts>;
  return *k;
}

// How many packages' texts are kept at once.
constexpr size_t kKeptPackages = 4;

}  // namespace

base::Result<std::map<std::string, std::string>> SceneContentOf(const std::string& root, const tolqpkg::Model& model) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  std::vector<std::string> ids;
  for (const tolq::ModelScene& s : model.scenes) ids.push_back(s.id);
  const uint64_t scope = tolqpkg::keptScope(root);
  const std::optional<tolq::CommittedHead> head = tolqpkg::keptHead(base::Background(), root);
  if (head) {
    std::lock_guard<std::mutex> hold(keptMutex());
    auto it = kept().find(root);
    if (it != kept().end() && it->second.scope == scope && it->second.head == *head && it->second.ids == ids) {
      return it->second.texts;
    }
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
    std::lock_guard<std::mutex> hold(keptMutex());
    if (kept().size() >= kKeptPackages && kept().count(root) == 0) kept().clear();
    kept()[root] = keptTexts{scope, *head, ids, composed->texts};
  }
  return std::move(composed->texts);
}

}  // namespace tools::bot::analyzers
