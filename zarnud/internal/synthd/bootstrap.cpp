/*
 * Brings synthesis up in dependency order and hands back the pieces with one function that ends
 * them. BootstrapSynth opens the engine on a cancellable context, builds the scene-read runtime on
 * that engine, attaches the event observer and starts the worker; scene-read recovery comes last.
 * The pieces share that context, so a single cancel reaches them together. On return, a non-null
 * engine means that its worker was started.
 */
#include "zarnud/internal/synthd/bootstrap.h"

#include <mutex>

#include "base/context.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/registry.h"
#include "zarnud/internal/synthd/services.h"
#include "zarnud/internal/synthd/worker.h"

namespace zarnud::synthd {

namespace {

// The data of a progress event, its members in sorted order.
struct Progress {
  int64_t done = 0;
  std::string stage;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("done", &Progress::done),
        jsonx::Field("stage", &Progress::stage),
        jsonx::Field("total", &Progress::total),
    });
    return *d;
  }
};

}  // namespace

events::Envelope EventEnvelope(const synth::Event& e) {
  events::Envelope env;
  env.Kind = "synth";
  env.GenerationID = e.generation_id;
  env.Type = "synth." + e.type;
  env.Timestamp = e.at.time;
  if (e.type == "progress") {
    base::Result<std::string> data = jsonx::Marshal(Progress{e.done, e.stage, e.total});
    // A progress event whose data cannot be encoded still goes out, with its data left unset.
    if (data.ok()) env.Data.text = *data;
  }
  return env;
}

SynthBootstrap BootstrapSynth(const BootstrapDeps& deps) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  SynthBootstrap out;
  out.engine = ConstructSynthEngine(ctx, deps.zarnu_dir);
  std::shared_ptr<SynthWorker> worker;
  std::shared_ptr<EngineStarter> starter;
  // Scene reads are optional: if their runtime fails to open, that is logged and the engine and
  // worker go on without them.
  if (out.engine && deps.runner != nullptr) {
    base::Result<std::unique_ptr<SceneReadRuntime>> rt =
        SceneReadRuntime::Construct(ctx, out.engine, deps.zarnu_dir, std::make_shared<RunnerResolver>(deps.runner));
    if (rt.ok()) {
      out.scene_reads = std::move(*rt);
    } else {
      Logf("synth: scene read journal unavailable: %v", rt.error());
    }
  }
  if (out.engine) {
    events::Broadcaster* broadcaster = deps.broadcaster;
    Broadcast broadcast;
    if (broadcaster != nullptr) {
      // Both callbacks hold the raw pointer, so the broadcaster must outlive the engine's observer
      // and the worker.
      broadcast = [broadcaster](const events::Envelope& e) { broadcaster->Broadcast(e); };
      out.engine->Observe([broadcaster](const synth::Event& e) { broadcaster->Broadcast(EventEnvelope(e)); });
    }
    if (deps.services != nullptr) starter = std::make_shared<ManagerStarter>(deps.services);
    WorkerOptions o;
    o.engine = out.engine;
    // The worker gets a raw pointer; the stop closure's copy of the shared pointer keeps the
    // starter alive.
    o.engines = starter.get();
    o.broadcast = broadcast;
    o.services = SynthServiceAddresses();
    o.voices_dir = deps.voices_dir;
    base::Result<std::unique_ptr<SynthWorker>> started = SynthWorker::Start(ctx, std::move(o));
    if (started.ok()) {
      worker = std::move(*started);
    } else {
      // Nothing would run a queued generation: synthesis is unavailable, as
      // when its engine cannot be opened.
      Logf("synth: %v", started.error());
      if (out.scene_reads) (void)out.scene_reads->Close();
      out.scene_reads.reset();
      out.engine.reset();
    }
  }
  if (out.scene_reads) {
    // A failed recovery drops the scene reads alone; plain generation stays available.
    if (base::Error err = out.scene_reads->Recover()) {
      (void)out.scene_reads->Close();
      out.scene_reads.reset();
      Logf("synth: scene read recovery unavailable");
    }
  }
  auto once = std::make_shared<std::once_flag>();
  std::shared_ptr<SceneReadRuntime> scene_reads = out.scene_reads;
  out.stop = [once, cancel = cancel, worker, starter, scene_reads] {
    std::call_once(*once, [&] {
      // The cancel comes before the wait, which would otherwise block on a worker nobody told to
      // end. The scene-read runtime is closed only once the worker has finished.
      cancel();
      if (scene_reads) scene_reads->Stop();
      if (worker) worker->Wait();
      if (scene_reads) (void)scene_reads->Close();
    });
  };
  return out;
}

}  // namespace zarnud::synthd
