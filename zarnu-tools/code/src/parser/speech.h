// A line of speech cut into spoken pieces and the parenthetical directions
// written inside it ("wrylies"): "I told you (beat) never." gives the speech
// "I told you", the wryly "(beat)" and the speech "never.". Stateless and
// safe from several threads.
#ifndef TOOLS_PARSER_SPEECH_H_
#define TOOLS_PARSER_SPEECH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools::parser {

// One piece of a speech line.
struct SpeechSegment {
  std::string text;
  bool wryly = false;  // a parenthetical direction, parentheses included

  friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

// The segments of line in order. A parenthetical group holding fewer than
// two letters ("(1)") stays inside the speech; a piece with no letter and no
// digit (a lone "." or "?") joins the speech before it.
std::vector<SpeechSegment> SplitSpeechLine(std::string_view line);

// The number of Unicode letters in text.
size_t LetterCount(std::string_view text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SPEECH_H_
