/*
 * Turns the library's read model into the tool's Model and hands a kept one out again while the
 * package stands at the same head. ReadModel copies what SharedModel returns; SharedModel first
 * looks in keptModels, and otherwise reads, reshapes and, given both a scope and a head, keeps the
 * result. The attention tier is not stored but worked out on demand from the figures that reshape
 * carries over.
 */
#include "zarnu-tools/code/src/tolq/model.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::tolqpkg {

std::string attentionTier(const tolq::CharacterProfile* profile, int64_t dialogue_lines, int64_t words) {
  if (profile) {
    const std::string& o = profile->attention_tier_override;
    // An override with another value is ignored, and the figures decide.
    if (o == "extra" || o == "principal" || o == "under_five") return o;
  }
  if (dialogue_lines <= 0) return "extra";
  // Either figure is enough: 2 lines with 60 words give "principal", 4 lines with 49 words
  // "under_five".
  if (dialogue_lines >= 5 || words >= 50) return "principal";
  return "under_five";
}

std::string ModelCharacter::AttentionTier() const {
  return attentionTier(profile ? &*profile : nullptr, dialogue_lines, words);
}

namespace {

Model reshape(const std::string& path, tolq::Model m) {
  Model out;
  out.path = path;
  out.story_id = std::move(m.story_id);
  out.title = std::move(m.title);
  out.scenes = std::move(m.scenes);
  out.locations = std::move(m.locations);
  out.objects = std::move(m.objects);
  out.incomplete = std::move(m.incomplete);
  out.characters.reserve(m.characters.size());
  for (tolq::ModelCharacter& c : m.characters) {
    ModelCharacter mc;
    mc.id = std::move(c.id);
    mc.name = std::move(c.name);
    mc.script_name = std::move(c.script_name);
    mc.short_name = std::move(c.short_name);
    mc.aliases = std::move(c.aliases);
    mc.authored_aliases = std::move(c.authored_aliases);
    mc.scene_ids = std::move(c.scene_ids);
    mc.appearances = std::move(c.appearances);
    mc.scene_count = c.scene_count;
    mc.dialogue_lines = c.dialogue_lines;
    mc.words = c.words;
    mc.first_scene = std::move(c.first_scene);
    mc.profile = std::move(c.profile);
    out.characters.push_back(std::move(mc));
  }
  return out;
}

// A model kept under a live scope, with the head it was read at.
struct keptModel {
  tolq::CommittedHead head;
  std::shared_ptr<const Model> model;
};

// The models kept, for as many packages at once.
KeptTable<keptModel>& keptModels() {
  static auto* k = new KeptTable<keptModel>(4);
  return *k;
}

}  // namespace

base::Result<std::shared_ptr<const Model>> SharedModel(const std::string& path) {
  // Scope 0 turns off both the lookup here and the keeping below.
  const uint64_t scope = keptScope(path);
  if (scope != 0) {
    if (std::optional<tolq::CommittedHead> head = keptHead(base::Background(), path)) {
      std::optional<keptModel> kept =
          keptModels().Find(path, scope, [&](const keptModel& k) { return k.head == *head; });
      if (kept) return kept->model;
    }
  }
  base::Result<tolq::HeadedModel> m = tolq::ReadModelAtHead(base::Background(), path);
  if (!m.ok()) return base::Errorf("read the model: %w", m.error());
  // This head came with the model from one read, so the kept pair belongs together even if the
  // package changed after keptHead was asked.
  std::optional<tolq::CommittedHead> head = std::move(m->head);
  auto out = std::make_shared<const Model>(reshape(path, std::move(m->model)));
  // Without a head there would be nothing to compare at the next lookup, so such a model is not
  // kept.
  if (scope != 0 && head) keptModels().Keep(path, scope, keptModel{*head, out});
  return std::shared_ptr<const Model>(std::move(out));
}

base::Result<Model> ReadModel(const std::string& path) {
  base::Result<std::shared_ptr<const Model>> m = SharedModel(path);
  if (!m.ok()) return m.error();
  // The first star opens the Result, the second the shared pointer; the copy lets the caller
  // change its model without touching the kept one.
  return **m;
}

}  // namespace tools::tolqpkg
