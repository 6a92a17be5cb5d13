// The synthesis worker: one thread that claims the oldest queued
// generation, starts the local model service it needs (announcing the
// start as a "synth.progress" event of stage "engine-starting"), runs it
// through its adapter (a hosted voice under the registry guard) and goes
// on: 200 ms between looks at an empty queue, 1 s after a failed claim,
// no pause after a run. The sleeps are not cut short by a cancellation;
// the loop stops at the next pass.
#ifndef ZARNUD_INTERNAL_SYNTHD_WORKER_H_
#define ZARNUD_INTERNAL_SYNTHD_WORKER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "synth/adapter.h"
#include "synth/engine.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/synthd/services.h"

namespace zarnud::synthd {

// A local service as the worker sees it.
struct EngineService {
  std::string name;   // the display name
  std::string state;  // "running" when up
  bool provisioned = false;
};

// The worker's view of the local services supervisor.
class EngineStarter {
 public:
  virtual ~EngineStarter() = default;
  virtual EngineService Status(const std::string& id) = 0;
  // Starts the service and returns when it is ready or has failed.
  virtual base::Result<EngineService> Start(const base::Context& ctx, const std::string& id) = 0;
};

// The local services manager as an engine starter.
class ManagerStarter : public EngineStarter {
 public:
  explicit ManagerStarter(localservices::Manager* manager) : manager_(manager) {}
  EngineService Status(const std::string& id) override;
  base::Result<EngineService> Start(const base::Context& ctx, const std::string& id) override;

 private:
  localservices::Manager* manager_;
};

using Broadcast = std::function<void(const events::Envelope&)>;

// An adapter whose local service is started before its work runs: a
// service not set up fails the run "provider_unavailable" with the
// sentence "<name> is not set up — set it up in Settings > On-device
// engines, then try again" and no provider work; a failed start fails it
// with the start error's text.
class StartingAdapter : public synth::Adapter {
 public:
  StartingAdapter(std::unique_ptr<synth::Adapter> inner, std::string id, EngineStarter* engines, Broadcast broadcast,
                  base::Clock clock = {});
  base::Result<synth::Output> Execute(const base::Context& ctx, const synth::Generation& g,
                                      const synth::Inputs& inputs) override;
  base::Error Validate(const synth::Task& task) const override { return inner_->Validate(task); }

 private:
  std::unique_ptr<synth::Adapter> inner_;
  std::string id_;
  EngineStarter* engines_;
  Broadcast broadcast_;
  base::Clock clock_;
};

struct WorkerOptions {
  std::shared_ptr<synth::Engine> engine;
  EngineStarter* engines = nullptr;  // none: no local service is started
  Broadcast broadcast;               // may be empty
  ServiceAddresses services;
  std::string voices_dir;  // the registry the hosted-voice guard consults
  // Sleeps d; empty: the thread sleeps for real.
  std::function<void(std::chrono::milliseconds d)> sleep;
  base::Clock clock;  // the time stamps of announced starts
};

// Runs one claimed generation to its end (logging a failed run).
void RunOneSynth(const base::Context& ctx, const WorkerOptions& o, synth::Adapter* adapter, const synth::Generation& g);

// One pass of the loop: claim, adapt, run. Answers the pause before the
// next pass (0, 200 ms or 1 s).
std::chrono::milliseconds SynthWorkerPass(const base::Context& ctx, const WorkerOptions& o);

// The running worker; Wait returns once its loop has ended.
class SynthWorker {
 public:
  // Starts the loop on its own thread; it ends when ctx is cancelled. Fails
  // with "start the synthesis worker: start thread: ..." when no thread
  // can be had.
  static base::Result<std::unique_ptr<SynthWorker>> Start(const base::Context& ctx, WorkerOptions options);
  ~SynthWorker();
  void Wait();

 private:
  SynthWorker() = default;
  std::thread thread_;
};

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_WORKER_H_
