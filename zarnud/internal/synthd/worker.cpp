/*
 * Takes queued generations through their adapters on one background thread. Each SynthWorkerPass
 * claims one, wraps its adapter in a StartingAdapter when a managed local service stands behind
 * it, and hands both to RunOneSynth, which runs the engine and records the take. The pass answers
 * how long to wait, and the loop in SynthWorker::Start does the waiting and looks for cancellation
 * between passes.
 */
#include "zarnud/internal/synthd/worker.h"

#include "base/format.h"
#include "base/thread.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/synthd/authorized.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/takes.h"

namespace zarnud::synthd {

namespace {

EngineService serviceOf(const localservices::ServiceInfo& info) { return {info.Name, info.State, info.Provisioned}; }

}  // namespace

EngineService ManagerStarter::Status(const std::string& id) { return serviceOf(manager_->Status(id)); }

base::Result<EngineService> ManagerStarter::Start(const base::Context& ctx, const std::string& id) {
  auto [info, err] = manager_->Start(ctx, id);
  if (err) return err;
  return serviceOf(info);
}

StartingAdapter::StartingAdapter(std::unique_ptr<synth::Adapter> inner, std::string id, EngineStarter* engines,
                                 Broadcast broadcast, base::Clock clock)
    : inner_(std::move(inner)),
      id_(std::move(id)),
      engines_(engines),
      broadcast_(std::move(broadcast)),
      clock_(std::move(clock)) {}

// Asks for the status on each run, so a service that has stopped since the last one is started
// again. The setup check comes before the announcement, so a start that cannot happen is never
// announced, and the announcement comes before Start, which returns only when the service is ready
// or has failed.
base::Result<synth::Output> StartingAdapter::Execute(const base::Context& ctx, const synth::Generation& g,
                                                     const synth::Inputs& inputs) {
  EngineService status = engines_->Status(id_);
  if (status.state != "running") {
    if (!status.provisioned) {
      return synth::Fail(synth::kProviderUnavailable,
                         status.name + " is not set up — set it up in Settings > On-device engines, then try again",
                         true);
    }
    // Calling an empty std::function would throw.
    if (broadcast_) {
      events::Envelope e;
      e.Kind = "synth";
      e.GenerationID = g.id;
      e.Type = "synth.progress";
      // The name goes through Marshal so that quotes in it are escaped; if that fails, an empty
      // string keeps the event valid JSON.
      base::Result<std::string> name = jsonx::Marshal(status.name);
      e.Data.text =
          R"({"done":0,"engine":)" + (name.ok() ? *name : "\"\"") + R"(,"stage":"engine-starting","total":0})";
      e.Timestamp = base::Now(clock_);
      broadcast_(e);
    }
    base::Result<EngineService> started = engines_->Start(ctx, id_);
    if (!started.ok()) return synth::Fail(synth::kProviderUnavailable, started.error().message(), true);
  }
  return inner_->Execute(ctx, g, inputs);
}

void RunOneSynth(const base::Context& ctx, const WorkerOptions& o, synth::Adapter* adapter,
                 const synth::Generation& g) {
  // Declared outside the if because adapter may point to it until Run returns.
  std::unique_ptr<AuthorizedSpeechAdapter> authorized;
  if (HostedVoiceSpeech(g)) {
    authorized = std::make_unique<AuthorizedSpeechAdapter>(adapter, o.voices_dir);
    adapter = authorized.get();
  }
  synth::RunResult run = o.engine->Run(ctx, adapter, g);
  if (run.err) {
    Logf("synth: run %s failed: %v", g.id, run.err);
    return;
  }
  base::Result<bool> recorded = RecordSynthTake(ctx, run.bytes, run.generation);
  if (!recorded.ok()) {
    Logf("synth: take %s not recorded: %v", g.id, recorded.error());
  } else if (*recorded) {
    // Consumed only after the take is recorded; a failed or false answer leaves the generation
    // unconsumed here.
    ConsumeRecordedGeneration(ctx, *o.engine, run.generation.id);
  }
}

std::chrono::milliseconds SynthWorkerPass(const base::Context& ctx, const WorkerOptions& o) {
  base::Result<std::optional<synth::Generation>> claimed = o.engine->Next(ctx);
  if (!claimed.ok()) {
    Logf("synth: claim failed: %v", claimed.error());
    // A cancelled context also ends up here, as its claim fails.
    return std::chrono::seconds(1);
  }
  if (!claimed->has_value()) return std::chrono::milliseconds(200);
  // Refers into claimed, which therefore has to live until the run is over.
  const synth::Generation& g = **claimed;
  std::unique_ptr<synth::Adapter> adapter = synth::AdapterFor(o.services.services, g);
  if (adapter == nullptr) {
    Logf("synth: no adapter wired for task %s", TaskTypeName(g));
    return std::chrono::milliseconds(0);
  }
  // The adapter is wrapped only if the task names a local service, a starter was given and the
  // address is not overridden.
  std::string service = LocalServiceFor(g);
  // An address taken from its override has no managed service behind it.
  if (!service.empty() && o.engines != nullptr && o.services.overridden.count(service) == 0) {
    adapter = std::make_unique<StartingAdapter>(std::move(adapter), service, o.engines, o.broadcast, o.clock);
  }
  RunOneSynth(ctx, o, adapter.get(), g);
  return std::chrono::milliseconds(0);
}

// The thread owns copies of the context and the options, but options.engines is a plain pointer,
// so the starter must outlive the loop.
base::Result<std::unique_ptr<SynthWorker>> SynthWorker::Start(const base::Context& ctx, WorkerOptions options) {
  std::unique_ptr<SynthWorker> w(new SynthWorker());
  base::Result<std::thread> t = base::StartThread([ctx, o = std::move(options)] {
    // A run that ended just before the last stop may have left its take
    // unrecorded.
    if (!ctx.Done()) RecordLeftoverTakes(ctx, *o.engine);
    while (!ctx.Done()) {
      std::chrono::milliseconds pause = SynthWorkerPass(ctx, o);
      // A zero pause goes straight to the next claim, so a full queue is worked off without
      // sleeping.
      if (pause.count() == 0) continue;
      if (o.sleep) {
        o.sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
  });
  if (!t.ok()) return base::Errorf("start the synthesis worker: %w", t.error());
  w->thread_ = std::move(*t);
  return w;
}

// Destroying a thread that is still joinable ends the process, so the destructor joins. It blocks
// until the loop ends: cancel the context before dropping the worker.
SynthWorker::~SynthWorker() { Wait(); }

// After the first join the thread is no longer joinable, so a second call, such as the
// destructor's, returns at once.
void SynthWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zarnud::synthd
