/*
 * Takes a scene from story elements to a finished render. AssembleTableRead gathers elements and
 * voices and casts them into lines, SubmitTableRead turns such lines into one dialogue generation,
 * and AwaitRender polls the engine by generation id until it ends, then fetches the output through
 * OutputArtifact. Scene takes are read separately, through a replaceable loader guarded by a
 * mutex.
 */
#include "zarnud/internal/synthd/tableread.h"

#include <mutex>

#include "synth/wire.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"

namespace zarnud::synthd {

namespace {

// Allocated once and never destroyed, like the loader below, so both stay usable while other
// statics are torn down at exit.
std::mutex& loaderMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

SceneTakeLoader& loader() {
  static auto* l = new SceneTakeLoader;
  return *l;
}

base::Result<tolq::SceneTake> storeLoad(const base::Context& ctx, const std::string& project, const std::string& key) {
  base::Result<tolq::Handle<tolq::SceneTake>> h = tolq::Load<tolq::SceneTake>(ctx, project, key);
  if (!h.ok()) return h.error();
  return *h->Value();
}

}  // namespace

// Works on a copy of the rejection, so its other fields survive; an error that is no rejection
// gets the step accept and the reason SYNTH_REJECTED. Without a character, element e1 and message
// m become "element e1: m".
base::Error AtElement(const base::Error& err, const std::string& element, const std::string& character) {
  Rejection copy;
  if (const Rejection* r = FindRejection(err)) {
    copy = *r;
  } else {
    copy.step = "accept";
    copy.reason = "SYNTH_REJECTED";
    copy.message = err.message();
  }
  copy.element = element;
  copy.character = character;
  std::string prefix = "element " + element;
  if (!character.empty()) prefix += ", character " + character;
  copy.message = prefix + ": " + copy.message;
  return Reject(std::move(copy));
}

base::Result<CastScene> AssembleTableRead(const base::Context& ctx, SceneStory& story, VoiceResolver& resolver,
                                          const std::string& project, const std::string& scene_id) {
  base::Result<std::vector<SceneElement>> elements = ReadSceneElements(ctx, story, project, scene_id);
  if (!elements.ok()) return elements.error();
  base::Result<std::map<std::string, std::string>> cast = ReadCastVoices(ctx, story, project);
  if (!cast.ok()) return cast.error();
  std::string narrator;
  // The narrator's voice is read once, at the first action element, so a scene of pure dialogue
  // cannot fail on that read.
  for (const SceneElement& e : *elements) {
    if (e.kind != "action") continue;
    base::Result<std::string> n = ReadNarratorVoice(ctx, story, project);
    if (!n.ok()) return n.error();
    narrator = *n;
    break;
  }
  base::Result<CastScene> scene = CastSceneLines(scene_id, *elements, *cast, narrator);
  if (!scene.ok()) return scene.error();
  // Comes last because it checks the voices that the casting chose.
  if (base::Error err = RequireLockedVoices(ctx, resolver, scene->lines)) return err;
  return scene;
}

base::Result<synth::Generation> SubmitTableRead(const base::Context& ctx, synth::Engine& engine,
                                                VoiceResolver& resolver, const std::vector<TableReadLine>& lines,
                                                double pause_seconds) {
  GenerationRequest req;
  req.kind = "dialogue";
  req.pause_seconds = pause_seconds;
  for (const TableReadLine& line : lines) {
    DialogueRow row;
    // Action lines share the role narrator; other lines speak under their character's id.
    row.role = line.kind == "action" ? "narrator" : line.character_id;
    row.text = line.text;
    row.voice_profile_id = line.voice_profile_id;
    req.lines.push_back(std::move(row));
  }
  base::Result<synth::Generation> g = AcceptGeneration(ctx, engine, resolver, req);
  if (g.ok()) return g;
  const Rejection* r = FindRejection(g.error());
  if (r != nullptr && r->line >= 1 && r->line <= static_cast<int64_t>(lines.size())) {
    const TableReadLine& line = lines[r->line - 1];
    return AtElement(g.error(), line.element, line.character_id);
  }
  return g.error();
}

base::Result<std::string> OutputArtifact(const base::Context& ctx, synth::Engine& engine, const synth::Generation& g) {
  for (const synth::Artifact& a : g.artifacts) {
    if (a.role != synth::kRoleOutput) continue;
    base::Result<synth::Blob> blob = engine.Artifact(ctx, a.id);
    if (!blob.ok()) return blob.error();
    return std::move(blob->bytes);
  }
  return base::Error::New("generation has no output");
}

Rendered AwaitRender(const base::Context& ctx, synth::Engine& engine, const std::string& id, const RenderWait& wait) {
  // One deadline bounds the whole loop, including the read of the output. The loop is left by
  // break alone, so cancel below is reached on success and failure.
  auto [bounded, cancel] = base::WithTimeout(ctx, wait.deadline);
  Rendered out;
  while (true) {
    base::Result<synth::Generation> g = engine.Get(bounded, id);
    if (!g.ok()) {
      out.err = g.error();
      break;
    }
    // Kept before the state is judged, so the caller has the last seen generation even when the
    // render failed.
    out.generation = *g;
    const std::string& state = g->state;
    if (state == synth::kSucceeded) {
      base::Result<std::string> bytes = OutputArtifact(bounded, engine, *g);
      if (bytes.ok()) {
        out.bytes = std::move(*bytes);
      } else {
        out.err = bytes.error();
      }
      break;
    }
    if (state == synth::kFailed || state == synth::kExpired || state == synth::kCancelled ||
        state == synth::kIndeterminateState) {
      out.err = base::Errorf("render %s", state);
      break;
    }
    // Waiting comes after the state check, so a generation that has already ended returns without
    // delay. A true result is taken to mean that the context ended first.
    if (bounded.WaitFor(wait.poll)) {
      out.err = base::Errorf("render did not finish: %w", bounded.Err());
      break;
    }
  }
  cancel();
  return out;
}

void SetSceneTakeLoader(SceneTakeLoader l) {
  std::lock_guard<std::mutex> hold(loaderMutex());
  loader() = std::move(l);
}

base::Result<tolq::SceneTake> LoadSceneTake(const base::Context& ctx, const std::string& project,
                                            const std::string& key) {
  // The loader is copied under the lock and run outside it, so a slow load does not hold up other
  // callers and a loader may itself call SetSceneTakeLoader.
  SceneTakeLoader load;
  {
    std::lock_guard<std::mutex> hold(loaderMutex());
    load = loader();
  }
  base::Result<tolq::SceneTake> take = load ? load(ctx, project, key) : storeLoad(ctx, project, key);
  if (!take.ok()) return take.error();
  if (base::Error err = take->Validate()) return base::Errorf("scene take %s: %w", key, err);
  return take;
}

const jsonx::RecordDesc& ServedSceneTakeLine::JsonFields() {
  using L = ServedSceneTakeLine;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("eventId", &L::event_id),
      jsonx::Field("elementType", &L::element_type),
      jsonx::Field("text", &L::text),
      jsonx::Field("voiceProfileId", &L::voice_profile_id),
      jsonx::Field("takeId", &L::take_id),
      jsonx::Field("chosen", &L::chosen),
      jsonx::Field("startMs", &L::start_ms),
      jsonx::Field("durationMs", &L::duration_ms),
  });
  return *d;
}

std::vector<ServedSceneTakeLine> ServeSceneTakeLines(const std::vector<tolq::SceneTakeLine>& lines) {
  std::vector<ServedSceneTakeLine> out;
  out.reserve(lines.size());
  for (const tolq::SceneTakeLine& l : lines) {
    // Filled by position: the values must follow the declaration order of ServedSceneTakeLine. The
    // element type is derived from the event id.
    out.push_back({l.event_id, EventKindOf(l.event_id), l.text, l.voice_profile_id, l.take_id, l.chosen, l.start_ms,
                   l.duration_ms});
  }
  return out;
}

}  // namespace zarnud::synthd
