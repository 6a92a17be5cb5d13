/*
 * Answers the HTTP requests for synthesis generations: listing them, accepting new ones, and
 * serving a single one with its audio, peaks and voice deletion. Requests pass an engine check
 * first and then a method check, so the handler bodies use deps.engine without testing it. The
 * detail routes take the generation id from the path, and artifact and peaks share
 * ServeSynthArtifact, which goes from id to generation to artifact to stored bytes. The endpoints
 * capture SynthRouteDeps by value, so their shared pointers keep the engine and resolver alive as
 * long as the routes exist.
 */
#include "zarnud/internal/routes/synthesis/generations.h"

#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::synthd {

namespace {

constexpr std::string_view kDetailPrefix = "/api/synth/generations/";

// Keeps empty pieces and returns at least one element: "abc/peaks" gives {"abc", "peaks"}, "abc/"
// gives {"abc", ""} and "" gives {""}. Callers rely on this when they read element 0 without a
// size check.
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
  // A generation can carry a voice without having created one, so the task type is checked too;
  // with a voice but another task, nothing is served.
  bool creation = g.task && (std::holds_alternative<synth::VoiceDesign>(*g.task) ||
                             std::holds_alternative<synth::VoiceClone>(*g.task));
  // The first match wins, and the returned pointer points into g.artifacts, so g has to outlive
  // it.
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

// Without an engine, the answer of a generation route.
api::Check engineCheck(const SynthRouteDeps& deps) {
  // A check that returns false has already written the whole answer; returning true lets the
  // request go on and must leave the response untouched.
  return [deps](server::ResponseWriter& w, server::Request& r) {
    if (deps.engine) return true;
    GenerationUnavailable(w, r);
    return false;
  };
}

}  // namespace

void ServeSynthArtifact(synth::Engine& engine, server::ResponseWriter& w, server::Request& r, const std::string& id,
                        const std::string& suffix) {
  base::Result<synth::Generation> g = engine.Get(r.ctx, id);
  if (!g.ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "generation not found");
    return;
  }
  // Points into *g, which stays alive until the function returns.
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
    // Tests the type of the stored blob, because an output can be in another format; the answer
    // then names that format instead of a WAV parse error.
    if (blob->media_type != "audio/wav") {
      server::WriteError(w, 422, "AUDIO_NOT_DECODABLE",
                         "the generation's audio is " + blob->media_type + "; peaks are drawn from audio/wav only");
      return;
    }
    ServePeaks(w, blob->bytes);
    return;
  }
  w.Header().Set("Content-Type", blob->media_type);
  w.WriteHeader(200);
  (void)w.Write(blob->bytes);
}

api::Endpoint GenerationsHandler(SynthRouteDeps deps) {
  return api::After(engineCheck(deps),
                    api::Methods({"GET", "POST"}, "POST or GET", [deps](server::ResponseWriter& w, server::Request& r) {
                      if (r.method == "GET") {
                        base::Result<std::vector<synth::Generation>> list = deps.engine->List(r.ctx);
                        if (!list.ok()) {
                          server::WriteError(w, 500, "SYNTH_STORE", "could not list generations");
                          return;
                        }
                        // The array is built completely before anything is sent, so a generation
                        // that fails to encode still turns into a clean 500 and not a cut-off 200.
                        // An empty list gives "[]".
                        std::string out = "[";
                        for (size_t i = 0; i < list->size(); ++i) {
                          base::Result<std::string> view = PresentGeneration((*list)[i]);
                          if (!view.ok()) {
                            server::WriteError(w, 500, "SYNTH_ENCODE", "could not encode a generation");
                            return;
                          }
                          if (i > 0) out += ',';
                          out += *view;
                        }
                        out += ']';
                        WriteSynthJSON(w, 200, out);
                        return;
                      }
                      // Reached for POST, the one other method let through above. The resolver is
                      // dereferenced here, so deps must hold one.
                      AcceptSynthGeneration(*deps.engine, *deps.resolver, w, r);
                    }));
}

api::Endpoint GenerationDetailHandler(SynthRouteDeps deps) {
  // Gives the path pieces after the prefix: "/api/synth/generations/abc/peaks" becomes {"abc",
  // "peaks"}. Element 0 is the id.
  auto idOf = [](const server::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(kDetailPrefix)) rest.remove_prefix(kDetailPrefix.size());
    return split(rest, '/');
  };
  server::Handler artifact = [deps, idOf](server::ResponseWriter& w, server::Request& r) {
    std::vector<std::string> parts = idOf(r);
    // parts[1] exists because this handler is bound to the two rows that have a second segment;
    // its text, "artifact" or "peaks", selects the answer.
    ServeSynthArtifact(*deps.engine, w, r, parts[0], parts[1]);
  };
  api::SubRoutes table;
  table.prefix = std::string(kDetailPrefix);
  table.rows = {
      {"", api::AnyMethod([](server::ResponseWriter& w, server::Request&) {
         server::WriteError(w, 404, "NOT_FOUND", "missing generation id");
       })},
      {"{id}/artifact", api::Methods({"GET"}, "GET only", artifact)},
      {"{id}/peaks", api::Methods({"GET"}, "GET only", artifact)},
      {"{id}/delete-voice", api::Methods({"POST"}, "POST only",
                                         [deps, idOf](server::ResponseWriter& w, server::Request& r) {
                                           // The cast gives null when the resolver is of another
                                           // type. The id refers into a temporary vector, which
                                           // lives until this call has returned.
                                           ServeDeleteVoice(
                                               *deps.engine, dynamic_cast<CandidateRegistry*>(deps.resolver.get()),
                                               deps.hosted ? *deps.hosted : DefaultHosted(), w, r, idOf(r)[0]);
                                         })},
  };
  table.otherwise = api::Methods({"GET"}, "GET only", [deps, idOf](server::ResponseWriter& w, server::Request& r) {
    base::Result<synth::Generation> g = deps.engine->Get(r.ctx, idOf(r)[0]);
    if (!g.ok()) {
      server::WriteError(w, 404, "NOT_FOUND", "generation not found");
      return;
    }
    WriteGeneration(w, *g);
  });
  // Runs for the whole table, since its rows dereference deps.engine unchecked. It answers through
  // SynthUnavailable, whereas the list route uses GenerationUnavailable, which also takes the
  // request.
  return api::Below(std::move(table), [deps](server::ResponseWriter& w, server::Request&) {
    if (deps.engine) return true;
    SynthUnavailable(w);
    return false;
  });
}

}  // namespace zarnud::synthd
