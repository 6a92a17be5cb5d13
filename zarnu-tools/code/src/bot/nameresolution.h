// Name resolution ties the character names an analysis mentions to the
// package's cast by their written forms: a name resolves to the one member
// whose name, script name, short name or alias has the same key, is
// ambiguous between several and unresolved otherwise. Stateless; the
// resolvers change only the record they are given.
//
//   NameResolution r = ResolveCharacterName(cast, "  mary   jane ");
//   r.status;   // "resolved"
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_NAMERESOLUTION_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_NAMERESOLUTION_H_

#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::bot {

// The resolution outcomes.
inline constexpr std::string_view kResolved = "resolved";
inline constexpr std::string_view kAmbiguous = "ambiguous";
inline constexpr std::string_view kUnresolved = "unresolved";

// The outcome of resolving one name.
struct NameResolution {
  std::string character_id;             // set only when resolved
  std::string status;                   // "resolved", "ambiguous" or "unresolved"
  std::vector<std::string> candidates;  // only when ambiguous, ascending
};

// The name key: white-space runs made one space, ends trimmed, Unicode
// lower case; punctuation stays ("Dr.  Smith " and "dr. smith" agree,
// "Dr Smith" does not). The stage-one code keys names the same way.
std::string NormalizeName(std::string_view name);

// Resolves name against the cast's names, script names, short names and
// aliases, each member counted once, candidates in ascending byte order.
NameResolution ResolveCharacterName(const std::vector<tolqpkg::CastMember>& cast, std::string_view name);

// Resolves every relationship of the analysis again, overwriting its id,
// resolution and candidates; a null analysis is ignored.
void ResolveCharacterAnalysis(const std::vector<tolqpkg::CastMember>& cast, CharacterAnalysis* analysis);

// Sets "id" of every entity of the analysis's "entity_extraction_response"
// to the resolved character id, or null; an answer that does not decode,
// has no "entities" or an empty list is left as it is, and so is a null
// analysis.
void ResolveSceneAnalysis(const std::vector<tolqpkg::CastMember>& cast, SceneAnalysis* analysis);

// The same on the answer text alone: the new text, or text unchanged.
std::string ResolveEntityExtractionText(const std::vector<tolqpkg::CastMember>& cast, const std::string& text);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_NAMERESOLUTION_H_
