/*
 * Answers a table read request by taking it through decoding, a check of the project path, casting
 * of the scene and submission to the engine. Each stage writes its own error and returns, so
 * nothing is submitted until the whole scene has been assembled. The reply joins the generation
 * with the lines that were cast and the elements that were skipped, so the caller can match the
 * audio to the scene.
 */
#include "zarnud/internal/routes/synthesis/table_reads.h"

#include <string>

#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/tableread.h"
#include "zarnud/internal/synthd/takes.h"

namespace zarnud::synthd {

namespace {

struct TableReadRequest {
  std::string project;
  std::string scene_id;
  // A body that leaves the pause out keeps this zero.
  double pause_seconds = 0;
  static const jsonx::RecordDesc& JsonFields() {
    // The description is built on the first call and never freed, so it remains valid for as long
    // as the process runs.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("project", &TableReadRequest::project),
        jsonx::Field("sceneId", &TableReadRequest::scene_id),
        jsonx::Field("pause_seconds", &TableReadRequest::pause_seconds),
    });
    return *d;
  }
};

base::Error decodeRefusal(std::string message) {
  Rejection r;
  r.step = "decode";
  r.reason = "INVALID_INPUT";
  r.message = std::move(message);
  return Reject(std::move(r));
}

}  // namespace

api::Endpoint TableReadsHandler(std::shared_ptr<synth::Engine> engine, std::shared_ptr<SceneStory> story,
                                std::shared_ptr<VoiceResolver> resolver) {
  // The handler dereferences engine without testing it, so RequirePresent has to stay in front.
  return api::After(
      RequirePresent(engine),
      api::Methods({"POST"}, "POST only", [engine, story, resolver](server::ResponseWriter& w, server::Request& r) {
        TableReadRequest req;
        api::BodyRefusal bad = [](server::ResponseWriter& w, const base::Error&) {
          WriteGenerationError(w, decodeRefusal("invalid JSON body"));
        };
        if (!api::DecodeRequest(w, r, &req, api::Lenient(kMaxReadBody, bad))) return;
        // This runs before the empty checks, so a NUL byte in the path is logged even when sceneId
        // is missing too. The client gets the same words in either case; only the log tells them
        // apart.
        bool nul =
            static_cast<bool>(RefusedProject(r.ctx, req.project, api::PathUse::kName, "synth: table read refused: "));
        if (req.project.empty() || req.scene_id.empty() || nul) {
          WriteGenerationError(w, decodeRefusal("project and sceneId are required"));
          return;
        }
        // A folder that is no package has no scene to read.
        if (base::Error err = api::JudgeProjectPath(r.ctx, req.project)) {
          WriteGenerationError(w, StoryReadFailed("elements of " + req.scene_id, err));
          return;
        }
        // The result holds two lists: lines go on to the engine, while skipped, such as a scene's
        // slugline, is only reported back.
        base::Result<CastScene> scene = AssembleTableRead(r.ctx, *story, *resolver, req.project, req.scene_id);
        if (!scene.ok()) {
          WriteGenerationError(w, scene.error());
          return;
        }
        base::Result<synth::Generation> g = SubmitTableRead(r.ctx, *engine, *resolver, scene->lines, req.pause_seconds);
        if (!g.ok()) {
          WriteGenerationError(w, g.error());
          return;
        }
        base::Result<std::string> generation = synth::EncodeGeneration(*g);
        base::Result<std::string> lines = jsonx::Marshal(scene->lines);
        base::Result<std::string> skipped = jsonx::Marshal(scene->skipped);
        // All three parts are encoded before anything is written, so a failure in one can still be
        // answered with a clean 500.
        if (!generation.ok() || !lines.ok() || !skipped.ok()) {
          server::WriteError(w, 500, "SYNTH_ENCODE", "could not encode the generation");
          return;
        }
        // The parts are already JSON, so they are joined as they are; quoting them again would
        // turn them into strings.
        WriteSynthJSON(w, 200,
                       R"({"generation":)" + *generation + R"(,"lines":)" + *lines + R"(,"skipped":)" + *skipped + "}");
      }));
}

}  // namespace zarnud::synthd
