// The parsed screenplay: the in-memory result of reading one Fountain text.
// Scenes hold typed elements, one per source line or piece of a line; the
// screenplay also holds its sections, the characters who speak and the
// locations the headings name, with their statistics, the title, the title
// page and totals. Character consolidation and declared location merges
// change it in place before the package writer reads it. Plain values: one
// owner at a time, no internal locking.
#ifndef TOOLS_PARSER_SCREENPLAY_H_
#define TOOLS_PARSER_SCREENPLAY_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "tolqprotocol/story/consolidation.h"

namespace tools::parser {

// The kind of a parsed element. The parser produces 1 to 8, never 0.
enum class ElementType : int {
  kUnknown = 0,
  kSceneHeading = 1,   // the heading line that opens a scene (always its first element)
  kCharacter = 2,      // a character cue
  kDialogue = 3,       // a piece of speech
  kAction = 4,         // an action line, forced or not
  kTransition = 5,     // a transition, forced or not
  kCentered = 6,       // centered text
  kParenthetical = 7,  // a parenthetical under a cue, a whole line or inline in speech
  kLyric = 8,          // a lyric line
};

// The element type a converter states for each line of the Fountain text
// it wrote, indexed by line number (index 0 unused); kUnknown where it
// states none. The Fountain reader reads a line stated as a cue that speech
// follows, or as speech or a parenthetical under a cue, as that type,
// whatever the line looks like: Fountain has no mark that forces speech.
using StatedLineTypes = std::vector<ElementType>;

// One element of a scene.
struct SceneElement {
  ElementType type = ElementType::kUnknown;
  // The speaker's normalised name for cues, dialogue and parentheticals;
  // empty for every other kind.
  std::string character;
  // A view of the bytes of the parse that gave the element (its result's
  // element_texts); an element made by hand may view any text that
  // outlives it.
  std::string_view text;
  int64_t line_num = 0;       // 1-based line of the Fountain text
  bool simultaneous = false;  // a dual-dialogue cue and the speech under it
};

// One scene, from its heading to the next heading or the end of the text.
struct ParsedScene {
  int64_t index = 0;         // position in the screenplay's scene list, from 0
  int64_t heading_line = 0;  // 1-based line of the heading
  // The heading cleaned of a forcing full stop and of scene numbers.
  std::string slugline;
  // "INT", "EXT", "INT/EXT", "EST", or empty for forced and location-only
  // headings.
  std::string type;
  std::string location_name;           // empty for forced headings
  std::string time_of_day;             // upper case; may be empty
  std::vector<SceneElement> elements;  // in line order, the heading first
  // Normalised names of the characters with a cue here, in the order of
  // their first cue, each once.
  std::vector<std::string> characters;
  int64_t word_count = 0;  // words of the composed content
  int64_t line_count = 0;  // number of elements, the heading included
  // The heading line trimmed, then every later line classified into this
  // scene exactly as read, each followed by a line feed; blank lines, page
  // breaks, sections and synopses are not part of it.
  std::string text;
  std::string synopsis;
};

// One section heading ("#" lines).
struct ParsedSection {
  int64_t level = 0;  // 1 to 6, the number of "#"
  std::string title;
  std::string synopsis;
  // Index of the first scene that begins after the section, or -1 when no
  // scene follows it.
  int64_t first_scene_index = 0;
};

// One speaking character, keyed by its normalised name.
struct ParsedCharacter {
  std::string name;                  // upper case, no parentheticals
  std::vector<std::string> aliases;  // empty after parsing; filled by consolidation
  int64_t dialogue_lines = 0;        // lines that gave at least one piece of speech
  int64_t words = 0;                 // words of its speech, parentheticals excluded
  int64_t scene_count = 0;           // distinct scenes in which it has a cue
  std::vector<int64_t> scenes;       // those scenes, in the order of its first cue in each
};

// One location, keyed by the exact location name of the headings.
struct ParsedLocation {
  std::string name;
  int64_t scene_count = 0;
  double page_count = 0;        // the sum of its scenes' word counts divided by 250
  std::vector<int64_t> scenes;  // in scene order
  // The scene type shared by all its scenes, "INT/EXT" once two disagree,
  // empty while no scene had a type.
  std::string kind;
  // The distinct times of day of its scenes in order of first use; an empty
  // time of day counts as a value.
  std::vector<std::string> time_variations;
  std::vector<std::string> aliases;  // empty after parsing; filled by location merges
};

// Totals of one parse.
struct ScreenplayMetadata {
  int64_t total_scenes = 0;
  int64_t total_characters = 0;
  int64_t total_locations = 0;
  int64_t total_pages = 0;  // total_words / 250, a part page counting whole
  int64_t total_words = 0;
  int64_t dialogue_lines = 0;
  base::Time parsed_at;             // when the parse began
  std::string format = "fountain";  // always "fountain"
  std::string source_file;          // from the parse options
};

// The bytes the texts of a parse's elements view: the text that was read,
// and the texts of pieces of speech joined from several places of a line.
struct ElementTexts {
  std::string source;
  std::deque<std::string> joined;  // a deque, so that views of it stay put
};

struct ParsedScreenplay {
  std::string title;               // from the title page, else "Untitled"
  std::string parsed_source_hash;  // "sha256:" and 64 hex digits of the exact input
  std::vector<ParsedScene> scenes;
  std::map<std::string, ParsedCharacter> characters;
  std::map<std::string, ParsedLocation> locations;
  ScreenplayMetadata metadata;
  // Absent after parsing; set by the parse entry.
  std::optional<tolq::ConsolidationReport> consolidations;
  std::vector<ParsedSection> sections;
  // The title page without its title; empty when it has no entries.
  std::map<std::string, std::string> title_page;
  // What the elements' texts view, shared by the copies of the screenplay;
  // null when it was built by hand.
  std::shared_ptr<const ElementTexts> element_texts;
};

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SCREENPLAY_H_
