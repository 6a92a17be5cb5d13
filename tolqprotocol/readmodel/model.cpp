/*
 * Maps the read model's structs to their JSON keys for jsonx. A JsonFields method pairs key names
 * with member pointers, and Model's lists lead down to the other types described here. Fields
 * without a flag are written even when empty, which keeps lists present as arrays; a flag marks a
 * key that readers must expect to be missing. A member added to a struct stays out of the JSON
 * until it is listed here too.
 */
#include "tolqprotocol/readmodel/model.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& ModelEvent::JsonFields() {
  // Built on the first call and kept for the life of the process. C++ guarantees that a local
  // static is initialised once even when threads race to it, and since the object is not deleted,
  // the returned reference stays valid during shutdown. The other JsonFields methods rely on the
  // same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ModelEvent::id),
      Field("kind", &ModelEvent::kind),
      Field("text", &ModelEvent::text),
      Field("characterId", &ModelEvent::character_id, kOmitEmpty),
      Field("parenthetical", &ModelEvent::parenthetical, kOmitEmpty),
      Field("centered", &ModelEvent::centered, kOmitZero),
      Field("simultaneous", &ModelEvent::simultaneous, kOmitZero),
      Field("emphasis", &ModelEvent::emphasis, kOmitEmpty),
      Field("sourceLines", &ModelEvent::source_lines, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ModelPlacedEvent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Embed(&ModelPlacedEvent::event),
      Field("startMs", &ModelPlacedEvent::start_ms),
      Field("durationMs", &ModelPlacedEvent::duration_ms),
  });
  return *d;
}

const jsonx::RecordDesc& ModelScene::JsonFields() {
  // The slugline has no flag, so a scene whose document was not read still shows the key with an
  // empty string, while its type or number simply goes missing. Page count and duration are
  // written although both derive from the word count: 500 words give 2 pages and 120000 ms.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ModelScene::id),
      Field("index", &ModelScene::index),
      Field("sectionIds", &ModelScene::section_ids),
      Field("slugline", &ModelScene::slugline),
      Field("type", &ModelScene::type, kOmitEmpty),
      Field("timeOfDay", &ModelScene::time_of_day, kOmitEmpty),
      Field("sceneNumber", &ModelScene::scene_number, kOmitEmpty),
      Field("locationId", &ModelScene::location_id, kOmitEmpty),
      Field("events", &ModelScene::events),
      Field("text", &ModelScene::text),
      Field("wordCount", &ModelScene::word_count),
      Field("pageCount", &ModelScene::page_count),
      Field("durationMs", &ModelScene::duration_ms),
      Field("characters", &ModelScene::characters),
      Field("dialogue", &ModelScene::dialogue),
      Field("words", &ModelScene::words),
  });
  return *d;
}

const jsonx::RecordDesc& ModelSegment::JsonFields() {
  // The level is left out when it is 0, so a missing "level" has to be read as 0. The label is
  // kept even when empty.
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &ModelSegment::kind),
      Field("position", &ModelSegment::position),
      Field("sceneId", &ModelSegment::scene_id, kOmitEmpty),
      Field("sectionId", &ModelSegment::section_id, kOmitEmpty),
      Field("level", &ModelSegment::level, kOmitZero),
      Field("label", &ModelSegment::label),
      Field("events", &ModelSegment::events),
  });
  return *d;
}

const jsonx::RecordDesc& IncompleteRead::JsonFields() {
  // Neither key is omitted, so an entry can be read without testing for its keys.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &IncompleteRead::id),
      Field("reason", &IncompleteRead::reason),
  });
  return *d;
}

const jsonx::RecordDesc& ModelCharacter::JsonFields() {
  // A character whose profile could not be loaded has no "profile" key, but "authoredAliases" and
  // "appearances" are still there as empty arrays. The missing key is what tells this from a
  // loaded profile that lists nothing.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ModelCharacter::id),
      Field("name", &ModelCharacter::name),
      Field("scriptName", &ModelCharacter::script_name, kOmitEmpty),
      Field("shortName", &ModelCharacter::short_name, kOmitEmpty),
      Field("aliases", &ModelCharacter::aliases),
      Field("authoredAliases", &ModelCharacter::authored_aliases),
      Field("sceneIds", &ModelCharacter::scene_ids),
      Field("appearances", &ModelCharacter::appearances),
      Field("mentionedSceneIds", &ModelCharacter::mentioned_scene_ids),
      Field("sceneCount", &ModelCharacter::scene_count),
      Field("dialogueLines", &ModelCharacter::dialogue_lines),
      Field("words", &ModelCharacter::words),
      Field("firstScene", &ModelCharacter::first_scene, kOmitEmpty),
      Field("profile", &ModelCharacter::profile, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ModelLocation::JsonFields() {
  // Unlike a character, a location has no "appearances" key; its scene figures concern the scenes
  // set there. A location without scenes lacks "kind" and "firstScene" but keeps a "sceneCount" of
  // 0.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ModelLocation::id),
      Field("name", &ModelLocation::name),
      Field("scriptName", &ModelLocation::script_name, kOmitEmpty),
      Field("aliases", &ModelLocation::aliases),
      Field("authoredAliases", &ModelLocation::authored_aliases),
      Field("kind", &ModelLocation::kind, kOmitEmpty),
      Field("sceneIds", &ModelLocation::scene_ids),
      Field("mentionedSceneIds", &ModelLocation::mentioned_scene_ids),
      Field("sceneCount", &ModelLocation::scene_count),
      Field("firstScene", &ModelLocation::first_scene, kOmitEmpty),
      Field("profile", &ModelLocation::profile, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ModelObject::JsonFields() {
  // Objects carry no "scriptName", "sceneIds" or "firstScene", so code that handles the three
  // kinds of identity alike cannot count on those keys.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &ModelObject::id),
      Field("name", &ModelObject::name),
      Field("aliases", &ModelObject::aliases),
      Field("authoredAliases", &ModelObject::authored_aliases),
      Field("appearances", &ModelObject::appearances),
      Field("mentionedSceneIds", &ModelObject::mentioned_scene_ids),
      Field("sceneCount", &ModelObject::scene_count),
      Field("profile", &ModelObject::profile, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Model::JsonFields() {
  // No key is omitted at the top level: a model without objects still has "objects" as an empty
  // array, and "incomplete" is written even when nothing was recorded.
  static const auto* d = new jsonx::RecordDesc({
      Field("storyId", &Model::story_id),
      Field("title", &Model::title),
      Field("scenes", &Model::scenes),
      Field("characters", &Model::characters),
      Field("locations", &Model::locations),
      Field("objects", &Model::objects),
      Field("segments", &Model::segments),
      Field("incomplete", &Model::incomplete),
  });
  return *d;
}

}  // namespace tolq
