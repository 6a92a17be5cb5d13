// The casting endpoints: which voice profile reads each character of a
// project. A casting is the character's casting document of the story
// package; each write is one story change stamped for the person at the
// machine. The list shows each cast voice's live state through the
// cast-voice lister; a designed voice must be locked to a kept take before
// it can be cast. Stateless; safe from any thread.
//
//   mux.Handle("/api/casting", CastingHandler(lister, runner));
//   PUT /api/casting/char_1?projectPath=P {"voiceProfileId":"vp_1"}
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/voices/cast_voices.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One character's casting as the API reads and writes it. characterName is
// never stored.
struct CastingDecision {
  std::string characterId;
  std::string characterName;  // left out when empty
  std::string voiceProfileId;
  std::string voiceProfileName;  // left out when empty
  double confidence = 0;
  std::string justification;                   // left out when empty
  std::vector<std::string> matchedAttributes;  // left out when empty
  bool manualOverride = false;
  bool operator==(const CastingDecision&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Every casting of the project at root, by character id (character names
// empty), or the story-data layer's error.
base::Result<std::vector<CastingDecision>> loadCastingDecisions(const base::Context& ctx, const std::string& root);

// Stores decision as the casting of decision.characterId (its name
// dropped) in one new story change for the person: "write casting %s: %w".
base::Error saveCastingDecision(const base::Context& ctx, const std::string& root, const CastingDecision& decision);

// Handlers of the two words that other casting operations add ("auto" and
// "preflight", each on POST); unset ones are answered as character ids.
struct CastingExtras {
  server::Handler autoCast;
  server::Handler preflight;
};

// "/api/casting" and "/api/casting/": the list (GET), "stats" (any
// method), "export" (POST), and PUT or DELETE of "<character id>[/...]".
// Every request needs the query's projectPath (or project_path).
Endpoint CastingHandler(CastVoices lister, query::Runner* runner, CastingExtras extras = {});

// "/api/casting/repair" (POST): rewrites each casting whose voice profile
// id resolves to another profile's id, and lists what it repaired and what
// it could not.
Endpoint CastingRepairHandler(query::Runner* runner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_CASTING_H_
