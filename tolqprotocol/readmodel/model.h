// The read model of a story package: one read-only view of its scenes in the
// order of one composition (each with its events, text, word, page and
// duration figures and per-character counts), the composition's timeline as
// scene and section segments with their placed events, the characters,
// locations and objects with folded names and scene figures, and every
// element that could not be read. ReadModel (read_model.h) fills it.
//
// Plain values owned by the caller; they share nothing with the package.
// Safe to copy, and safe to read from several threads while no one changes
// them. Encoded with jsonx every list is an array (empty when there is
// nothing, never null), so equal packages give equal bytes.
//
//   base::Result<tolq::Model> m = tolq::ReadModel(ctx, root);
//   if (!m.ok()) return m.error();
//   for (const tolq::ModelScene& s : m->scenes) total += s.word_count;
//   std::string json = *jsonx::MarshalIndent(*m, "  ");
#ifndef TOLQPROTOCOL_READMODEL_MODEL_H_
#define TOLQPROTOCOL_READMODEL_MODEL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/event.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One event of a scene or a section segment, copied from its event document.
struct ModelEvent {
  std::string id;                                // "id"
  std::string kind;                              // "kind": "action", "dialogue", ... or "" (eventKind)
  std::string text;                              // "text"
  std::string character_id;                      // "characterId", omitted when empty
  std::string parenthetical;                     // "parenthetical", omitted when empty
  bool centered = false;                         // "centered", omitted when false
  bool simultaneous = false;                     // "simultaneous", omitted when false
  std::vector<EmphasisSpan> emphasis;            // "emphasis", omitted when empty
  std::optional<EventSourceLines> source_lines;  // "sourceLines", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

// An event as the composition places it: the event's members at the same
// level, then its timing.
struct ModelPlacedEvent {
  ModelEvent event;
  int64_t start_ms = 0;     // "startMs"
  int64_t duration_ms = 0;  // "durationMs"
  static const jsonx::RecordDesc& JsonFields();
};

// One scene that the composition sequences and the index lists.
struct ModelScene {
  std::string id;                           // "id"
  int64_t index = 0;                        // "index": 0-based position among the model's scenes
  std::vector<std::string> section_ids;     // "sectionIds": enclosing sections, outermost first
  std::string slugline;                     // "slugline": empty when the scene document was not read
  std::string type;                         // "type", omitted when empty
  std::string time_of_day;                  // "timeOfDay", omitted when empty
  std::string scene_number;                 // "sceneNumber", omitted when empty
  std::string location_id;                  // "locationId", omitted when empty
  std::vector<ModelEvent> events;           // "events": the events read, in placement order
  std::string text;                         // "text": their texts joined by line feeds
  int64_t word_count = 0;                   // "wordCount": words of text
  double page_count = 0;                    // "pageCount": word_count / 250
  int64_t duration_ms = 0;                  // "durationMs": word_count * 60000 / 250, truncated
  std::vector<std::string> characters;      // "characters": speaking character ids, ascending byte order
  std::map<std::string, int64_t> dialogue;  // "dialogue": character id -> events carrying it
  std::map<std::string, int64_t> words;     // "words": character id -> words of those events
  static const jsonx::RecordDesc& JsonFields();
};

// One segment of the composition's timeline.
struct ModelSegment {
  std::string kind;                      // "kind": "scene" or "section"
  int64_t position = 0;                  // "position": 0-based index in the composition
  std::string scene_id;                  // "sceneId", omitted when empty
  std::string section_id;                // "sectionId", omitted when empty
  int64_t level = 0;                     // "level", omitted when 0: the section's level
  std::string label;                     // "label": the scene's slugline or the section's title
  std::vector<ModelPlacedEvent> events;  // "events": the placed events read, in placement order
  static const jsonx::RecordDesc& JsonFields();
};

// One element that could not be read, and why.
struct IncompleteRead {
  std::string id;      // "id": a document id, a reference file name, or "story/reference"
  std::string reason;  // "reason"
  static const jsonx::RecordDesc& JsonFields();
};

// A character as the model shows it.
struct ModelCharacter {
  std::string id;                                // "id"
  std::string name;                              // "name": the display name
  std::string script_name;                       // "scriptName", omitted when empty: first parsed name
  std::string short_name;                        // "shortName", omitted when empty
  std::vector<std::string> aliases;              // "aliases": every known name, folded
  std::vector<std::string> authored_aliases;     // "authoredAliases": the profile's
  std::vector<std::string> scene_ids;            // "sceneIds": speaking scenes, in model order
  std::vector<SceneAppearance> appearances;      // "appearances": the profile's
  std::vector<std::string> mentioned_scene_ids;  // "mentionedSceneIds": scenes of bound references
  int64_t scene_count = 0;                       // "sceneCount": speaking scenes and other appearance scenes
  int64_t dialogue_lines = 0;                    // "dialogueLines": events carrying the id, all scenes
  int64_t words = 0;                             // "words": words of those events
  std::string first_scene;                       // "firstScene", omitted when empty
  std::optional<CharacterProfile> profile;       // "profile", omitted when absent: as loaded
  static const jsonx::RecordDesc& JsonFields();
};

// A location as the model shows it.
struct ModelLocation {
  std::string id;                                // "id"
  std::string name;                              // "name"
  std::string script_name;                       // "scriptName", omitted when empty
  std::vector<std::string> aliases;              // "aliases"
  std::vector<std::string> authored_aliases;     // "authoredAliases"
  std::string kind;                              // "kind", omitted when empty: type of the first scene
  std::vector<std::string> scene_ids;            // "sceneIds": scenes set here, in model order
  std::vector<std::string> mentioned_scene_ids;  // "mentionedSceneIds"
  int64_t scene_count = 0;                       // "sceneCount"
  std::string first_scene;                       // "firstScene", omitted when empty
  std::optional<LocationProfile> profile;        // "profile", omitted when absent: as loaded
  static const jsonx::RecordDesc& JsonFields();
};

// An object as the model shows it.
struct ModelObject {
  std::string id;                                // "id"
  std::string name;                              // "name"
  std::vector<std::string> aliases;              // "aliases"
  std::vector<std::string> authored_aliases;     // "authoredAliases"
  std::vector<SceneAppearance> appearances;      // "appearances": the profile's
  std::vector<std::string> mentioned_scene_ids;  // "mentionedSceneIds"
  int64_t scene_count = 0;                       // "sceneCount": distinct scenes of the appearances
  std::optional<ObjectProfile> profile;          // "profile", omitted when absent: as loaded
  static const jsonx::RecordDesc& JsonFields();
};

struct Model {
  std::string story_id;                    // "storyId": the index's, else the composition's
  std::string title;                       // "title": the info document's; empty when unread
  std::vector<ModelScene> scenes;          // "scenes": in composition order
  std::vector<ModelCharacter> characters;  // "characters": in index order
  std::vector<ModelLocation> locations;    // "locations": in index order
  std::vector<ModelObject> objects;        // "objects": in index order
  std::vector<ModelSegment> segments;      // "segments": one per composition segment
  std::vector<IncompleteRead> incomplete;  // "incomplete": in the order met
  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_MODEL_H_
