// Provider voice bindings: a voice profile standing for a voice at a hosted
// speech provider. Which profiles may receive one (provider drafts), binding
// a candidate voice to its draft, recording a created voice for cleanup,
// moving a binding through its deletion states, the test that a binding is
// usable for synthesis, and the form of the common providers' voice ids.
// The changing operations use the registry's write cycle (registry.h); the
// tests are pure and take no lock. Every refusal leaves the registry as it
// was. Safe from several threads and processes.
//
//   base::Result<synth::ProviderVoiceRef> v =
//       voice::ResolveProviderBinding(profile, account, project, synth::Instant(base::Now()));
//   if (base::Is(v.error(), voice::ErrProviderBindingRequired())) { ... }
#ifndef VOICE_BINDINGS_H_
#define VOICE_BINDINGS_H_

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "synth/record.h"
#include "voice/profile.h"

namespace voice {

// "voice requires an accepted provider binding".
const base::Error& ErrProviderBindingRequired();
// "TTS provider is not in the provider catalog".
const base::Error& ErrTTSProviderNotInCatalog();

// What a hosted voice candidate brings to its draft: the binding to record
// and the admission that reserved the draft.
struct CandidateBinding {
  ProviderBinding binding;       // "binding"
  CandidateAdmission admission;  // "admission"
  static const jsonx::RecordDesc& JsonFields();
};

// Whether profile waits for a voice of provider: it names exactly that
// provider and a non-blank name, holds no binding, audition proof, provider
// voice id or reference recording, and the catalogue, loaded afresh, has a
// cloud provider of exactly that id with the adapter "gemini-developer-tts".
// A catalogue that does not load gives false.
bool IsProviderDraft(const std::string& provider, const Profile& profile);

// The bound voice when the binding is active, accepted, carries an expiry
// if custom, has not expired at now, and names a well-formed voice of the
// account, project and profile whose provider the catalogue knows under
// exactly that id. Failures: ErrProviderBindingRequired(),
// ErrTTSProviderNotInCatalog(), "voice: load provider catalogue: %w".
base::Result<synth::ProviderVoiceRef> ResolveProviderBinding(const Profile& profile, const std::string& account,
                                                             const std::string& project, const synth::Instant& now);

// Binds an accepted, unexpired custom voice to the draft that candidate's
// admission reserved; the same binding again returns the profile unchanged
// and writes nothing. Refusals: the conflict error, ResolveProviderBinding's
// errors, "voice profile not found"; the registry's errors unchanged.
base::Result<Profile> BindProviderVoice(const std::string& dir, const std::string& id,
                                        const CandidateBinding& candidate);

// Records a custom voice that was created for the reserved draft but not
// accepted, with its binding in state "deleting", so that its cleanup is
// owed. Refusals as for BindProviderVoice (the expiry is not tested).
base::Result<Profile> ReserveProviderCleanup(const std::string& dir, const std::string& id,
                                             const CandidateBinding& candidate);

// Moves the binding of exactly that custom voice from expected to next:
// "active" to "deleting", "deleting" to "deleted" or "cleanup_pending",
// "cleanup_pending" to "deleted". Refusals: the conflict error, "voice
// profile not found"; the registry's errors unchanged.
base::Result<Profile> TransitionProviderVoice(const std::string& dir, const std::string& id,
                                              const std::string& expected, const std::string& next,
                                              const synth::ProviderVoiceRef& voice);

// The form check of a provider's voice id for "elevenlabs", "polly",
// "aws_polly", "azure", "azure_tts" and "kittentts" (others take any id; an
// empty id always passes), with the message naming the expected form.
base::Error ValidateProviderVoiceID(const std::string& provider, const std::string& voice_id);

// The binding's voice when it is a well-formed voice of the account and
// project and of this profile, and the catalogue, loaded afresh, knows the
// profile's provider under exactly that id. Failures as for
// ResolveProviderBinding.
base::Result<synth::ProviderVoiceRef> providerBindingIdentity(const Profile& profile, const std::string& account,
                                                              const std::string& project);

}  // namespace voice

#endif  // VOICE_BINDINGS_H_
