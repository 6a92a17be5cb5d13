// Where the synthesis engines live: the base address of each local model
// service (an address taken from its environment override has no managed
// service behind it) and the hosted wiring of the certified speech
// profiles; and the opening of the engine at start-up. The environment is
// read on every call. Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_SERVICES_H_
#define ZARNUD_INTERNAL_SYNTHD_SERVICES_H_

#include <memory>
#include <set>
#include <string>

#include "base/context.h"
#include "synth/adapters.h"
#include "synth/engine.h"

namespace zarnud::synthd {

// The local service ids.
inline constexpr const char* kServiceImage = "synth-image";
inline constexpr const char* kServiceSpeech = "synth-speech";
inline constexpr const char* kServiceKitten = "synth-kitten";
inline constexpr const char* kServicePilot = "synth-pilot";
inline constexpr const char* kServiceSFX = "synth-sfx";
inline constexpr const char* kServiceMusic = "synth-music";

// The addresses, and the services whose address came from an override
// ("ZARNU_SYNTH_IMAGE_URL", "ZARNU_SYNTH_SPEECH_URL", when not empty).
struct ServiceAddresses {
  synth::Services services;
  std::set<std::string> overridden;
};

// The addresses as the environment stands now, with the certified hosted
// wiring (keys from custody).
ServiceAddresses SynthServiceAddresses();
// Their services alone.
synth::Services SynthServices();

// The local service that runs a generation: none ("") unless its provider
// is "local" and its task has one.
std::string LocalServiceFor(const synth::Generation& g);

// Opens the engine over home/"synth-spool" with the spool key from custody;
// null (after the log line "synth: engine unavailable: %v") when it cannot.
std::shared_ptr<synth::Engine> ConstructSynthEngine(const base::Context& ctx, const std::string& home);

// The record name of a task ("SpeechSynthesis", ...), "<nil>" for none.
std::string TaskTypeName(const synth::Generation& g);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_SERVICES_H_
