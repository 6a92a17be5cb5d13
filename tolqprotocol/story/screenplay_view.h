// Story is the screenplay view (story/screenplay.json, kind
// "story/screenplay", derived): a flat projection of the whole story for
// readers that want one file, with the title, the scenes with their texts and
// elements, the characters, the locations and the section headings. Only the
// top level is validated; the records inside are carried as written.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   base::Result<tolq::Story> view = tolq::Get<tolq::Story>(ctx, root, "");
#ifndef TOLQPROTOCOL_STORY_SCREENPLAY_VIEW_H_
#define TOLQPROTOCOL_STORY_SCREENPLAY_VIEW_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/story/event.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One element of a scene in the view. Members omitted when empty, zero or
// false unless marked always written.
struct SceneElement {
  std::string text;                    // "text", always written
  std::string parenthetical;           // "parenthetical"
  bool simultaneous = false;           // "simultaneous"
  std::vector<EmphasisSpan> emphasis;  // "emphasis"
  bool centered = false;               // "centered"
  int64_t order = 0;                   // "order", always written

  static const jsonx::RecordDesc& JsonFields();
};

// One scene of the view. Members omitted when empty or zero unless marked
// always written.
struct Scene {
  int64_t index = 0;                   // "index", always written
  std::string slugline;                // "slugline", always written
  std::string type;                    // "type"
  std::string time_of_day;             // "timeOfDay"
  std::string scene_number;            // "sceneNumber"
  int64_t page_start = 0;              // "pageStart"
  int64_t page_end = 0;                // "pageEnd"
  int64_t word_count = 0;              // "wordCount"
  int64_t line_count = 0;              // "lineCount"
  std::string text;                    // "text"
  std::string transition;              // "transition"
  std::string synopsis;                // "synopsis"
  double page_count = 0;               // "pageCount"
  std::vector<SceneElement> elements;  // "elements"

  static const jsonx::RecordDesc& JsonFields();
};

// One character of the view; everything but "name" is omitted when empty,
// zero or false.
struct Character {
  std::string name;                                  // "name", always written
  std::string source;                                // "source"
  std::string short_name;                            // "shortName"
  std::vector<std::string> aliases;                  // "aliases"
  std::string importance;                            // "importance"
  int64_t dialogue_lines = 0;                        // "dialogueLines"
  int64_t words = 0;                                 // "words"
  int64_t scene_count = 0;                           // "sceneCount"
  double percentage = 0;                             // "percentage"
  bool is_main = false;                              // "isMain"
  std::map<std::string, std::string> traits;         // "traits"
  std::string bio;                                   // "bio"
  std::string voice_and_speech;                      // "voice_and_speech" (this key alone is snake case)
  std::string voice;                                 // "voice"
  std::map<std::string, std::string> relationships;  // "relationships"

  static const jsonx::RecordDesc& JsonFields();
};

// One location of the view; everything but "name" is omitted when empty or
// zero.
struct Location {
  std::string name;                  // "name", always written
  std::vector<std::string> aliases;  // "aliases"
  std::string kind;                  // "kind"
  int64_t scene_count = 0;           // "sceneCount"
  double page_count = 0;             // "pageCount"

  static const jsonx::RecordDesc& JsonFields();
};

// One section heading of the view.
struct Section {
  int64_t level = 0;  // "level", always written
  std::string title;  // "title", always written

  static const jsonx::RecordDesc& JsonFields();
};

struct Story {
  std::string schema_version;                        // "schemaVersion", omitted when empty; not validated
  std::string id;                                    // "id": a "story_" identifier
  std::string title;                                 // "title": not empty
  std::optional<std::vector<Scene>> scenes;          // "scenes": must be given as an array, [] allowed
  std::optional<std::vector<Character>> characters;  // "characters": must be given as an array, [] allowed
  std::optional<std::vector<Location>> locations;    // "locations": must be given as an array, [] allowed
  std::vector<Section> sections;                     // "sections", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, as an error wrapping ErrNotConform(): the id,
  // an empty title, then a missing or null "scenes", "characters" or
  // "locations", in that order.
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SCREENPLAY_VIEW_H_
