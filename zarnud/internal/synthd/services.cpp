/*
 * Resolves where synthesis work runs and names the service and task type of a generation.
 * Addresses are rebuilt on each call from the environment and the local service configs, except
 * the hosted wiring, which is built once and shared. ConstructSynthEngine opens the engine with
 * the addresses as they stand at that moment, while LocalServiceFor and TaskTypeName work from the
 * generation's provider and task.
 */
#include "zarnud/internal/synthd/services.h"

#include <cstdlib>
#include <variant>

#include "base/filepath.h"
#include "base/format.h"
#include "synth/custodybinding.h"
#include "synth/keys.h"
#include "zarnud/internal/localservices/config.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

namespace {

std::string local(int port) { return base::Sprintf("http://127.0.0.1:%d", port); }

// An unset variable and one set to the empty string both come back empty, so neither counts as an
// override.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

ServiceAddresses SynthServiceAddresses() {
  ServiceAddresses a;
  synth::Services& s = a.services;
  s.image = env("ZARNU_SYNTH_IMAGE_URL");
  if (s.image.empty()) {
    s.image = local(localservices::SynthImageConfig().Port);
  } else {
    a.overridden.insert(kServiceImage);
  }
  s.speech = env("ZARNU_SYNTH_SPEECH_URL");
  if (s.speech.empty()) {
    s.speech = "http://127.0.0.1:8765";
  } else {
    a.overridden.insert(kServiceSpeech);
  }
  s.kitten = local(localservices::SynthKittenConfig().Port);
  s.pilot = local(localservices::SynthPilotConfig().Port);
  s.sfx = local(localservices::SynthSFXConfig().Port);
  s.music = local(localservices::SynthMusicConfig().Port);
  // Built on the first call and never freed; later calls hand out the same shared object.
  static const auto* hosted =
      new std::shared_ptr<const synth::Hosted>(std::make_shared<synth::Hosted>(DefaultHosted()));
  s.hosted = *hosted;
  return a;
}

synth::Services SynthServices() { return SynthServiceAddresses().services; }

std::string LocalServiceFor(const synth::Generation& g) {
  if (g.provider.provider != "local" || !g.task) return "";
  const synth::Task& t = *g.task;
  if (std::holds_alternative<synth::Dialogue>(t)) return kServiceSpeech;
  if (std::holds_alternative<synth::Music>(t)) return kServiceMusic;
  if (std::holds_alternative<synth::SpeechSynthesis>(t)) {
    // Both of these providers have also passed the local check above, so they must be compared
    // before the fallback to the general speech service.
    if (g.provider == KittenSpeechProvider()) return kServiceKitten;
    if (g.provider == PilotSpeechProvider()) return kServicePilot;
    return kServiceSpeech;
  }
  if (std::holds_alternative<synth::ImageGeneration>(t)) return kServiceImage;
  if (std::holds_alternative<synth::SoundEffect>(t)) return kServiceSFX;
  return "";
}

std::shared_ptr<synth::Engine> ConstructSynthEngine(const base::Context& ctx, const std::string& home) {
  std::string spool = base::filepath::Join({home, "synth-spool"});
  base::Result<std::shared_ptr<synth::Engine>> engine =
      synth::New(ctx, synth::CredentialsKeyCustody(), spool, SynthServices());
  if (!engine.ok()) {
    Logf("synth: engine unavailable: %v", engine.error());
    return nullptr;
  }
  return *engine;
}

std::string TaskTypeName(const synth::Generation& g) {
  if (!g.task) return "<nil>";
  // Indexed by the task variant's alternative, so the order must match the variant's: index 1
  // yields SpeechSynthesis. A new alternative needs its name at the same position.
  static const char* const kNames[] = {"ImageGeneration", "SpeechSynthesis", "Dialogue", "Music",        "SoundEffect",
                                       "VoiceDesign",     "VoiceClone",      "ThreeD",   "CharacterBody"};
  return kNames[g.task->index()];
}

}  // namespace zarnud::synthd
