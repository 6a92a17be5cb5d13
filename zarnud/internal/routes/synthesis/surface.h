// The synthesis routes under "/api/synth/": the generation list and
// creation, a generation's detail, its artifact and its waveform peaks.
// Handlers keep the dependencies they were built with; without an engine
// they answer 503 "SYNTH_UNAVAILABLE". Safe from any thread.
#ifndef ZARNUD_CMD_ZARNUD_SYNTH_SURFACE_H_
#define ZARNUD_CMD_ZARNUD_SYNTH_SURFACE_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "synth/engine.h"
#include "zarnud/cmd/zarnud/synth/cast.h"
#include "zarnud/cmd/zarnud/synth/scene_runtime.h"
#include "zarnud/cmd/zarnud/synth/voices.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/server/mux.h"

namespace zarnud::synthd {

// The voice resolver over the query runner ("voice get").
class RunnerResolver : public VoiceResolver {
 public:
  explicit RunnerResolver(query::Runner* runner) : runner_(runner) {}
  base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& id) override;

 private:
  query::Runner* runner_;
};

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
server::Handler GenerationsHandler(SynthRouteDeps deps);
// "/api/synth/generations/": <id>, <id>/artifact, <id>/peaks and
// <id>/delete-voice (the resolver must then be a CandidateRegistry).
server::Handler GenerationDetailHandler(SynthRouteDeps deps);
// The artifact of a generation ("artifact") or its peaks ("peaks").
void ServeSynthArtifact(synth::Engine& engine, server::ResponseWriter& w, server::Request& r, const std::string& id,
                        const std::string& suffix);
// 200 with the waveform peaks of a WAV clip; 422 "AUDIO_NOT_DECODABLE"
// when it is not one zarnud reads.
void ServePeaks(server::ResponseWriter& w, const std::string& wav);

// Binds the synthesis patterns that this build serves, in order.
base::Error RegisterSynthRoutes(server::Mux& mux, const SynthRouteDeps& deps);

}  // namespace zarnud::synthd

#endif  // ZARNUD_CMD_ZARNUD_SYNTH_SURFACE_H_
