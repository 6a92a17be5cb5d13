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

// LoadPackage, as "load TOLQ package %q: %w".
base::Result<tolqpkg::Package> LoadTOLQPackage(const std::string& path);

// The package's scenes by query (null: no options). Errors: "invalid TOLQ
// package", "QueryScenes: %w" (the read model), "QueryScenes: unknown
// character: %s".
base::Result<ScenesResult> QueryScenes(const tolqpkg::Package* pkg, const SceneQuery* query);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_QUERIES_H_
