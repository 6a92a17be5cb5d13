// The synthesis routes under "/api/synth/": the generation list and
// creation, a generation's detail, its artifact and its waveform peaks.
// Handlers keep the dependencies they were built with; without an engine
// they answer 503 "SYNTH_UNAVAILABLE". Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYNTHESIS_GENERATIONS_H_
#define ZARNUD_INTERNAL_ROUTES_SYNTHESIS_GENERATIONS_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "synth/engine.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// What the synthesis routes are built with.
struct SynthRouteDeps {
  std::shared_ptr<synth::Engine> engine;  // null: no synthesis
  std::shared_ptr<VoiceResolver> resolver;
  std::shared_ptr<SceneStory> story;  // null: the package's own
  // The wiring that manages hosted voices; null: DefaultHosted().
  std::shared_ptr<const synth::Hosted> hosted;
  std::shared_ptr<SceneReadRuntime> scene_reads;  // null: no scene reads
};

// "/api/synth/generations": GET lists, POST accepts.
api::Endpoint GenerationsHandler(SynthRouteDeps deps);
// "/api/synth/generations/": <id>, <id>/artifact, <id>/peaks and
// <id>/delete-voice (the resolver must then be a CandidateRegistry).
api::Endpoint GenerationDetailHandler(SynthRouteDeps deps);
// The artifact of a generation ("artifact") or its peaks ("peaks").
void ServeSynthArtifact(synth::Engine& engine, server::ResponseWriter& w, server::Request& r, const std::string& id,
                        const std::string& suffix);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_ROUTES_SYNTHESIS_GENERATIONS_H_
