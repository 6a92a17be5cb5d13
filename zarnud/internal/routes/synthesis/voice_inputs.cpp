// Voice-clone inputs: two recordings uploaded for a later clone request.
#include "base/encoding.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/synthesis/engine_routes.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"

namespace zarnud::synthd {

namespace {

// What follows this prefix in a DELETE path is the generation id of the upload.
constexpr std::string_view kPrefix = "/api/synth/voice-inputs/";

// Both members hold base64 text as sent; importVoiceInputs decodes them.
struct Upload {
  std::string source;
  std::string consent;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("source_audio_b64", &Upload::source),
        jsonx::Field("consent_audio_b64", &Upload::consent),
    });
    return *d;
  }
};

// The ids and digests the engine gave the two stored recordings. A client needs generation_id to
// delete the upload later.
struct Receipt {
  std::string generation_id, source_artifact_id, consent_artifact_id, source_sha256, consent_sha256, expires_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("generation_id", &Receipt::generation_id),
        jsonx::Field("source_artifact_id", &Receipt::source_artifact_id),
        jsonx::Field("consent_artifact_id", &Receipt::consent_artifact_id),
        jsonx::Field("source_sha256", &Receipt::source_sha256),
        jsonx::Field("consent_sha256", &Receipt::consent_sha256),
        jsonx::Field("expires_at", &Receipt::expires_at),
    });
    return *d;
  }
};

// Each failing step writes its own answer and returns, so a request is answered once. The steps
// run from cheap to costly: body, base64, then the engine's import.
void importVoiceInputs(synth::Engine& engine, server::ResponseWriter& w, server::Request& r) {
  Upload up;
  if (!api::DecodeRequest(
          w, r, &up,
          api::Lenient(kMaxVoiceInputBody, api::InvalidBody("source and recorded consent WAV are required")))) {
    return;
  }
  base::Result<std::string> source = base::Base64Decode(up.source);
  if (!source.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "source audio is invalid");
    return;
  }
  // Both recordings are decoded before the engine sees either, so bad consent text leaves no
  // half-finished upload behind.
  base::Result<std::string> consent = base::Base64Decode(up.consent);
  if (!consent.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "consent audio is invalid");
    return;
  }
  base::Result<synth::VoiceCloneInputs> in = engine.ImportVoiceCloneInputs(r.ctx, *source, *consent);
  if (!in.ok()) {
    server::WriteError(w, 400, "VOICE_INPUT_INVALID", "recordings must be bounded unmodified PCM WAV");
    return;
  }
  Receipt receipt{in->generation_id, in->source_artifact_id, in->consent_artifact_id,
                  in->source_sha256, in->consent_sha256,     base::FormatRFC3339Nano(in->expires_at.time)};
  base::Result<std::string> json = jsonx::Marshal(receipt);
  server::WriteJSON(w, 201, json.ok() ? *json : "null");
}

void deleteVoiceInputs(synth::Engine& engine, server::ResponseWriter& w, server::Request& r) {
  std::string_view id = r.path;
  // The path /api/synth/voice-inputs/abc gives "abc". A path without the prefix gives an empty id,
  // and abc/x keeps its slash; both are refused below.
  id = id.starts_with(kPrefix) ? id.substr(kPrefix.size()) : std::string_view();
  if (id.empty() || id.find('/') != std::string_view::npos) {
    server::WriteError(w, 400, "INVALID_REQUEST", "input generation id is required");
    return;
  }
  base::Result<synth::Generation> g = engine.Get(r.ctx, std::string(id));
  // An upload is recognised by its shape: neither task nor voice, and exactly two artifacts,
  // source and consent. Any other generation answers the same 404 as an unknown id, so this route
  // cannot consume the output of a synthesis run.
  if (!g.ok() || g->task || g->voice || g->artifacts.size() != 2) {
    server::WriteError(w, 404, "NOT_FOUND", "voice input upload not found");
    return;
  }
  // Consuming the generation is the deletion; when the engine refuses, the answer is 409 and not a
  // success.
  if (!engine.Consume(r.ctx, g->id).ok()) {
    server::WriteError(w, 409, "INPUT_DELETE_FAILED", "upload cannot be consumed");
    return;
  }
  server::WriteJSON(w, 200, R"({"deleted":true})");
}

}  // namespace

api::Endpoint VoiceInputsHandler(std::shared_ptr<synth::Engine> engine) {
  // The presence check has to come first, because the handler dereferences engine. Methods lets
  // only POST and DELETE through, so the else branch is always a DELETE.
  return api::After(RequirePresent(engine), api::Methods({"POST", "DELETE"}, "POST or DELETE",
                                                         [engine](server::ResponseWriter& w, server::Request& r) {
                                                           if (r.method == "POST") {
                                                             importVoiceInputs(*engine, w, r);
                                                           } else {
                                                             deleteVoiceInputs(*engine, w, r);
                                                           }
                                                         }));
}

}  // namespace zarnud::synthd
