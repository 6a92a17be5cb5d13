// Introduced names: capitalised names in action lines that introduce a
// cue-word character under a fuller name ("JOHN SMITH enters" for the cue
// JOHN). Each derived name becomes a registry alias of origin "introduced";
// every candidate that breaks a rule is reported with its reason.
#ifndef TOOLS_PARSER_INTRODUCED_H_
#define TOOLS_PARSER_INTRODUCED_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tools::parser {

// One introduced name of a character.
struct IntroducedName {
  std::string character;  // "character": the cue name (the character table's key)
  std::string name;       // "name": the introduced name, words joined by single spaces
  int64_t line = 0;       // "line": the action line's source line

  bool operator==(const IntroducedName&) const = default;
};

// A candidate that was not registered, and why.
struct DroppedIntroducedName {
  std::string character;  // "character"
  std::string name;       // "name"
  int64_t line = 0;       // "line"
  std::string reason;     // "reason"

  bool operator==(const DroppedIntroducedName&) const = default;
};

// The introduced names of one import, in the order found.
struct IntroducedNames {
  std::vector<IntroducedName> derived;         // "derived"
  std::vector<DroppedIntroducedName> dropped;  // "dropped"
};

}  // namespace tools::parser

#endif  // TOOLS_PARSER_INTRODUCED_H_
