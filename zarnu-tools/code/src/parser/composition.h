// Element composition: the parsed elements of one scene (one per source line
// or piece of a line) folded, in order, into the larger units a story package
// stores: action paragraphs, whole speeches with their parentheticals,
// transitions and lyrics, each with its plain text, emphasis spans and the
// source lines it came from. Stateless and safe from several threads.
//
//   std::vector<ComposedElement> out = CoalesceElements(scene.elements);
//   int64_t words = SceneContentWordCount(scene.elements);
#ifndef TOOLS_PARSER_COMPOSITION_H_
#define TOOLS_PARSER_COMPOSITION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/parser/readertext.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The composed kinds.
inline constexpr std::string_view kComposedAction = "action";
inline constexpr std::string_view kComposedDialogue = "dialogue";
inline constexpr std::string_view kComposedTransition = "transition";
inline constexpr std::string_view kComposedLyric = "lyric";

// The story scene element a composed element becomes: text (emphasis
// markers lifted), parenthetical (dialogue: the cue's extension and the
// parentheticals, one a line), simultaneous, emphasis, centered and order
// (position in its scene, from 0).
using StoryElement = tolq::SceneElement;

// The source lines a composed element covers.
struct SourceLines {
  int64_t first = 0;  // smallest line; 0 when no element carried one
  int64_t last = 0;   // largest line
  int64_t cue = 0;    // the cue's line, for dialogue; 0 otherwise
  // The lines that hold only parentheticals of this speech.
  std::vector<int64_t> wrylies;

  // Widens the range to include line n (nothing when n < 1).
  void Extend(int64_t n);
};

// One composed element.
struct ComposedElement {
  std::string kind;  // one of the kComposed names
  StoryElement el;
  std::string speaker;  // for dialogue: the cue name of the current cue
  SourceLines lines;
};

// The composed elements of one scene's parsed elements; none for an empty
// scene or one of only a heading.
std::vector<ComposedElement> CoalesceElements(const std::vector<SceneElement>& elements);

// The words of the composed texts of a scene (parentheticals and cue
// extensions held apart do not count).
int64_t SceneContentWordCount(const std::vector<SceneElement>& elements);

// The cue's text from its first "(" to the end, trimmed; empty without "(".
std::string CueExtension(std::string_view cue_text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_COMPOSITION_H_
