/*
 * Gathers the stock voices on offer by walking the hosted service's listing targets and testing
 * each listed voice against the synthesis adapters. Discover picks the targets worth asking, List
 * pages through one of them, and StockSpeechProvider decides voice by voice whether a speech
 * profile can serve it. A failed page or an overlong listing ends the whole discovery with an
 * error.
 */
#include "zarnud/internal/routes/voices/builtin_source.h"

#include "synth/adapters.h"
#include "synth/error.h"

namespace zarnud::voicesd {

namespace {

constexpr const char* kNotCertified = "Built-in voices are not certified on this engine.";
constexpr const char* kNeedKey = "Built-in voices need a Gemini API key.";

// A failed provider listing, wrapping its cause.
base::Error listingError(const base::Error& cause) {
  std::string text = "built-in voice listing failed";
  // A cause without a synth::Error leaves the bare text; it is wrapped either way.
  if (const synth::Error* e = synth::Find(cause)) text += ": " + e->category + " " + e->detail;
  return base::Error::Wrapping(text, {cause});
}

}  // namespace

const base::Error& ErrBuiltinPageBound() {
  // Allocated once and never freed, so the reference stays valid even during static destruction.
  static const base::Error* e = new base::Error(base::Error::New("built-in voice listing passed its page bound"));
  return *e;
}

std::optional<synth::ProviderRef> StockSpeechProvider(const std::shared_ptr<const synth::Hosted>& hosted,
                                                      const synth::ProviderVoiceRef& voice) {
  if (!hosted || voice.ownership != synth::kOwnershipStock) return std::nullopt;
  synth::SpeechSynthesis probe;
  probe.text = "Readiness check";
  probe.voice = synth::VoiceRef{};
  probe.voice->provider = voice;
  synth::Services services;
  services.hosted = hosted;
  // The first eligible speech profile with an adapter for the probe request wins; the probe is
  // only matched here, not spoken.
  for (const synth::HostedProfileChoice& choice : hosted->EligibleProfiles()) {
    if (choice.operation != "speech") continue;
    synth::Generation g;
    g.task = synth::Task(probe);
    g.provider = choice.provider;
    if (synth::AdapterFor(services, g)) return choice.provider;
  }
  return std::nullopt;
}

base::Result<std::vector<synth::ProviderVoiceRef>> BuiltinVoiceSource::List(const base::Context& ctx,
                                                                            const synth::ProviderRef& provider,
                                                                            const synth::VoiceScope& scope) const {
  std::vector<synth::ProviderVoiceRef> kept;
  std::string token;
  // The empty first token asks for the first page. A listing that ends on page 50 is still
  // returned, while a token left over after page 50 leads to the bound error.
  for (int page = 0; page < kBuiltinMaxPages; ++page) {
    base::Result<synth::ProviderVoicePage> got =
        hosted->ListHostedVoices(ctx, token, kBuiltinPageSize, provider, scope);
    if (!got.ok()) return listingError(got.error());
    for (const synth::ProviderVoiceRef& v : got->voices) {
      if (StockSpeechProvider(hosted, v)) kept.push_back(v);
    }
    if (got->next_page_token.empty()) return kept;
    token = got->next_page_token;
  }
  return ErrBuiltinPageBound();
}

base::Result<BuiltinOffer> BuiltinVoiceSource::Discover(const base::Context& ctx) const {
  BuiltinOffer offer;
  offer.reason = kNotCertified;
  if (!hosted) return offer;
  for (const auto& [provider, scope] : hosted->EligibleVoiceDiscovery()) {
    bool speaks = false;
    for (const synth::GeminiProfile& p : hosted->profiles) {
      if (p.speech && p.stock_voices_only && p.provider.provider == provider.provider && p.scope == scope) {
        speaks = true;
        break;
      }
    }
    if (!speaks) continue;
    // Calling an empty std::function would throw, so a missing custody function becomes a failed
    // status and counts as no key.
    base::Result<custody::Status> status =
        custody ? custody(ctx, provider.provider) : base::Result<custody::Status>(base::Error::New("no custody"));
    if (!status.ok() || !custody::Held(status->state)) {
      offer.reason = kNeedKey;
      continue;
    }
    base::Result<std::vector<synth::ProviderVoiceRef>> voices = List(ctx, provider, scope);
    if (!voices.ok()) return voices.error();
    offer.voices.insert(offer.voices.end(), voices->begin(), voices->end());
    offer.reason.clear();
  }
  return offer;
}

}  // namespace zarnud::voicesd
