// Synthesis at daemon start-up: the engine over the spool, an observer
// that rebroadcasts every engine event as a "synth" envelope, and the
// worker, the scene-read runtime and its recovery once the worker runs; and the stop function that ends them, which
// acts once however often it is called. Without an engine there is no observer and no worker.
#ifndef ZARNUD_INTERNAL_SYNTHD_BOOTSTRAP_H_
#define ZARNUD_INTERNAL_SYNTHD_BOOTSTRAP_H_

#include <functional>
#include <memory>
#include <string>

#include "synth/engine.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/synthd/scene_runtime.h"

namespace zarnud::synthd {

struct BootstrapDeps {
  std::string zarnu_dir;   // the daemon's home folder
  std::string voices_dir;  // the voice registry's folder
  events::Broadcaster* broadcaster = nullptr;
  localservices::Manager* services = nullptr;
  query::Runner* runner = nullptr;  // the voice profiles of scene reads; null: no scene reads
};

struct SynthBootstrap {
  std::shared_ptr<synth::Engine> engine;          // null: no synthesis
  std::shared_ptr<SceneReadRuntime> scene_reads;  // null: no scene reads
  // Cancels the synthesis context and waits for the worker; later calls
  // do nothing.
  std::function<void()> stop;
};

SynthBootstrap BootstrapSynth(const BootstrapDeps& deps);

// The envelope of an engine event: kind "synth", type "synth." + the
// event's type, data {"done","stage","total"} for progress only.
events::Envelope EventEnvelope(const synth::Event& e);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_BOOTSTRAP_H_
