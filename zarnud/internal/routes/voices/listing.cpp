/*
 * Turns stored profiles and engine presets into the rows that the voice lists and the cast show.
 * DescribeVoiceForHosted is the centre: it resolves a profile to a voice and records whether it
 * can be used now, and each list then applies its own rule to that result. ListSynthVoices adds
 * the engines' presets after the stored profiles, ListVoiceableProfiles passes the stored JSON
 * through, and CastVoicesOf keys its entries by id. A failed read of the profile list is returned
 * as an error, while failed presets are only logged.
 */
#include "zarnud/internal/routes/voices/listing.h"

#include <cctype>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "synth/capabilities.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "zarnud/internal/settings/providers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/services.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::voicesd {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr const char* kLockReason = "Lock this designed voice to a kept take before scene synthesis.";
constexpr const char* kHostedUnavailable =
    "Provider voice is unavailable, expired, or lacks a compatible certified speech profile";

// The engine's display name and its controls' key, by the selection's route.
void engineOf(const synthd::VoiceSelection& s, SynthVoice& v) {
  // A selection with no provider set counts as local speech. The two exact routes are compared
  // before the wider "local" test, so that they keep their own names.
  synth::ProviderRef route = s.provider == synth::ProviderRef{} ? synthd::LocalSpeechProvider() : s.provider;
  if (route == synthd::KittenSpeechProvider()) {
    v.engine = "Kitten TTS";
    v.options = "kitten";
  } else if (route == synthd::PilotSpeechProvider()) {
    v.engine = "PilotTTS";
    v.options = "pilot";
  } else if (route.provider == "local") {
    v.engine = "Qwen3-TTS";
    v.options = "qwen_" + s.kind;
  } else {
    v.engine = "Gemini TTS";
    v.options = "gemini";
  }
}

struct Speaker {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("id", &Speaker::id)});
    return d;
  }
};

struct EngineSpeakers {
  std::vector<Speaker> speakers;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("speakers", &EngineSpeakers::speakers)});
    return d;
  }
};

}  // namespace

const jsonx::RecordDesc& SynthVoice::JsonFields() {
  static const jsonx::RecordDesc d({
      jsonx::Field("sceneReadReady", &SynthVoice::scene_read_ready, jsonx::kOmitEmpty),
      jsonx::Field("sceneReadUnavailableReason", &SynthVoice::scene_read_unavailable_reason, jsonx::kOmitEmpty),
      jsonx::Field("provider", &SynthVoice::provider, jsonx::kOmitEmpty),
      jsonx::Field("hosted", &SynthVoice::hosted, jsonx::kOmitZero),
      jsonx::Field("origin", &SynthVoice::origin, jsonx::kOmitEmpty),
      jsonx::Field("state", &SynthVoice::state, jsonx::kOmitEmpty),
      jsonx::Field("ready", &SynthVoice::ready, jsonx::kOmitEmpty),
      jsonx::Field("reason", &SynthVoice::reason, jsonx::kOmitEmpty),
      jsonx::Field("id", &SynthVoice::id),
      jsonx::Field("name", &SynthVoice::name),
      jsonx::Field("kind", &SynthVoice::kind),
      jsonx::Field("language", &SynthVoice::language, jsonx::kOmitEmpty),
      jsonx::Field("designed", &SynthVoice::designed, jsonx::kOmitZero),
      jsonx::Field("engine", &SynthVoice::engine),
      jsonx::Field("options", &SynthVoice::options),
  });
  return d;
}

CapabilitiesFunc LocalCapabilities() {
  return [](const base::Context& ctx) { return synth::Capabilities(ctx, synthd::SynthServices()); };
}

DescribedVoice DescribeVoiceForHosted(const synth::Hosted* hosted, const voice::Profile& profile) {
  DescribedVoice d;
  SynthVoice& v = d.voice;
  v.id = profile.id;
  v.name = profile.name;
  v.language = profile.language;
  // Resolved before the branch because both kinds of profile need the outcome: a bound one reports
  // it as ready, an unbound one is left with just id, name and language if it fails.
  base::Result<synthd::VoiceSelection> s = synthd::VoiceFromProfileForHosted(profile.id, hosted, profile);
  // A bound profile is described from its binding even when it cannot be resolved, so the lists
  // can still show it with a reason.
  if (profile.provider_binding) {
    const voice::ProviderBinding& b = *profile.provider_binding;
    v.scene_read_ready = s.ok();
    v.ready = s.ok();
    if (!s.ok()) {
      v.scene_read_unavailable_reason = kHostedUnavailable;
      v.reason = kHostedUnavailable;
    }
    v.hosted = true;
    v.provider = profile.provider;
    v.origin = b.origin;
    v.state = b.state;
    // An origin that is neither designed nor cloned counts as a preset.
    v.kind = b.origin == voice::kOriginDesigned ? synthd::kKindDesign
             : b.origin == voice::kOriginCloned ? synthd::kKindClone
                                                : synthd::kKindPreset;
    v.designed = b.origin == voice::kOriginDesigned;
    if (std::optional<settings::Provider> p = settings::GetProvider(profile.provider)) v.engine = p->Title;
    v.options = "gemini";
    d.voiceable = s.ok();
    return d;
  }
  if (!s.ok()) return d;
  d.voiceable = true;
  v.kind = s->kind;
  // A voice of the design kind is voiceable but not ready for scenes until it is locked to a take,
  // hence the reason beside a successful result.
  v.scene_read_ready = v.kind != synthd::kKindDesign;
  if (v.kind == synthd::kKindDesign) v.scene_read_unavailable_reason = kLockReason;
  engineOf(*s, v);
  // A clone is marked designed when its steering kind is "instructions", in any letter case, and
  // its description is more than white space. An unbound voice of the design kind itself does not
  // get the mark.
  v.designed = v.kind == synthd::kKindClone && lower(profile.steering_kind) == "instructions" &&
               !base::TrimWhiteSpace(profile.description).empty();
  return d;
}

base::Result<std::vector<voice::Profile>> ReadListedProfiles(const base::Context& ctx,
                                                             synthd::VoiceRegistry& registry) {
  base::Result<std::string> raw = registry.VoiceList(ctx);
  if (!raw.ok()) return base::Errorf("list voice profiles: %w", raw.error());
  std::vector<voice::Profile> profiles;
  if (base::Error err = jsonx::Unmarshal(*raw, &profiles, jsonx::Lenient())) {
    return base::Errorf("read voice profile list: %w", err);
  }
  return profiles;
}

std::string PresetKey(const voice::Profile& profile) {
  // Lowered so that "VoiceBox" with "Ryan" and "voicebox" with "ryan" share the key
  // "voicebox:ryan".
  return lower(profile.provider) + ":" + lower(profile.provider_voice_id);
}

std::vector<voice::Profile> EnginePresets(const base::Context& ctx, const CapabilitiesFunc& capabilities) {
  base::Result<std::map<std::string, jsonx::RawValue>> caps = capabilities(ctx);
  // Presets are an addition to the list, so a failure is logged and gives none, and the stored
  // profiles are still served.
  if (!caps.ok()) {
    synthd::Logf("synth: list engine presets: %v", caps.error());
    return {};
  }
  std::map<std::string, EngineSpeakers> engines;
  auto voices = caps->find("voices");
  if (voices != caps->end() && !voices->second.empty()) {
    if (base::Error err = jsonx::Unmarshal(voices->second.text, &engines, jsonx::Lenient())) {
      synthd::Logf("synth: read engine presets: %v", err);
      return {};
    }
  }
  // Maps the report's key to the provider name used in preset ids: speaker "abc" under "kitten"
  // becomes "preset:kittentts:abc". Engines under other keys are passed over.
  static const std::pair<const char*, const char*> kTable[] = {{"preset", "voicebox"}, {"kitten", "kittentts"}};
  std::vector<voice::Profile> out;
  for (const auto& [key, provider] : kTable) {
    auto engine = engines.find(key);
    if (engine == engines.end()) continue;
    for (const Speaker& speaker : engine->second.speakers) {
      std::optional<voice::Profile> p = synthd::PresetProfile(std::string("preset:") + provider + ":" + speaker.id);
      if (p) out.push_back(std::move(*p));
    }
  }
  return out;
}

base::Result<std::vector<SynthVoice>> ListSynthVoices(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                                      const synth::Hosted* hosted,
                                                      const CapabilitiesFunc& capabilities) {
  base::Result<std::vector<voice::Profile>> profiles = ReadListedProfiles(ctx, registry);
  if (!profiles.ok()) return profiles.error();
  std::vector<SynthVoice> out;
  std::set<std::string> hidden;
  for (const voice::Profile& p : *profiles) {
    DescribedVoice d = DescribeVoiceForHosted(hosted, p);
    if (!d.voiceable && !p.provider_binding) continue;
    // A stored preset hides the engine's row for the same voice, so it appears once, under the
    // stored profile. This comes before d.voice is moved away, as its kind is read here.
    if (d.voice.kind == synthd::kKindPreset) hidden.insert(PresetKey(p));
    out.push_back(std::move(d.voice));
  }
  for (const voice::Profile& preset : EnginePresets(ctx, capabilities)) {
    DescribedVoice d = DescribeVoiceForHosted(hosted, preset);
    if (d.voiceable && hidden.count(PresetKey(preset)) == 0) out.push_back(std::move(d.voice));
  }
  return out;
}

base::Result<std::string> ListVoiceableProfiles(const base::Context& ctx, synthd::VoiceRegistry& registry,
                                                const synth::Hosted* hosted) {
  base::Result<std::string> raw = registry.VoiceList(ctx);
  if (!raw.ok()) return base::Errorf("list voice profiles: %w", raw.error());
  // Kept as raw text, so that members voice::Profile does not know survive in the list sent out.
  std::vector<jsonx::RawValue> values;
  if (base::Error err = jsonx::Unmarshal(*raw, &values, jsonx::Lenient())) {
    return base::Errorf("read voice profile list: %w", err);
  }
  std::string out = "[";
  bool first = true;
  for (const jsonx::RawValue& value : values) {
    voice::Profile p;
    if (base::Error err = jsonx::Unmarshal(value.text, &p, jsonx::Lenient())) {
      return base::Errorf("read voice profile: %w", err);
    }
    // The cheap tests come first; bound and draft profiles are shown even when no voice resolves
    // for them.
    bool shown =
        p.provider_binding || voice::IsProviderDraft(p.provider, p) || DescribeVoiceForHosted(hosted, p).voiceable;
    if (!shown) continue;
    // The comma goes in front of each shown value but the first, so skipped ones leave no gap: of
    // a, b and c with b hidden, the result is [a,c].
    if (!first) out += ',';
    first = false;
    out += value.text;
  }
  out += ']';
  return out;
}

base::Result<std::map<std::string, CastVoiceEntry>> CastVoicesOf(const base::Context& ctx,
                                                                 synthd::VoiceRegistry& registry,
                                                                 const synth::Hosted* hosted,
                                                                 const std::vector<std::string>& ids) {
  base::Result<std::vector<voice::Profile>> profiles = ReadListedProfiles(ctx, registry);
  if (!profiles.ok()) return profiles.error();
  // ids is searched only for presets; the stored profiles are all described, whether named there
  // or not.
  for (const std::string& id : ids) {
    if (std::optional<voice::Profile> preset = synthd::PresetProfile(id)) profiles->push_back(std::move(*preset));
  }
  std::map<std::string, CastVoiceEntry> out;
  // Nothing is filtered here: an unvoiceable profile gets an entry with voiceable false.
  for (const voice::Profile& p : *profiles) {
    DescribedVoice d = DescribeVoiceForHosted(hosted, p);
    CastVoiceEntry e;
    e.name = d.voice.name;
    e.kind = d.voice.kind;
    e.language = d.voice.language;
    e.voiceable = d.voiceable;
    // Hosted voices never need a lock, whatever their kind.
    e.needs_lock = !d.voice.hosted && synthd::NeedsLock(d.voice.kind);
    // An assignment, so when two profiles share an id the later one stands, and presets come after
    // stored ones.
    out[p.id] = std::move(e);
  }
  return out;
}

}  // namespace zarnud::voicesd
