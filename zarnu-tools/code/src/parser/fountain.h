// FountainParser turns the text of a screenplay in Fountain markup into a
// ParsedScreenplay in one pass, line by line, with a small state per parse:
// headings open scenes; sections, synopses, notes, boneyards and page breaks
// shape the structure; cues, speech, parentheticals, transitions, centered
// text, lyrics and action become elements with their source line numbers.
// Every other source form is converted to Fountain first. A parser holds
// only compiled patterns, so one parser may run any number of parses at once
// from several threads.
//
//   FountainParser parser;
//   ParsedScreenplay sp = parser.Parse(text, &options);   // never fails
//   sp.scenes[0].elements[0].type;                         // kSceneHeading
#ifndef TOOLS_PARSER_FOUNTAIN_H_
#define TOOLS_PARSER_FOUNTAIN_H_

#include <memory>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/parser/options.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The elements of a reading with the bytes their texts view.
struct SceneReading {
  std::shared_ptr<const ElementTexts> texts;
  std::vector<SceneElement> elements;
};

class FountainParser {
 public:
  // A parser with its patterns compiled.
  FountainParser();

  // The screenplay of text (any bytes). Of the options only source_file and
  // stated_types are read; null means DefaultParseOptions(). Line numbers
  // are those of text.
  ParsedScreenplay Parse(std::string_view text, const ParseOptions* options) const;

  // Whether line, trimmed and upper-cased, is a scene ending ("THE END",
  // "FADE OUT", "CUT TO", ...), which is never a character cue.
  bool IsSceneEnding(std::string_view line) const;

  // Whether a trimmed line is a transition: ">" and a non-empty rest not
  // ending in "<", or an upper-case line ending in the word TO:, OUT or IN.
  // Returns the transition's text through *text.
  bool IsTransition(std::string_view trimmed, std::string* text) const;

  // The elements text gives when its lines stand inside an open scene after
  // a blank line (a heading among them opens a further scene, whose
  // elements follow), with line numbers counted from text's first line.
  // The converters check with it that the Fountain they write reads back
  // as the elements they mean.
  SceneReading ReadInScene(std::string_view text) const;

  struct Patterns;  // the compiled patterns, shared by every parser

 private:
  const Patterns& patterns_;
};

}  // namespace tools::parser

#endif  // TOOLS_PARSER_FOUNTAIN_H_
