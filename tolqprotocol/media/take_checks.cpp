/*
 * Checks that take and selection documents agree with the path they are stored under, and that a
 * selection names a take present in the same story files. bindTakeDocument works on one decoded
 * document and its path key, while validateVoiceTakeSelections scans a whole file map, decodes the
 * event selections itself and passes the scene ones to validateSceneTakeSelection. The first
 * mismatch ends the check as a non-conformance error.
 */
#include "tolqprotocol/media/take_checks.h"

#include <string>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/voice_take.h"

namespace tolq {

base::Error bindTakeDocument(const DocType& type, const void* doc, std::string_view key, const StoryFileMap& files) {
  // Types are told apart by the address of their descriptor, and the cast of doc rests on that
  // match, so type and doc have to belong together. A document of another type passes unchecked.
  if (&type == &DocTypeOf<VoiceTake>()) {
    const auto& t = *static_cast<const VoiceTake*>(doc);
    // Event action_1 with take take_1 needs the key action_1/take_1; a selection's key is its
    // owner's id alone.
    if (key != t.event_id + "/" + t.id) {
      return Nonconform("voice take %s/%s differs from its path key %s", t.event_id, t.id, key);
    }
  } else if (&type == &DocTypeOf<VoiceTakeSelection>()) {
    const auto& s = *static_cast<const VoiceTakeSelection*>(doc);
    if (key != s.event_id) return Nonconform("voice-take selection eventId differs from its path key");
    if (!files.contains("story/event/" + s.event_id + "/audio/" + s.chosen_take_id + ".json")) {
      return Nonconform("selection names take %s, which is absent", s.chosen_take_id);
    }
  } else if (&type == &DocTypeOf<SceneTake>()) {
    const auto& t = *static_cast<const SceneTake*>(doc);
    if (key != t.scene_id + "/" + t.id) {
      return Nonconform("scene take %s/%s differs from its path key %s", t.scene_id, t.id, key);
    }
  } else if (&type == &DocTypeOf<SceneTakeSelection>()) {
    const auto& s = *static_cast<const SceneTakeSelection*>(doc);
    if (key != s.scene_id) return Nonconform("scene-take selection sceneId differs from its path key");
    if (!files.contains("story/scene/" + s.scene_id + "/audio/" + s.chosen_take_id + ".json")) {
      return Nonconform("selection names scene take %s, which is absent", s.chosen_take_id);
    }
  }
  return base::Error();
}

base::Error validateSceneTakeSelection(const StoryFileMap& files, std::string_view path, std::string_view bytes) {
  SceneTakeSelection sel;
  if (base::Error err = jsonx::Unmarshal(bytes, &sel)) return Nonconform("decode %s: %v", path, err);
  // The scene is taken from the document; bindTakeDocument is where sceneId is compared with the
  // path key.
  if (!files.contains("story/scene/" + sel.scene_id + "/audio/" + sel.chosen_take_id + ".json")) {
    return Nonconform("%s names scene take %s, which is absent", path, sel.chosen_take_id);
  }
  return base::Error();
}

base::Error validateVoiceTakeSelections(const StoryFileMap& files) {
  constexpr std::string_view kSuffix = "/audio/selection.json";
  for (const auto& [path, bytes] : files) {
    if (!path.ends_with(kSuffix)) continue;
    if (path.starts_with("story/scene/")) {
      if (base::Error err = validateSceneTakeSelection(files, path, bytes)) return err;
      continue;
    }
    if (!path.starts_with("story/event/")) continue;
    VoiceTakeSelection sel;
    if (base::Error err = jsonx::Unmarshal(bytes.str(), &sel)) return Nonconform("decode %s: %v", path, err);
    // For story/event/action_1/audio/selection.json, 41 characters less the suffix's 21 leave
    // story/event/action_1, and the part after its last slash is action_1.
    std::string_view dir = std::string_view(path).substr(0, path.size() - kSuffix.size());
    std::string_view event = dir.substr(dir.rfind('/') + 1);
    if (!files.contains("story/event/" + std::string(event) + "/audio/" + sel.chosen_take_id + ".json")) {
      return Nonconform("%s names take %s, which is absent", path, sel.chosen_take_id);
    }
  }
  return base::Error();
}

}  // namespace tolq
