/*
 * Maps the records of the screenplay view to JSON and checks the top-level rules of a Story. Each
 * JsonFields() builds its table on first use and returns a reference to it; the order of the
 * entries is the order in which keys are written, and the flags decide which members may be left
 * out. Story's table leads to the other records through its arrays. Validate() is separate from
 * decoding, so a document can decode and still be refused.
 */
#include "tolqprotocol/story/screenplay_view.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// The table is allocated once and not freed, so the reference stays valid even while static
// objects are destroyed at exit, and C++ makes the first initialization thread-safe. "order" has
// no omit flag, so the first element still shows its position as 0.
const jsonx::RecordDesc& SceneElement::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("text", &SceneElement::text),
      Field("parenthetical", &SceneElement::parenthetical, kOmitEmpty),
      Field("simultaneous", &SceneElement::simultaneous, kOmitZero),
      Field("emphasis", &SceneElement::emphasis, kOmitEmpty),
      Field("centered", &SceneElement::centered, kOmitZero),
      Field("order", &SceneElement::order),
  });
  return *d;
}

const jsonx::RecordDesc& Scene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("index", &Scene::index),
      Field("slugline", &Scene::slugline),
      Field("type", &Scene::type, kOmitEmpty),
      Field("timeOfDay", &Scene::time_of_day, kOmitEmpty),
      Field("sceneNumber", &Scene::scene_number, kOmitEmpty),
      Field("pageStart", &Scene::page_start, kOmitZero),
      Field("pageEnd", &Scene::page_end, kOmitZero),
      Field("wordCount", &Scene::word_count, kOmitZero),
      Field("lineCount", &Scene::line_count, kOmitZero),
      Field("text", &Scene::text, kOmitEmpty),
      Field("transition", &Scene::transition, kOmitEmpty),
      Field("synopsis", &Scene::synopsis, kOmitEmpty),
      Field("pageCount", &Scene::page_count, kOmitZero),
      Field("elements", &Scene::elements, kOmitEmpty),
  });
  return *d;
}

// A character without a name still writes "name" as an empty string, while a false isMain or an
// empty map leaves no key.
const jsonx::RecordDesc& Character::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &Character::name),
      Field("source", &Character::source, kOmitEmpty),
      Field("shortName", &Character::short_name, kOmitEmpty),
      Field("aliases", &Character::aliases, kOmitEmpty),
      Field("importance", &Character::importance, kOmitEmpty),
      Field("dialogueLines", &Character::dialogue_lines, kOmitZero),
      Field("words", &Character::words, kOmitZero),
      Field("sceneCount", &Character::scene_count, kOmitZero),
      Field("percentage", &Character::percentage, kOmitZero),
      Field("isMain", &Character::is_main, kOmitZero),
      Field("traits", &Character::traits, kOmitEmpty),
      Field("bio", &Character::bio, kOmitEmpty),
      Field("voice_and_speech", &Character::voice_and_speech, kOmitEmpty),
      Field("voice", &Character::voice, kOmitEmpty),
      Field("relationships", &Character::relationships, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Location::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &Location::name),
      Field("aliases", &Location::aliases, kOmitEmpty),
      Field("kind", &Location::kind, kOmitEmpty),
      Field("sceneCount", &Location::scene_count, kOmitZero),
      Field("pageCount", &Location::page_count, kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& Section::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("level", &Section::level),
      Field("title", &Section::title),
  });
  return *d;
}

// The three optional arrays carry no omit flag, so an empty one keeps its key and passes
// Validate() when read back. "sections" can be dropped when empty because no rule requires it.
const jsonx::RecordDesc& Story::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("schemaVersion", &Story::schema_version, kOmitEmpty),
      Field("id", &Story::id),
      Field("title", &Story::title),
      Field("scenes", &Story::scenes),
      Field("characters", &Story::characters),
      Field("locations", &Story::locations),
      Field("sections", &Story::sections, kOmitEmpty),
  });
  return *d;
}

// Stops at the first failure: a document with a valid id and nothing else reports the title, not
// the arrays.
base::Error Story::Validate() const {
  if (!ValidateEntityID(id, "story_")) return Nonconform("screenplay id %q is not a %s ULID", id, "story_");
  if (title.empty()) return Nonconform("screenplay has no title");
  // Tests whether the optional holds a value, not whether the vector has elements: [] passes,
  // while an absent key or null leaves it unset and fails.
  if (!scenes) return Nonconform("screenplay declares no scenes array");
  if (!characters) return Nonconform("screenplay declares no characters array");
  if (!locations) return Nonconform("screenplay declares no locations array");
  return base::Error();
}

}  // namespace tolq
