// Auto-cast: every character of a project without a casting gets a voice
// profile in one request, without a model. The voices that an available
// speech provider can render are ranked by quality, the characters by how
// much they speak, and voices are dealt so that the most talkative
// characters get the best unused voices, genders agree where both are
// known, and characters who share scenes do not share a voice. Each
// assignment is saved at once as its own story change, so a partial run
// keeps what it assigned. Problems are warnings inside the answer, which
// is always 200. Stateless; safe from any thread.
//
//   CastingHandler(lister, runner, {AutoCastHandler(runner), ...});
//   POST /api/casting/auto?projectPath=P
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_AUTO_CAST_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_AUTO_CAST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/voices/casting.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// A voice that may be dealt.
struct autoVoice {
  std::string id, name, provider, gender, quality;
};

// A character of the story graph to cast.
struct autoChar {
  std::string id, name, gender;
  int64_t dialogueLines = 0;
  std::string importance;
  bool isMain = false;
};

// The answer of one run.
struct AutoCastResponse {
  std::vector<CastingDecision> assigned;  // in casting order
  int64_t skippedCount = 0;               // already cast or manually overridden
  std::vector<std::string> availableProviders;
  std::vector<std::string> warnings;  // left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

// Where a run reads from; each source is called at most once, but
// coOccurring once for each character cast.
struct AutoCastSources {
  // Speech provider id to whether it can be used now.
  std::function<std::map<std::string, bool>()> availability;
  std::function<base::Result<std::vector<autoVoice>>()> voices;
  std::function<base::Result<std::vector<autoChar>>()> characters;
  // The ids of the characters sharing a scene with the one given; none
  // when they cannot be had.
  std::function<std::vector<std::string>(const std::string& character)> coOccurring;
  std::function<base::Result<std::vector<CastingDecision>>()> castings;
};

// Stores one assignment as the character's casting.
using CastingSaver = std::function<base::Error(const CastingDecision& decision)>;

// Runs auto-cast over the sources. When the voices, the characters or the
// existing castings cannot be read, nothing is assigned and one warning
// says which; a save that fails adds "failed to persist casting for
// <name>" and the run goes on.
AutoCastResponse buildAutoCast(const AutoCastSources& sources, const CastingSaver& save);

// The ids whose value is true, in byte order.
std::vector<std::string> sortedAvailableProviders(const std::map<std::string, bool>& availability);

// "male", "female", "neutral" or "" for a gender text.
std::string normalizeGender(std::string_view text);
// 3 for premium-sounding quality texts, 1 for basic ones, else 2.
int qualityRank(std::string_view quality);

// The tool's "voice list" output: a JSON list of voices, or an object's
// "voices" list when it is not empty, else its "profiles" list; none for
// anything else.
std::vector<autoVoice> parseAutoVoices(std::string_view out);
// The graph's character entities ({"entities":[{"id","data":{...}}]}),
// those with an empty id dropped; none when the output does not parse.
std::vector<autoChar> parseAutoChars(std::string_view out);
// The non-empty ids of the graph's "co_occurrences" of one character.
std::vector<std::string> parseCoOccurrenceIDs(std::string_view out);

// The "auto" handler of CastingHandler (POST): the tool's voice list and
// graph queries through runner, the project's castings, and the speech
// providers available now.
server::Handler AutoCastHandler(query::Runner* runner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_AUTO_CAST_H_
