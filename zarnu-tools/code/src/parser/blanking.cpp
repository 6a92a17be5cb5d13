#include "zarnu-tools/code/src/parser/blanking.h"

#include "tolqprotocol/claims/blanking.h"

namespace tools::parser {

// The library's rule, so that the scene source proof sees headings as the
// parser does.
void StripBoneyard(std::string& text) { tolq::BlankBoneyards(text); }

void StripNotes(std::string& text) { tolq::BlankNotes(text); }

}  // namespace tools::parser
