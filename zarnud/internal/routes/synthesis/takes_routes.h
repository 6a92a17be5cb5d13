// The voice take routes under "/api/synth/takes": the list of an event's
// takes and a take request (the engine needed), a take's deletion, choice,
// audio and peaks, and the removal of several takes in one change. Each
// route judges its project path (api::JudgeProjectPath) before anything
// opens it: a NUL byte is the route's invalid input, and a folder that is
// no story package holds no take and no event; each refusal logs its cause
// once. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TAKES_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TAKES_ROUTES_H_

#include <memory>
#include <string>

#include "synth/engine.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// "/api/synth/takes": GET lists, POST asks for a take (engine needed).
api::Endpoint TakesHandler(std::shared_ptr<synth::Engine> engine, std::shared_ptr<SceneStory> story,
                           std::shared_ptr<VoiceResolver> resolver);
// "/api/synth/takes/": DELETE <id>, PUT <id>/chosen, GET <id>/audio, GET <id>/peaks.
api::Endpoint TakeDetailHandler();

// POST {"takeIds"} with the project and the key ("eventId" or "sceneId").
// A remover's ErrInvalidTakeRequest is answered as the request's own
// invalid input.
api::Endpoint RemoveTakesHandler(const std::string& key, TakeRemover remover);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TAKES_ROUTES_H_
