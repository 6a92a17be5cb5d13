// Paragraph wrapping of screenplay lines: whether a line continues the line
// before it, used to group screenplay lines into paragraphs. Stateless and
// safe from several threads.
//
//   WrapsOnto("He walks", "to the door");   // true
//   WrapsOnto("He walks", "(quietly)");     // false
#ifndef TOOLS_PARSER_WRAPPING_H_
#define TOOLS_PARSER_WRAPPING_H_

#include <string_view>

namespace tools::parser {

// True when next continues the paragraph of line: false when line is a
// valid character cue or either line is a parenthetical line.
bool WrapsOnto(std::string_view line, std::string_view next);

// Whether text, trimmed, is not empty, begins with "(" and ends with ")".
bool IsParentheticalLine(std::string_view text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_WRAPPING_H_
