#include "zarnu-tools/code/src/tolq/model.h"

#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/readmodel/read_model.h"

namespace tools::tolqpkg {

std::string attentionTier(const tolq::CharacterProfile* profile, int64_t dialogue_lines, int64_t words) {
  if (profile) {
    const std::string& o = profile->attention_tier_override;
    if (o == "extra" || o == "principal" || o == "under_five") return o;
  }
  if (dialogue_lines <= 0) return "extra";
  if (dialogue_lines >= 5 || words >= 50) return "principal";
  return "under_five";
}

std::string ModelCharacter::AttentionTier() const {
  return attentionTier(profile ? &*profile : nullptr, dialogue_lines, words);
}

base::Result<Model> ReadModel(const std::string& path) {
  base::Result<tolq::Model> m = tolq::ReadModel(base::Background(), path);
  if (!m.ok()) return base::Errorf("read the model: %w", m.error());
  Model out;
  out.path = path;
  out.story_id = std::move(m->story_id);
  out.title = std::move(m->title);
  out.scenes = std::move(m->scenes);
  out.locations = std::move(m->locations);
  out.objects = std::move(m->objects);
  out.incomplete = std::move(m->incomplete);
  out.characters.reserve(m->characters.size());
  for (tolq::ModelCharacter& c : m->characters) {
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

}  // namespace tools::tolqpkg
