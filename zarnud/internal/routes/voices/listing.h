// The voice lists: every voice a speech request can use (the voiceable
// registry profiles and the speakers the local engines report, "engine
// presets"), each described with its kind, engine and readiness for table
// reads; the registry profiles worth showing in a voice library; and the
// cast-voice lister of the casting and narrator endpoints. Everything here
// reads: the registry through zarnu-tools, the local engines' capabilities.
// Nothing is cached. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_LISTING_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_LISTING_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/hosted.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"
#include "voice/profile.h"
#include "zarnud/internal/synthd/registry.h"

namespace zarnud::voicesd {

// One entry of "/api/synth/voices"; members left out when empty.
struct SynthVoice {
  std::optional<bool> scene_read_ready;       // "sceneReadReady"
  std::string scene_read_unavailable_reason;  // "sceneReadUnavailableReason"
  std::string provider;                       // "provider": hosted voices
  bool hosted = false;                        // "hosted": a profile with a provider binding
  std::string origin;                         // "origin": the binding's
  std::string state;                          // "state": the binding's
  std::optional<bool> ready;                  // "ready": the provider voice resolves now
  std::string reason;                         // "reason": why it does not
  std::string id;                             // "id": profile or preset id (always written)
  std::string name;                           // "name" (always written)
  std::string kind;                           // "kind": "preset", "clone" or "design" (always written)
  std::string language;                       // "language"
  bool designed = false;                      // "designed"
  std::string engine;                         // "engine": display name (always written)
  std::string options;                        // "options": key of the engine's accepted controls (always written)
  static const jsonx::RecordDesc& JsonFields();
};

// One voice described: the entry and whether the voice can be voiced.
struct DescribedVoice {
  SynthVoice voice;
  bool voiceable = false;
};

// The local engines' capabilities object.
using CapabilitiesFunc = std::function<base::Result<std::map<std::string, jsonx::RawValue>>(const base::Context&)>;

// The capabilities of the local engines at SynthServices().
CapabilitiesFunc LocalCapabilities();

// Describes a registry profile or a preset as speech would voice it with
// hosted (which may be null: then no bound profile resolves).
DescribedVoice DescribeVoiceForHosted(const synth::Hosted* hosted, const voice::Profile& profile);

// The registry's profiles, read leniently: "list voice profiles: %w",
// "read voice profile list: %w".
base::Result<std::vector<voice::Profile>> ReadListedProfiles(const base::Context& ctx, synthd::VoiceRegistry& registry);

// The engine presets the capabilities report, in table order ("preset"
// speakers as voicebox, then "kitten" speakers as kittentts); none, after a
// log line, when the capabilities or their voices cannot be read.
std::vector<voice::Profile> EnginePresets(const base::Context& ctx, const CapabilitiesFunc& capabilities);

// "voicebox:bella": the key that lets a registry profile hide a preset.
std::string PresetKey(const voice::Profile& profile);

// The voiceable or bound registry profiles, then the voiceable presets no
// listed preset profile hides.
base::Result<std::vector<SynthVoice>> ListSynthVoices(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                                      const synth::Hosted* hosted,
                                                      const CapabilitiesFunc& capabilities);

// The raw registry profiles that are voiceable, hosted drafts or bound, as
// the tool printed them: "list voice profiles: %w", "read voice profile
// list: %w", "read voice profile: %w".
base::Result<std::string> ListVoiceableProfiles(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                                const synth::Hosted* hosted);

// A voice as casting sees it.
struct CastVoiceEntry {
  std::string name;
  std::string kind;
  std::string language;
  bool voiceable = false;
  bool needs_lock = false;
  bool operator==(const CastVoiceEntry&) const = default;
};

// The registry's profiles and the preset ids asked for, by id.
base::Result<std::map<std::string, CastVoiceEntry>> CastVoicesOf(const base::Context& ctx,
                                                                 synthd::VoiceRegistry& registry,
                                                                 const synth::Hosted* hosted,
                                                                 const std::vector<std::string>& ids);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_LISTING_H_
