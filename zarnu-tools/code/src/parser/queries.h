// Queries over an imported story package: LoadTOLQPackage opens it through
// the tool's adapter, QueryScenes lists its scenes (heading, figures, text,
// events and running time) filtered, sorted and paged. The package is read
// afresh on every call; nothing is kept or changed. Safe from several
// threads.
//
//   base::Result<tolqpkg::Package> p = LoadTOLQPackage("film.tolq");
//   SceneQuery q;
//   q.slugline_pattern = "^INT";
//   base::Result<ScenesResult> r = QueryScenes(&*p, &q);
#ifndef TOOLS_PARSER_QUERIES_H_
#define TOOLS_PARSER_QUERIES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/readmodel/model.h"
#include "zarnu-tools/code/src/parser/events.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::parser {

// The longest slugline pattern a query compiles; a longer one filters
// nothing, as a pattern that does not compile.
inline constexpr size_t kMaxSluglinePatternBytes = 1024;

// The options of QueryScenes; every field may be left empty.
struct SceneQuery {
  std::string slugline_pattern;  // RE2, matched case-insensitively anywhere in the heading
  std::string character;         // a character name; only scenes it speaks in
  int64_t from_index = 0;        // above 0: scenes at this index or later
  int64_t to_index = 0;          // above 0: scenes at this index or earlier
  std::string sort_by;           // "index", "slugline" or "wordcount"; empty: story order
  bool descending = false;
  int64_t limit = 0;   // above 0: at most this many
  int64_t offset = 0;  // scenes skipped first
};

// One scene of the result (the scene info of the query); JSON keys as
// commented.
struct SceneSummary {
  std::string id;                          // "id"
  int64_t index = 0;                       // "index"
  std::string slugline;                    // "slugline"
  std::string type;                        // "type", omitted when empty
  std::string time_of_day;                 // "timeOfDay", omitted when empty
  int64_t word_count = 0;                  // "word_count"
  int64_t line_count = 0;                  // "line_count": always 0
  std::vector<std::string> characters;     // "characters"
  std::string heading;                     // "heading", omitted when empty
  std::string content;                     // "content", omitted when empty
  std::string duration;                    // "duration": "HH:MM:SS"
  std::vector<Event> events;               // "events", omitted when empty
  std::vector<tolq::ModelEvent> elements;  // "elements", omitted when empty
};

struct QueryMetadata {
  std::string query_type;      // "query_type"
  int64_t total_count = 0;     // "total_count"
  int64_t returned_count = 0;  // "returned_count"
};

struct ScenesResult {
  std::vector<SceneSummary> scenes;  // "scenes"
  int64_t total = 0;                 // "total": scenes of the package before filtering
  QueryMetadata metadata;            // "metadata"
};

// The character of a context query; JSON keys as commented.
struct CharacterInfo {
  std::string id;                    // "id"
  std::string name;                  // "name"
  int64_t dialogue_lines = 0;        // "dialogue_lines"
  int64_t words = 0;                 // "words"
  int64_t scene_count = 0;           // "scene_count"
  double percentage = 0;             // "percentage"
  std::vector<std::string> aliases;  // "aliases", omitted when empty
  std::vector<std::string> scenes;   // "scenes", omitted when empty
  bool is_main = false;              // "is_main", omitted when false
  std::string importance;            // "importance", omitted when empty
};

// One line the character speaks.
struct DialogueLine {
  std::string scene_id;        // "scene_id"
  std::string scene_slugline;  // "scene_slugline"
  std::string element_id;      // "element_id"
  std::string text;            // "text"
  std::string parenthetical;   // "parenthetical", omitted when empty
};

// One action that names the character.
struct ActionLine {
  std::string scene_id;        // "scene_id"
  std::string scene_slugline;  // "scene_slugline"
  std::string element_id;      // "element_id"
  std::string text;            // "text"
};

// One scene the character appears in.
struct CharacterAppearance {
  std::string id;            // "id"
  int64_t index = 0;         // "index"
  std::string slugline;      // "slugline"
  bool is_speaking = false;  // "is_speaking"
};

struct CharacterContextResult {
  CharacterInfo character;                             // "character"
  std::vector<DialogueLine> dialogues;                 // "dialogues"
  std::vector<ActionLine> action_mentions;             // "action_mentions", omitted when empty
  std::vector<CharacterAppearance> scene_appearances;  // "scene_appearances"
  QueryMetadata metadata;                              // "metadata"
};

// LoadPackage, as "load TOLQ package %q: %w".
base::Result<tolqpkg::Package> LoadTOLQPackage(const std::string& path);

// The package's scenes by query (null: no options). Errors: "invalid TOLQ
// package", "QueryScenes: %w" (the read model), "QueryScenes: unknown
// character: %s".
base::Result<ScenesResult> QueryScenes(const tolqpkg::Package* pkg, const SceneQuery* query);

// Whether word occurs in text with no ASCII letter right before or after it.
bool ContainsWord(std::string_view text, std::string_view word);

// Everything the character with id says, the actions that name it (by any
// of its names of three or more characters, as a whole word) and the
// scenes it appears in. Errors: "invalid TOLQ package",
// "QueryCharacterContext: load character documents: %w", "character not
// found: %s", "QueryCharacterContext: %w" (the read model).
base::Result<CharacterContextResult> QueryCharacterContext(const tolqpkg::Package* pkg, const std::string& id);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_QUERIES_H_
