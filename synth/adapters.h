// The seven local engine adapters: each turns one kind of task into one
// request to a local engine server (local.h) and returns what it produced.
// Validate applies the adapter's rules in order (the first broken one
// decides: "invalid_input" with its detail and no provider work; a task of
// another kind: "unsupported_task"); Execute validates, needs a ServerURL
// ("internal", "server_url"), builds the body and posts it to ServerURL
// (trailing "/" removed) + the adapter's path. Adapters keep no mutable
// state and are safe from several threads.
#ifndef SYNTH_ADAPTERS_H_
#define SYNTH_ADAPTERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "synth/adapter.h"
#include "synth/engine.h"
#include "synth/hosted.h"
#include "synth/local.h"

namespace synth {

// The base URLs of the local engines (and, once built, the hosted wiring).
struct Services {
  std::string image;
  std::string speech;
  std::string kitten;
  std::string pilot;
  std::string sfx;
  std::string music;
  // The hosted speech wiring; null: no hosted provider is served.
  std::shared_ptr<const Hosted> hosted;
};

// A local adapter: its server, the body it sends for a task, its path.
class LocalAdapter : public Adapter {
 public:
  std::string server_url;
  base::Result<Output> Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) override;
  // The request body for a valid task (inputs: the run's inputs).
  virtual base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const = 0;
  virtual const char* Path() const = 0;
};

class FluxImage : public LocalAdapter {
 public:
  int64_t steps = 0, seed = 0, width = 0, height = 0;
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/image"; }
};

class QwenSpeech : public LocalAdapter {
 public:
  std::string instruct;   // default voice description
  std::string lang_code;  // default language
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/speech"; }
};

class KittenSpeech : public LocalAdapter {
 public:
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/speech"; }
};

class PilotSpeech : public LocalAdapter {
 public:
  std::string lang_code;
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/speech"; }
};

class MiniMaxMusic : public LocalAdapter {
 public:
  int64_t steps = 0, seed = 0;
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/music"; }
};

class MossSoundEffect : public LocalAdapter {
 public:
  double duration_seconds = 0;
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/sfx"; }
};

class QwenDialogue : public LocalAdapter {
 public:
  base::Error Validate(const Task& task) const override;
  base::Result<Body> BuildBody(const Task& task, const Inputs& inputs) const override;
  const char* Path() const override { return "/dialogue"; }
};

// The music limits: 360 seconds and 30 steps.
struct MusicLimits {
  int64_t max_duration = 360;
  int64_t max_steps = 30;
};
MusicLimits MusicBounds();

// The name lower-cased when it is one of the nine preset speakers (any
// case), else unchanged.
std::string LocalSpeaker(const std::string& name);

// The provider references of the Kitten and Pilot engines.
ProviderRef KittenRef();
ProviderRef PilotRef();

// The adapter for a generation: a local one for provider "local", else the
// hosted wiring's; null when none fits.
std::unique_ptr<Adapter> AdapterFor(const Services& services, const Generation& g);

// An admission catalogue that says yes exactly when AdapterFor finds an
// adapter.
class AdapterCatalog : public Catalog {
 public:
  explicit AdapterCatalog(Services services) : services_(std::move(services)) {}
  base::Result<bool> SupportsTask(const ProviderRef& provider, const Task& task) override;

 private:
  Services services_;
};

}  // namespace synth

#endif  // SYNTH_ADAPTERS_H_
