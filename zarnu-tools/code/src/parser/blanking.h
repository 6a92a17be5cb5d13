// Boneyards ("/* ... */") and notes ("[[ ... ]]") blanked out of a Fountain
// text: every byte from the opening through the closing pair becomes a
// space, except line feeds, so every later line keeps its line number. An
// opening without a closing pair blanks the rest of the text. Stateless and
// safe from several threads.
#ifndef TOOLS_PARSER_BLANKING_H_
#define TOOLS_PARSER_BLANKING_H_

#include <string>

namespace tools::parser {

// Blanks every boneyard of text in place.
void StripBoneyard(std::string& text);

// Blanks every note of text in place.
void StripNotes(std::string& text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_BLANKING_H_
