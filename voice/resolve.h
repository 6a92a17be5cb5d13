// Resolution for synthesis: what a speech synthesiser needs to speak with a
// voice profile, for profiles that name a speech provider (created by a user
// or from the hosted drubo catalogue) and for locally cloned voices with a
// reference recording. Profiles bound to a hosted provider voice are not
// resolved here (bindings.h). The registry is read without its lock and
// nothing is written. The provider catalogue is the process's cached one
// (an empty catalogue when it failed to load). Safe from several threads.
//
//   voice::CredentialLookup lookup = [](const base::Context& ctx, const std::string& provider) {
//     return credentials::Resolve(ctx, provider);
//   };
//   base::Result<voice::ResolvedProfile> r = voice::Resolve(ctx, voice::DefaultDir(), id, lookup);
#ifndef VOICE_RESOLVE_H_
#define VOICE_RESOLVE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace voice {

// What to call to speak with a profile; members in this order.
struct ResolvedProfile {
  std::string provider;           // "provider": canonical id; "drubo" through the gateway; empty for a local voice
  std::string provider_voice_id;  // "providerVoiceId": through the gateway "<provider>:<voice id>"
  std::string endpoint;           // "endpoint": may be empty
  std::string api_key;            // "apiKey", when set
  std::string voice_name;         // "voiceName"
  std::string language;           // "language", when set
  std::string source_key;         // "sourceKey", when set
  std::string steering_kind;      // "steeringKind", when set
  std::string ref_audio_b64;      // "refAudioB64", when set
  std::string ref_text;           // "refText", when set
  static const jsonx::RecordDesc& JsonFields();
};

// The credential of a provider id: its text (empty when none is stored) or
// an error.
using CredentialLookup =
    std::function<base::Result<std::string>(const base::Context& ctx, const std::string& provider)>;

// Resolves the profile with that id. In order: a bound profile is
// ErrProviderBindingRequired(); a reference recording gives a local voice;
// a key-less catalogue provider gives its base address; a key-needing one
// its default endpoint and credential, or the drubo gateway when it has no
// credential, the profile carries a drubo id and a drubo credential is
// stored. Failures: "resolve voice profile: %w", "voice profile %q has no
// provider set", "voice profile %q: %w: %q" (ErrTTSProviderNotInCatalog()),
// "voice profile %q: %w" (the lookup's failure; without a lookup "no
// credential resolver configured for TTS provider %q"), "voice profile %q:
// no credential stored for TTS provider %q".
base::Result<ResolvedProfile> Resolve(const base::Context& ctx, const std::string& dir, const std::string& id,
                                      const CredentialLookup& lookup);

// The endpoint of a provider: the value of ZARNU_TTS_<ID>_ENDPOINT (the
// canonical id upper-cased in ASCII) when it is not empty, else fallback.
std::string endpointFor(const std::string& provider, std::string_view fallback);

// The default endpoint of a canonical provider id; empty for most.
std::string_view defaultTTSEndpoint(const std::string& provider);

// lookup's answer for provider; the "no credential resolver" error without
// one.
base::Result<std::string> resolveCredential(const base::Context& ctx, const CredentialLookup& lookup,
                                            const std::string& provider);

}  // namespace voice

#endif  // VOICE_RESOLVE_H_
