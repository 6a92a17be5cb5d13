/*
 * Turns a profile id into the provider, voice id, endpoint and key to use for it. Resolve settles
 * the cases in a fixed order: bound profiles are refused, reference recordings pass without a
 * provider, then the catalog decides whether a key is needed. An endpoint from the environment
 * wins over the built-in one. Keys come only from the caller's lookup, with the "drubo" gateway as
 * a second choice.
 */
#include "voice/resolve.h"

#include <cstdlib>
#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "voice/catalog.h"
#include "voice/endpoints.h"
#include "voice/registry.h"

namespace voice {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& ResolvedProfile::JsonFields() {
  // Built once on first use and never freed, so the returned reference stays valid even while
  // static objects are destroyed.
  static const auto* d = new jsonx::RecordDesc({
      Field("provider", &ResolvedProfile::provider),
      Field("providerVoiceId", &ResolvedProfile::provider_voice_id),
      Field("endpoint", &ResolvedProfile::endpoint),
      Field("apiKey", &ResolvedProfile::api_key, kOmitEmpty),
      Field("voiceName", &ResolvedProfile::voice_name),
      Field("language", &ResolvedProfile::language, kOmitEmpty),
      Field("sourceKey", &ResolvedProfile::source_key, kOmitEmpty),
      Field("steeringKind", &ResolvedProfile::steering_kind, kOmitEmpty),
      Field("refAudioB64", &ResolvedProfile::ref_audio_b64, kOmitEmpty),
      Field("refText", &ResolvedProfile::ref_text, kOmitEmpty),
  });
  return *d;
}

// An empty result covers both a provider listed without a default, such as "polly", and one that
// is not in the table.
std::string_view defaultTTSEndpoint(const std::string& provider) {
  static const auto* table = new std::map<std::string, std::string_view, std::less<>>{
      {"elevenlabs", ElevenLabsEndpoint()}, {"openai", OpenAIEndpoint()}, {"polly", ""}, {"azure", ""},
      {"drubo", DruboEndpoint()},
  };
  auto it = table->find(provider);
  return it == table->end() ? std::string_view() : it->second;
}

std::string endpointFor(const std::string& provider, std::string_view fallback) {
  std::string name = "ZARNU_TTS_";
  // Only a to z are raised and other characters stay as they are: "openai" gives
  // ZARNU_TTS_OPENAI_ENDPOINT. A variable that is set but empty counts as unset.
  for (char c : provider) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  name += "_ENDPOINT";
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') return value;
  return std::string(fallback);
}

base::Result<std::string> resolveCredential(const base::Context& ctx, const CredentialLookup& lookup,
                                            const std::string& provider) {
  // Calling an empty std::function would throw, so a missing lookup becomes an ordinary error
  // here.
  if (!lookup) return base::Errorf("no credential resolver configured for TTS provider %q", provider);
  return lookup(ctx, provider);
}

namespace {

// The result of a provider resolution, with the profile's own values.
ResolvedProfile resolved(const Profile& p, std::string provider, std::string voice_id, std::string endpoint,
                         std::string key) {
  return ResolvedProfile{
      std::move(provider), std::move(voice_id), std::move(endpoint), std::move(key),        p.name,
      p.language,          p.source_key,        p.steering_kind,     p.reference_audio_b64, p.reference_text};
}

}  // namespace

base::Result<ResolvedProfile> Resolve(const base::Context& ctx, const std::string& dir, const std::string& id,
                                      const CredentialLookup& lookup) {
  base::Result<Profile> got = GetProfile(dir, id);
  if (!got.ok()) return base::Errorf("resolve voice profile: %w", got.error());
  const Profile& p = *got;
  if (p.provider_binding) return ErrProviderBindingRequired();
  // Either reference member is enough. Provider, endpoint and key are left empty, and no lookup
  // takes place.
  if (!p.reference_audio_b64.empty() || !p.reference_text.empty()) {
    return resolved(p, "", p.provider_voice_id, "", "");
  }
  if (p.provider.empty()) return base::Errorf("voice profile %q has no provider set", id);
  std::optional<providercatalog::Provider> provider = providerCatalog().Get(p.provider);
  if (!provider) return base::Errorf("voice profile %q: %w: %q", id, ErrTTSProviderNotInCatalog(), p.provider);
  // From here the catalog's id replaces the profile's spelling in variable names, lookups and the
  // result.
  const std::string& canonical = provider->id;
  if (!provider->auth.requires_key) {
    return resolved(p, canonical, p.provider_voice_id, endpointFor(canonical, provider->base_url), "");
  }
  std::string endpoint = endpointFor(canonical, defaultTTSEndpoint(canonical));
  base::Result<std::string> key = resolveCredential(ctx, lookup, canonical);
  // The gateway is tried only when the provider's own key is missing or its lookup failed. Voice
  // "v1" of "elevenlabs" then becomes voice "elevenlabs:v1" of provider "drubo".
  if ((!key.ok() || key->empty()) && canonical != "drubo" && !p.drubo_id.empty()) {
    base::Result<std::string> gateway = resolveCredential(ctx, lookup, "drubo");
    if (gateway.ok() && !gateway->empty()) {
      return resolved(p, "drubo", canonical + ":" + p.provider_voice_id,
                      endpointFor("drubo", defaultTTSEndpoint("drubo")), *gateway);
    }
  }
  // A failed gateway lookup is not reported. The caller gets the error about the provider's own
  // key.
  if (!key.ok()) return base::Errorf("voice profile %q: %w", id, key.error());
  if (!key->empty()) return resolved(p, canonical, p.provider_voice_id, endpoint, *key);
  return base::Errorf("voice profile %q: no credential stored for TTS provider %q", id, canonical);
}

}  // namespace voice
