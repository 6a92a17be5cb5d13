/*
 * Joins two lines into one paragraph unless the first is a character cue or either is
 * parenthetical.
 */
#include "zarnu-tools/code/src/parser/wrapping.h"

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/cues.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

bool IsParentheticalLine(std::string_view text) {
  std::string_view t = base::TrimWhiteSpace(text);
  // A lone "(" fails, since its last character is not ")".
  return !t.empty() && t.front() == '(' && t.back() == ')';
}

bool WrapsOnto(std::string_view line, std::string_view next) {
  return !(IsCharacterName(line) || IsParentheticalLine(line) || IsParentheticalLine(next));
}

}  // namespace tools::parser
