// Introduced names: capitalised names in action lines that introduce a
// cue-word character under a fuller name ("JOHN SMITH enters" for the cue
// JOHN). Each derived name becomes a registry alias of origin "introduced";
// every candidate that breaks a rule is reported with its reason.
#ifndef TOOLS_PARSER_INTRODUCED_H_
#define TOOLS_PARSER_INTRODUCED_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tolq {
struct StoryDataDraft;
}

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

// Normalised name -> the reason it cannot be introduced.
using TakenNames = std::map<std::string, std::string>;
// Cue name -> the normalised names a person rejected for it.
using RejectedNames = std::map<std::string, std::set<std::string>>;

// The capitalised runs of 2 to 4 words of an action text.
std::vector<std::vector<std::string>> CapsRuns(std::string_view text);

// The introduced names of the screenplay: the first capitalised run of each
// cue-word character before it speaks, refused by the first rule it breaks.
IntroducedNames DeriveIntroducedNames(const ParsedScreenplay& screenplay, const TakenNames& taken,
                                      const RejectedNames* rejected);

// The taken names of a first import: locations, then characters.
TakenNames ParsedNameKeys(const ParsedScreenplay& screenplay);

// Registers each derived name (origin "introduced") for its character.
void RegisterIntroducedNames(tolq::CharacterRegistry& registry, const std::vector<IntroducedName>& derived,
                             const std::map<std::string, std::string>& character_ids);

// What a re-derivation found and whether the registry changed.
struct Rederived {
  IntroducedNames names;
  bool changed = false;
};

// Re-derives the introduced names against the registries and the
// characters' rejected aliases (read from draft), replacing the previous
// "introduced" entries and keeping those no longer derived as "observed".
// Fails only with "read character %s: %w".
base::Result<Rederived> RederiveIntroducedNames(tolq::StoryDataDraft* draft, const ParsedScreenplay& screenplay,
                                                const std::map<std::string, std::string>& character_ids,
                                                tolq::CharacterRegistry& characters,
                                                const tolq::LocationRegistry& locations);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_INTRODUCED_H_
