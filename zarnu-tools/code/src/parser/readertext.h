// Fountain emphasis lifted out of a text: *italic*, **bold**, ***bold
// italic*** and _underline_ become spans beside the plain text, a backslash
// before "*" or "_" makes it literal, and markers without a partner stay as
// text. ReaderText also says, for each byte of the plain text, which byte of
// the source line it came from. Pure functions, safe from several threads.
//
//   LiftedText t = LiftEmphasis("a **b** c");   // t.text "a b c", one bold span {2, 1}
//   ReaderLine r = ReaderText("\\*x\\*");       // r.text "*x*", r.offsets {1, 2, 4}
#ifndef TOOLS_PARSER_READERTEXT_H_
#define TOOLS_PARSER_READERTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/event.h"

namespace tools::parser {

// The style names of emphasis spans.
inline constexpr std::string_view kStyleItalic = "italic";
inline constexpr std::string_view kStyleBold = "bold";
inline constexpr std::string_view kStyleBoldItalic = "boldItalic";
inline constexpr std::string_view kStyleUnderline = "underline";

// One emphasised stretch of a plain text, in code points: the story's own
// span (offset from the start of the plain text, length at least 1, one of
// the kStyle names).
using EmphasisSpan = tolq::EmphasisSpan;

// A text with its emphasis markers lifted out.
struct LiftedText {
  std::string text;
  // Outermost first, each followed by the spans nested inside it; empty when
  // the text has no emphasis.
  std::vector<EmphasisSpan> spans;
};

// The plain text of text and its emphasis spans.
LiftedText LiftEmphasis(std::string_view text);

// Whether text holds an emphasis marker ("*" or "_"); without one,
// LiftEmphasis returns text unchanged and no spans.
bool HasEmphasisMarker(std::string_view text);

// One source line as the reader sees it.
struct ReaderLine {
  std::string text;  // the line with emphasis markers lifted
  // For each byte of text, the offset in the source line of the byte it came
  // from (a code point's bytes map to its source start plus 0, 1, ...).
  std::vector<int64_t> offsets;
};

// The reader text of one source line; an ill-formed byte reads as one
// U+FFFD that occupies one byte of the line.
ReaderLine ReaderText(std::string_view line);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_READERTEXT_H_
