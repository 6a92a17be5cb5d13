/*
 * Serves the synthesis generations and binds the routes under "/api/synth/" to the server's mux.
 * RegisterSynthRoutes completes the dependencies, builds one handler per pattern and registers
 * them in table order, stopping at the first refusal. The generation handlers test for the engine
 * and the method themselves, then call the engine and write JSON or the raw artifact bytes.
 * Requests for artifacts and peaks meet in ServeSynthArtifact, which passes WAV bytes on to
 * ServePeaks. Handlers hold copies of the dependencies, so the shared pointers inside live as long
 * as the mux keeps the handlers.
 */
#include "zarnud/cmd/zarnud/synth/surface.h"

#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/voice_take.h"
#include "zarnud/cmd/zarnud/synth/accept.h"
#include "zarnud/cmd/zarnud/synth/answers.h"
#include "zarnud/cmd/zarnud/synth/candidates.h"
#include "zarnud/cmd/zarnud/synth/engine_routes.h"
#include "zarnud/cmd/zarnud/synth/scene_routes.h"
#include "zarnud/cmd/zarnud/synth/services.h"
#include "zarnud/cmd/zarnud/synth/tableread.h"
#include "zarnud/cmd/zarnud/synth/takes.h"
#include "zarnud/cmd/zarnud/synth/wav.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::synthd {

namespace {

constexpr std::string_view kDetailPrefix = "/api/synth/generations/";

// Cuts at every separator and never returns an empty vector, so the detail handler may read the
// first piece at once. A trailing slash adds an empty last piece: "abc/peaks/" gives three.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The artifact a generation serves: its output, or, for a created voice
// (a succeeded design or clone), its WAV preview.
const synth::Artifact* servedArtifact(const synth::Generation& g) {
  // Tells a generation that created its voice from one that merely has a voice; the latter matches
  // neither branch below and serves nothing.
  bool creation = g.task && (std::holds_alternative<synth::VoiceDesign>(*g.task) ||
                             std::holds_alternative<synth::VoiceClone>(*g.task));
  // Returns the address of an element of g.artifacts, valid while g exists and its list is
  // unchanged.
  for (const synth::Artifact& a : g.artifacts) {
    if (!g.voice) {
      if (a.role == synth::kRoleOutput) return &a;
    } else if (a.role == synth::kRolePreview && a.media_type == "audio/wav" && g.state == synth::kSucceeded &&
               creation) {
      return &a;
    }
  }
  return nullptr;
}

}  // namespace

base::Result<std::string> RunnerResolver::VoiceGet(const base::Context& ctx, const std::string& id) {
  // runner_ is a plain pointer that this class neither tests nor deletes, so the runner must be
  // non-null and outlive the resolver.
  return runner_->VoiceGet(ctx, id);
}

void ServePeaks(server::ResponseWriter& w, const std::string& wav) {
  // Decoding comes before any output, so a clip that cannot be read still gets its own status,
  // with the reader's reason appended.
  base::Result<Clip> clip = ReadWAV(wav);
  if (!clip.ok()) {
    server::WriteError(w, 422, "AUDIO_NOT_DECODABLE",
                       "the recording is not audio zarnud can draw: " + clip.error().message());
    return;
  }
  // The peaks are computed from the decoded samples on every request; nothing is cached here.
  base::Result<std::string> json = jsonx::Marshal(WaveformPeaks(clip->sample_rate, clip->samples));
  WriteSynthJSON(w, 200, json.ok() ? *json : "null");
}

void ServeSynthArtifact(synth::Engine& engine, server::ResponseWriter& w, server::Request& r, const std::string& id,
                        const std::string& suffix) {
  // Checked before the lookup, so a wrong method gets 405 whether or not the id exists.
  if (r.method != "GET") {
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "GET only");
    return;
  }
  // From here on each failed lookup ends in 404, and the message tells whether the generation or
  // its artifact was the step that failed.
  base::Result<synth::Generation> g = engine.Get(r.ctx, id);
  if (!g.ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "generation not found");
    return;
  }
  const synth::Artifact* a = servedArtifact(*g);
  if (a == nullptr) {
    server::WriteError(w, 404, "NOT_FOUND", "artifact not found");
    return;
  }
  base::Result<synth::Blob> blob = engine.Artifact(r.ctx, a->id);
  if (!blob.ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "artifact not found");
    return;
  }
  if (suffix == "peaks") {
    // Other formats are refused by name before ServePeaks tries to parse them as WAV.
    if (blob->media_type != "audio/wav") {
      server::WriteError(w, 422, "AUDIO_NOT_DECODABLE",
                         "the generation's audio is " + blob->media_type + "; peaks are drawn from audio/wav only");
      return;
    }
    ServePeaks(w, blob->bytes);
    return;
  }
  // The type is the blob's own and is set before the status and the bytes go out.
  w.Header().Set("Content-Type", blob->media_type);
  w.WriteHeader(200);
  (void)w.Write(blob->bytes);
}

server::Handler GenerationsHandler(SynthRouteDeps deps) {
  return [deps](server::ResponseWriter& w, server::Request& r) {
    // Comes before the method test, so without an engine every method gets the unavailable answer,
    // and the code below can dereference deps.engine.
    if (!deps.engine) {
      GenerationUnavailable(w, r);
      return;
    }
    if (r.method == "GET") {
      base::Result<std::vector<synth::Generation>> list = deps.engine->List(r.ctx);
      if (!list.ok()) {
        server::WriteError(w, 500, "SYNTH_STORE", "could not list generations");
        return;
      }
      // Collected in memory first, because the status can no longer change once the body has
      // started; one failed encoding discards the list and answers 500.
      std::string out = "[";
      for (size_t i = 0; i < list->size(); ++i) {
        base::Result<std::string> view = PresentGeneration((*list)[i]);
        if (!view.ok()) {
          server::WriteError(w, 500, "SYNTH_ENCODE", "could not encode a generation");
          return;
        }
        // The comma goes in front of every element but the first, so views a and b give "[a,b]".
        if (i > 0) out += ',';
        out += *view;
      }
      out += ']';
      WriteSynthJSON(w, 200, out);
      return;
    }
    if (r.method == "POST") {
      AcceptSynthGeneration(*deps.engine, *deps.resolver, w, r);
      return;
    }
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "POST or GET");
  };
}

server::Handler GenerationDetailHandler(SynthRouteDeps deps) {
  return [deps](server::ResponseWriter& w, server::Request& r) {
    if (!deps.engine) {
      SynthUnavailable(w);
      return;
    }
    std::string_view rest = r.path;
    // "/api/synth/generations/abc/peaks" leaves "abc/peaks", which splits into "abc" and "peaks";
    // the bare prefix leaves an empty id and gets the 404 below.
    if (rest.starts_with(kDetailPrefix)) rest.remove_prefix(kDetailPrefix.size());
    std::vector<std::string> parts = split(rest, '/');
    // A reference into parts, which must not be changed while id is in use.
    const std::string& id = parts[0];
    if (id.empty()) {
      server::WriteError(w, 404, "NOT_FOUND", "missing generation id");
      return;
    }
    // Exactly two pieces are required. A path such as "abc/peaks/1" does not match and falls
    // through to the detail answer for "abc".
    if (parts.size() == 2 && (parts[1] == "artifact" || parts[1] == "peaks")) {
      ServeSynthArtifact(*deps.engine, w, r, id, parts[1]);
      return;
    }
    // Stands ahead of the GET test below, which would otherwise turn away a POST. The cast yields
    // null if the resolver is not a CandidateRegistry.
    if (parts.size() == 2 && parts[1] == "delete-voice") {
      ServeDeleteVoice(*deps.engine, dynamic_cast<CandidateRegistry*>(deps.resolver.get()),
                       deps.hosted ? *deps.hosted : DefaultHosted(), w, r, id);
      return;
    }
    if (r.method != "GET") {
      server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "GET only");
      return;
    }
    base::Result<synth::Generation> g = deps.engine->Get(r.ctx, id);
    if (!g.ok()) {
      server::WriteError(w, 404, "NOT_FOUND", "generation not found");
      return;
    }
    WriteGeneration(w, *g);
  };
}

base::Error RegisterSynthRoutes(server::Mux& mux, const SynthRouteDeps& given) {
  // Copied so that the default story can be filled in without touching the caller's struct. The
  // handlers built below then share one story object.
  SynthRouteDeps deps = given;
  if (!deps.story) deps.story = std::make_shared<PackageStory>();
  // Adapts tolq::DeleteVoiceTakes to the TakeRemover signature that RemoveTakesHandler expects;
  // the event id is what that route calls "eventId".
  TakeRemover voice_takes = [](const base::Context& ctx, const std::string& project, const std::string& event,
                               const std::vector<std::string>& ids, const tolq::LedgerChange& change) {
    return tolq::DeleteVoiceTakes(ctx, project, event, ids, change);
  };
  // Built once and bound to two patterns, with and without the trailing slash.
  server::Handler voice_inputs = VoiceInputsHandler(deps.engine);
  // Each commission brings its own path, from which two rows follow: the path itself for its
  // handler, and the path plus "/" for its audio.
  GeminiCommission design = DesignCommission();
  GeminiCommission stock = StockCommission();
  // Patterns ending in "/" take the paths below them, and their handlers read the id from the
  // rest. All rows are bound even when the engine is null, so that clients get an explained
  // refusal and not an unknown route.
  const std::pair<std::string, server::Handler> rows[] = {
      {"/api/synth/generations", GenerationsHandler(deps)},
      {"/api/synth/generations/", GenerationDetailHandler(deps)},
      {"/api/synth/table-reads", TableReadsHandler(deps.engine, deps.story, deps.resolver)},
      {"/api/synth/takes", TakesHandler(deps.engine, deps.story, deps.resolver)},
      {"/api/synth/takes/remove", RemoveTakesHandler("eventId", voice_takes)},
      {"/api/synth/takes/", TakeDetailHandler()},
      {"/api/synth/scene-read-plans", ScenePlansHandler(deps.scene_reads)},
      {"/api/synth/scene-read-plans/", ScenePlanDetailHandler(deps.scene_reads)},
      {"/api/synth/scene-takes", SceneTakesHandler(deps.scene_reads)},
      {"/api/synth/scene-takes/remove", RemoveTakesHandler("sceneId", SceneTakeRemover(deps.scene_reads))},
      {"/api/synth/scene-takes/", SceneTakeDetailHandler(deps.scene_reads)},
      {"/api/synth/loras", LoRAsHandler(deps.engine)},
      {"/api/synth/loras/", LoRAHandler(deps.engine)},
      {"/api/synth/voice-inputs", voice_inputs},
      {"/api/synth/voice-inputs/", voice_inputs},
      {"/api/synth/capabilities", CapabilitiesHandler(SynthServices)},
      {design.path, design.Handler(deps.engine)},
      {design.path + "/", design.AudioHandler(deps.engine)},
      {stock.path, stock.Handler(deps.engine)},
      {stock.path + "/", stock.AudioHandler(deps.engine)},
  };
  for (const auto& [pattern, handler] : rows) {
    // The first error ends the registration and is returned; patterns bound before it stay bound.
    if (base::Error err = mux.Handle(pattern, handler)) return err;
  }
  return {};
}

}  // namespace zarnud::synthd
