/*
 * Turns the provider catalogue into the flat list of voice choices that clients see. The walk goes
 * provider by provider, model by model and operation by operation, and each supported combination
 * is compared with the profiles that the hosted synthesizer reports as eligible. A match yields
 * ready choices and no match yields one unready choice with a reason, so a supported operation
 * does not vanish from the list. The record descriptors fix the JSON names and the order of the
 * members.
 */
#include "zarnud/internal/routes/voices/providers.h"

#include <algorithm>

#include "zarnud/internal/settings/providers.h"

namespace zarnud::voicesd {

namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

const jsonx::RecordDesc& VoiceCloneRequirements::JsonFields() {
  using R = VoiceCloneRequirements;
  static const jsonx::RecordDesc d({
      jsonx::Field("consentStatement", &R::consent_statement),
      jsonx::Field("sourceInstructions", &R::source_instructions),
      jsonx::Field("consentInstructions", &R::consent_instructions),
      jsonx::Field("consentLocale", &R::consent_locale),
      jsonx::Field("documentationUrl", &R::documentation_url),
      jsonx::Field("sourceMinSeconds", &R::source_min_seconds),
      jsonx::Field("sourceMaxSeconds", &R::source_max_seconds),
      jsonx::Field("mimeType", &R::mime_type),
      jsonx::Field("sampleRate", &R::sample_rate),
      jsonx::Field("channels", &R::channels),
      jsonx::Field("bitsPerSample", &R::bits_per_sample),
  });
  return d;
}

const jsonx::RecordDesc& VoiceProviderChoice::JsonFields() {
  using C = VoiceProviderChoice;
  // The order here shows in the output: the daemon test looks for "provider" directly after the
  // closed requirements object. "ready" has no kOmitEmpty, so false is written out.
  static const jsonx::RecordDesc d({
      jsonx::Field("cloneRequirements", &C::clone_requirements, jsonx::kOmitEmpty),
      jsonx::Field("provider", &C::provider),
      jsonx::Field("title", &C::title),
      jsonx::Field("model", &C::model),
      jsonx::Field("modelTitle", &C::model_title),
      jsonx::Field("operation", &C::operation),
      jsonx::Field("profile", &C::profile, jsonx::kOmitEmpty),
      jsonx::Field("ready", &C::ready),
      jsonx::Field("reason", &C::reason, jsonx::kOmitEmpty),
  });
  return d;
}

VoiceCloneRequirements CloneRequirements() {
  VoiceCloneRequirements r;
  r.consent_statement =
      "I am the owner of this voice and I consent to Google using this voice to create a synthetic voice model.";
  r.source_instructions =
      "Record 10–30 seconds of clear natural speech from the adult speaker whose voice will be replicated. Use real, "
      "unmodified human audio.";
  r.consent_instructions =
      "Record the same speaker reading the consent statement exactly. Use the same microphone and recording setting.";
  r.consent_locale = "en-US";
  r.documentation_url = ZARNU_VOICE_CLONE_DOCS_URL;
  // The 10 and 30 are also spelled out in source_instructions above; change both together.
  r.source_min_seconds = 10;
  r.source_max_seconds = 30;
  r.mime_type = "audio/wav";
  // 24000 samples of 2 bytes on one channel make 48,000 bytes a second, so 30 seconds hold
  // 1,440,000 bytes of audio.
  r.sample_rate = 24000;
  r.channels = 1;
  r.bits_per_sample = 16;
  return r;
}

std::vector<VoiceProviderChoice> VoiceProviderChoices(const synth::Hosted* hosted) {
  static const std::pair<const char*, const char*> kOperations[] = {
      {"speech", "media.voice"}, {"voice.design", "media.voice.design"}, {"voice.clone", "media.voice.clone"}};
  std::vector<synth::HostedProfileChoice> eligible;
  // Without a hosted synthesizer the list stays empty and all choices come out unready.
  if (hosted != nullptr) eligible = hosted->EligibleProfiles();
  std::vector<VoiceProviderChoice> out;
  for (const settings::Provider& p : settings::ListProviders()) {
    // The provider must list "media.voice" itself; a model's own capabilities are not looked at
    // otherwise.
    if (!has(p.Capabilities, "media.voice") || p.ConnectionType != "cloud") continue;
    for (const settings::ProviderModel& m : p.Models) {
      for (const auto& [operation, capability] : kOperations) {
        if (!has(m.Capabilities, capability)) continue;
        VoiceProviderChoice base;
        base.provider = p.ID;
        base.title = p.Title;
        base.model = m.ID;
        base.model_title = m.Name;
        base.operation = operation;
        base.reason = "Not available yet: it has not been proven with a live run";
        if (p.AdapterType == "gemini-developer-tts" && base.operation == "voice.clone") {
          base.clone_requirements = CloneRequirements();
        }
        bool matched = false;
        for (const synth::HostedProfileChoice& e : eligible) {
          // A model with speech and voice.clone, and two eligible profiles for speech alone, gives
          // three choices: two ready for speech and one unready for cloning.
          if (e.provider.provider != p.ID || e.provider.model != m.ID || e.operation != operation) continue;
          // A copy, because a further matching profile must start from the same unready base.
          VoiceProviderChoice ready = base;
          ready.ready = true;
          ready.reason.clear();
          ready.profile = e.provider.profile;
          out.push_back(std::move(ready));
          matched = true;
        }
        if (!matched) out.push_back(std::move(base));
      }
    }
  }
  return out;
}

}  // namespace zarnud::voicesd
