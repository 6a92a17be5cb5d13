// Element composition: the parsed elements of one scene (one per source line
// or piece of a line) folded, in order, into the larger units a story package
// stores: action paragraphs, whole speeches with their parentheticals,
// transitions and lyrics, each with its plain text, emphasis spans and the
// source lines it came from. Stateless and safe from several threads.
//
//   std::vector<ComposedElement> out = CoalesceElements(scene.elements);
//   int64_t words = SceneContentWordCount(scene.elements);
//   SceneWordCounter counter;   // the same count, element by element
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

// SceneContentWordCount taken while a scene's elements are being added, so
// that the parser counts each line once, as it reads it. It groups the
// elements as the composer does and remembers the group's members by
// position; only a group whose emphasis markers may remove a word when
// lifted is joined and lifted.
class SceneWordCounter {
 public:
  // Counts elements[i], the last one added so far (the counter reads no
  // later element). words is CountWords of its text when the caller has it
  // already, else -1.
  void Add(const std::vector<SceneElement>& elements, size_t i, int64_t words = -1);

  // The scene's words once every element was added; the counter is then
  // ready for the next scene.
  int64_t Finish(const std::vector<SceneElement>& elements);

 private:
  // Elements composed into one text.
  struct Group {
    std::vector<size_t> members;  // positions in the scene's elements
    size_t words = 0;             // the sum of the members' words
    bool marked = false;          // lifting a member's markers may remove a word
  };

  // Whether lifting the emphasis of text may remove one of its words.
  static bool MayLoseWord(std::string_view text);

  void Join(Group& g, const std::vector<SceneElement>& elements, size_t i, int64_t words);
  void Count(Group& g, const std::vector<SceneElement>& elements);
  void FlushAction(const std::vector<SceneElement>& elements);
  void FlushSpoken(const std::vector<SceneElement>& elements);
  void FlushDialogue(const std::vector<SceneElement>& elements);

  size_t words_ = 0;
  Group action_;
  int64_t action_last_line_ = 0;
  Group spoken_;
  Group wrylies_;
  Group alone_;  // a transition, centred text or lyric, counted on its own
  bool speech_emitted_ = false;
};

// The cue's text from its first "(" to the end, trimmed; empty without "(".
std::string CueExtension(std::string_view cue_text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_COMPOSITION_H_
