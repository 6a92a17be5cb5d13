#include "zarnud/internal/routes/synthesis/generations.h"

#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::synthd {

namespace {

constexpr std::string_view kDetailPrefix = "/api/synth/generations/";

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
  bool creation = g.task && (std::holds_alternative<synth::VoiceDesign>(*g.task) ||
                             std::holds_alternative<synth::VoiceClone>(*g.task));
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

void ServeSynthArtifact(synth::Engine& engine, server::ResponseWriter& w, server::Request& r, const std::string& id,
                        const std::string& suffix) {
  if (r.method != "GET") {
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "GET only");
    return;
  }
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

server::Handler GenerationsHandler(SynthRouteDeps deps) {
  return [deps](server::ResponseWriter& w, server::Request& r) {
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
    if (rest.starts_with(kDetailPrefix)) rest.remove_prefix(kDetailPrefix.size());
    std::vector<std::string> parts = split(rest, '/');
    const std::string& id = parts[0];
    if (id.empty()) {
      server::WriteError(w, 404, "NOT_FOUND", "missing generation id");
      return;
    }
    if (parts.size() == 2 && (parts[1] == "artifact" || parts[1] == "peaks")) {
      ServeSynthArtifact(*deps.engine, w, r, id, parts[1]);
      return;
    }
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

}  // namespace zarnud::synthd
