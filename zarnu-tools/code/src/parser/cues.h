// Character cue rules: whether a line may be a character cue (and why not),
// the normalised name a cue gives, and the two string helpers the cue rules
// and the title page lean on. Stateless and safe from several threads.
//
//   IsValidCharacterCue("JOHN (V.O.)").valid;       // true
//   IsValidCharacterCue("MR. SMITH.").reason;       // "ends with sentence punctuation"
//   NormalizeCharacterName("Bob (O.S.) ^");         // "BOB"
#ifndef TOOLS_PARSER_CUES_H_
#define TOOLS_PARSER_CUES_H_

#include <string>
#include <string_view>

namespace tools::parser {

// The verdict on a candidate cue: valid, or the reason it is not.
struct CueVerdict {
  bool valid = false;
  // Empty when valid; else one of "empty", "forced scene heading marker",
  // "exceeds 100 characters", "contains ':' (chyron tell)", "non-cue stoplist
  // phrase", "contains ' - ' (slug tell)", "contains scene-heading marker
  // (INT./EXT.)", "starts with INTERIOR/EXTERIOR", "too many words for cue",
  // "character outside whitelist", "no uppercase letter", "ends with sentence
  // punctuation".
  std::string_view reason;
};

// Whether text may be a character cue; the checks run in a fixed order and
// the first that fails gives the reason.
CueVerdict IsValidCharacterCue(std::string_view text);

// IsValidCharacterCue(text).valid.
bool IsCharacterName(std::string_view text);

// text with every parenthetical group (and the blanks around it) removed,
// then trimmed.
std::string RemoveParenthetical(std::string_view text);

// text with every run of "*" and "_" removed, then trimmed.
std::string StripFountainEmphasis(std::string_view text);

// The name a cue body gives: parentheticals removed, trailing "^" removed,
// trimmed, upper-cased.
std::string NormalizeCharacterName(std::string_view body);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_CUES_H_
