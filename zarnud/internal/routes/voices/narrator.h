// The narrator endpoint: the voice profile that reads what no character
// speaks, kept in the project's info document. The id is stored trimmed
// and unresolved; a designed voice must be locked to a kept take first.
// Stateless; safe from any thread.
//
//   GET /api/narrator?projectPath=P -> {"narratorVoiceProfileId":null}
//   PUT /api/narrator?projectPath=P {"voiceProfileId":" vp_1 "}
//     -> {"success":true,"narratorVoiceProfileId":"vp_1"}
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_NARRATOR_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_NARRATOR_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/voices/cast_voices.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// "/api/narrator": GET reads, PUT sets (a blank id clears); 405 "use GET
// or PUT" otherwise. lister serves the voice-lock check.
Endpoint NarratorHandler(CastVoices lister);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_NARRATOR_H_
