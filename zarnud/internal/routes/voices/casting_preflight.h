// Casting preflight: whether a project's casting can be voiced as it
// stands. For each cast character it checks that the voice profile exists
// and names a known speech provider that is available on this machine now,
// proposes a fallback provider where it is not, and answers with a report
// per character, the project's warnings once each and one verdict. It
// checks configuration only: nothing is synthesised or written, and the
// answer is always 200. Stateless; safe from any thread.
//
//   CastingHandler(lister, runner, {..., CastingPreflightHandler(runner)});
//   POST /api/casting/preflight?projectPath=P
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_PREFLIGHT_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_PREFLIGHT_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/voices/casting.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

struct PreflightWarning {
  std::string code;
  std::string message;
  std::string characterId;  // left out when empty
  std::string provider;     // left out when empty
  bool operator==(const PreflightWarning&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// One cast character's report.
struct PreflightCharacter {
  std::string characterId;
  std::string name;      // from the story graph; "" when it does not list the character
  std::string provider;  // the cast profile's provider; "" when it could not be read
  bool available = false;
  std::optional<std::string> fallback;     // null when none is proposed
  std::vector<PreflightWarning> warnings;  // left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

struct PreflightResponse {
  bool ready = false;  // every character is available or has a fallback
  std::string checkLevel = "configuration";
  std::vector<PreflightCharacter> characters;  // by name, then id
  std::vector<PreflightWarning> warnings;      // the project's, one for each code and provider
  std::vector<std::string> availableProviders;
  static const jsonx::RecordDesc& JsonFields();
};

// Where the check reads from.
struct PreflightSources {
  // Speech provider id to whether it can be used now.
  std::function<std::map<std::string, bool>()> availability;
  // The edge-tts command's path, "" when there is none.
  std::function<std::string()> edgeTTS;
  // Character id to name from the story graph.
  std::function<base::Result<std::map<std::string, std::string>>()> characterNames;
  // Every casting, in character-id order.
  std::function<base::Result<std::vector<CastingDecision>>()> castings;
  // The tool's JSON of one voice profile; called once for each distinct id.
  std::function<base::Result<std::string>(const std::string& profile)> fetchProfile;
  // The provider table's entry for an id or alias (settings::GetProvider).
  std::function<std::optional<settings::Provider>(const std::string& id)> provider;
};

// Runs the check over the sources.
PreflightResponse buildCastingPreflight(const PreflightSources& sources);

// The "preflight" handler of CastingHandler (POST): the tool's graph query
// and voice profiles through runner, the project's castings, the speech
// providers available now and the edge-tts lookup.
server::Handler CastingPreflightHandler(query::Runner* runner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_PREFLIGHT_H_
