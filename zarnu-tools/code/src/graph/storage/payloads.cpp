/*
 * Gives each payload and metadata record its JSON table, which pairs a member name with the struct
 * field it is read from or written to. The order of the Field lines is the order of the encoded
 * members, so moving a line changes the bytes written, and renaming a string cuts readers off from
 * data stored under the old name. A struct field without a line here is neither encoded nor
 * decoded. kOmitEmpty is set only on texts, lists and the one string map.
 */
#include "zarnu-tools/code/src/graph/storage/payloads.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::graph::storage {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& StoryData::JsonFields() {
  // Built on the first call and shared by all later ones; initialization of a function-local
  // static is thread-safe. The table is never deleted, so the returned reference stays valid even
  // while other statics are destroyed at exit. The other tables follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("title", &StoryData::title),
      Field("medium", &StoryData::medium),
  });
  return *d;
}

// index has no kOmitEmpty, so a scene at index 0 still carries "index":0.
const jsonx::RecordDesc& SceneData::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("index", &SceneData::index),
      Field("slugline", &SceneData::slugline),
      Field("time_of_day", &SceneData::time_of_day, kOmitEmpty),
      Field("synopsis", &SceneData::synopsis, kOmitEmpty),
  });
  return *d;
}

// The numbers and flags are written even at 0 or false, so a fresh record still shows
// "gender_inferred":false while an empty gender leaves no member at all.
const jsonx::RecordDesc& CharacterData::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &CharacterData::name),
      Field("short_name", &CharacterData::short_name, kOmitEmpty),
      Field("dialogue_lines", &CharacterData::dialogue_lines),
      Field("words", &CharacterData::words),
      Field("scene_count", &CharacterData::scene_count),
      Field("is_speaking", &CharacterData::is_speaking),
      Field("attention_tier", &CharacterData::attention_tier, kOmitEmpty),
      Field("source", &CharacterData::source, kOmitEmpty),
      Field("first_scene", &CharacterData::first_scene, kOmitEmpty),
      Field("age", &CharacterData::age, kOmitEmpty),
      Field("gender", &CharacterData::gender, kOmitEmpty),
      Field("ethnicity", &CharacterData::ethnicity, kOmitEmpty),
      Field("gender_confidence", &CharacterData::gender_confidence, kOmitEmpty),
      Field("age_confidence", &CharacterData::age_confidence, kOmitEmpty),
      Field("gender_inferred", &CharacterData::gender_inferred),
      Field("age_inferred", &CharacterData::age_inferred),
      Field("physical_description", &CharacterData::physical_description, kOmitEmpty),
      Field("aliases", &CharacterData::aliases, kOmitEmpty),
      Field("importance", &CharacterData::importance, kOmitEmpty),
      Field("is_main", &CharacterData::is_main),
  });
  return *d;
}

const jsonx::RecordDesc& LocationData::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &LocationData::name),
      Field("scene_count", &LocationData::scene_count),
      Field("int_ext", &LocationData::int_ext, kOmitEmpty),
      Field("first_scene", &LocationData::first_scene, kOmitEmpty),
  });
  return *d;
}

// With name "Ann", 3 dialogue lines and both other texts empty, the result is
// {"name":"Ann","dialogue_lines":3,"significance":""}: significance stays, arc goes.
const jsonx::RecordDesc& CharacterAppearance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &CharacterAppearance::name),
      Field("dialogue_lines", &CharacterAppearance::dialogue_lines),
      Field("significance", &CharacterAppearance::significance),
      Field("arc", &CharacterAppearance::arc, kOmitEmpty),
  });
  return *d;
}

// Only description may be missing; the other five texts are written even when empty, unlike the
// like-named members of AnalysisInferredMetadata.
const jsonx::RecordDesc& Interaction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("from", &Interaction::from),
      Field("to", &Interaction::to),
      Field("interaction_type", &Interaction::interaction_type),
      Field("emotional_valence", &Interaction::emotional_valence),
      Field("significance", &Interaction::significance),
      Field("description", &Interaction::description, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& EmotionalBeat::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("index", &EmotionalBeat::index),
      Field("emotion", &EmotionalBeat::emotion),
      Field("intensity", &EmotionalBeat::intensity),
      Field("description", &EmotionalBeat::description, kOmitEmpty),
  });
  return *d;
}

// The first four members are always written, and the rest drop out when empty, so an analysis
// without findings shrinks to those four. A reader can't tell an empty list from a missing one.
// The lists of characters, interactions and beats hold records that have their own tables above,
// so a change there also changes this encoding.
const jsonx::RecordDesc& SceneAnalysisData::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &SceneAnalysisData::scene_id),
      Field("scene_index", &SceneAnalysisData::scene_index),
      Field("analyzed_at", &SceneAnalysisData::analyzed_at),
      Field("version", &SceneAnalysisData::version),
      Field("themes", &SceneAnalysisData::themes, kOmitEmpty),
      Field("theme_descriptions", &SceneAnalysisData::theme_descriptions, kOmitEmpty),
      Field("plot_points", &SceneAnalysisData::plot_points, kOmitEmpty),
      Field("pacing", &SceneAnalysisData::pacing, kOmitEmpty),
      Field("speaking_characters", &SceneAnalysisData::speaking_characters, kOmitEmpty),
      Field("non_speaking_characters", &SceneAnalysisData::non_speaking_characters, kOmitEmpty),
      Field("interactions", &SceneAnalysisData::interactions, kOmitEmpty),
      Field("emotional_arc", &SceneAnalysisData::emotional_arc, kOmitEmpty),
      Field("tone", &SceneAnalysisData::tone, kOmitEmpty),
      Field("raw_analysis", &SceneAnalysisData::raw_analysis, kOmitEmpty),
      Field("title", &SceneAnalysisData::title, kOmitEmpty),
      Field("summary", &SceneAnalysisData::summary, kOmitEmpty),
  });
  return *d;
}

// The flag is written when false too, so this metadata is never an empty object.
const jsonx::RecordDesc& AppearsInMetadata::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("is_speaking", &AppearsInMetadata::is_speaking),
  });
  return *d;
}

const jsonx::RecordDesc& SetInMetadata::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("time_of_day", &SetInMetadata::time_of_day, kOmitEmpty),
  });
  return *d;
}

// A frequency of 2 with no scenes gives {"frequency":2}; the count is stored by itself and not
// derived from the list here.
const jsonx::RecordDesc& CoOccursWithMetadata::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("frequency", &CoOccursWithMetadata::frequency),
      Field("scenes", &CoOccursWithMetadata::scenes, kOmitEmpty),
  });
  return *d;
}

// scene_id is written even when empty, so the member is present on every edge encoded through this
// table.
const jsonx::RecordDesc& AnalysisInferredMetadata::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &AnalysisInferredMetadata::scene_id),
      Field("interaction_type", &AnalysisInferredMetadata::interaction_type, kOmitEmpty),
      Field("emotional_valence", &AnalysisInferredMetadata::emotional_valence, kOmitEmpty),
      Field("significance", &AnalysisInferredMetadata::significance, kOmitEmpty),
  });
  return *d;
}

}  // namespace tools::graph::storage
