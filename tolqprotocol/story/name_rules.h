// The name rules of the entity registries: for each kind of registry the word
// its messages use, the normaliser that turns a name into its key and the
// origins a name of that kind may have. Registry validation checks each entry
// against its kind's rules (validateNameEntry); operations that are about to
// register a name check it first (registrableKey). The rules are constants;
// everything here is pure and safe from several threads.
//
//   base::Result<std::string> key =
//       tolq::registrableKey(tolq::characterNameRules(), "JOHN (V.O.)", tolq::kOriginParsed);  // "john"
#ifndef TOLQPROTOCOL_STORY_NAME_RULES_H_
#define TOLQPROTOCOL_STORY_NAME_RULES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tolq {

// Where a registered name came from; the text is written as is.
using NameOrigin = std::string;

// The origins the registries use.
inline constexpr std::string_view kOriginParsed = "parsed";          // read from the screenplay's cues or headings
inline constexpr std::string_view kOriginObserved = "observed";      // found by extraction
inline constexpr std::string_view kOriginAuthored = "authored";      // entered by the writer
inline constexpr std::string_view kOriginIntroduced = "introduced";  // added when an identity was introduced

// The rules of one registry kind.
struct nameRules {
  std::string_view kind;                            // the kind word of messages: "character"
  std::string (*normalize)(std::string_view name);  // name -> registry key
  std::vector<std::string_view> origins;            // the allowed origins, in message order

  // The allowed origins for messages: each double-quoted, joined with " or ".
  std::string originSet() const;
};

// "character", NormalizeName; "parsed", "observed", "authored", "introduced".
const nameRules& characterNameRules();
// "location", NormalizeName; "parsed", "observed", "authored".
const nameRules& locationNameRules();

// The check of one registry entry, in this order, each failure wrapping
// ErrNotConform(): an empty authored form ("%s registry %q has no authored
// form"); a key that is not the normalisation of the authored form ("... it
// could never be looked up"); an origin the rules do not allow.
base::Error validateNameEntry(const nameRules& rules, std::string_view key, std::string_view authored,
                              std::string_view origin);

// The key under which name would be registered with origin, or the refusal
// (wrapping ErrNotConform()): an origin the rules do not allow, then a name
// that normalises to nothing.
base::Result<std::string> registrableKey(const nameRules& rules, std::string_view name, std::string_view origin);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_NAME_RULES_H_
