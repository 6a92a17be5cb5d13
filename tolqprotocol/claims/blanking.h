// Boneyards ("/* ... */") and notes ("[[ ... ]]") blanked out of a Fountain
// text: every byte from the opening through the closing pair becomes a
// space, except line feeds, so every later line keeps its line number. An
// opening without a closing pair blanks the rest of the text. The screenplay
// parser blanks by this rule before it reads lines, and the scene source
// proof uses it to see a heading line as the parser saw it. Stateless and
// safe from several threads.
#ifndef TOLQPROTOCOL_CLAIMS_BLANKING_H_
#define TOLQPROTOCOL_CLAIMS_BLANKING_H_

#include <string>

namespace tolq {

// Blanks every boneyard of text in place.
void BlankBoneyards(std::string& text);

// Blanks every note of text in place.
void BlankNotes(std::string& text);

// Boneyards, then notes: the text as the parser reads it.
std::string BlankedFountain(std::string text);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_BLANKING_H_
