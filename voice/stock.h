// Stock voice selection: giving a voice profile one of the hosted
// provider's prebuilt voices in three steps recorded on the profile, all
// under the registry lock. Select reserves a draft with a pending selection
// and a fresh claim id; the audition guard lets exactly one speech call use
// the voice while the selection is pending; accept records the audition's
// proof and an active binding of origin "stock"; release drops a selection
// whose audition failed. After acceptance every speech call with the voice
// runs inside the dispatch lease, which keeps the registry locked for the
// whole call and requires the profile to still bind exactly that voice.
//
// The guards hold the lock while their callback runs and release it on
// every way out, a failing callback included; the lock is not re-entrant,
// so a callback must not call any registry operation that writes (reads are
// fine). Safe from several threads and processes.
//
//   base::Error err = voice::WithActiveProviderBinding(dir, id, [&] { return Speak(voice_ref); }, voice_ref);
//   if (base::Is(err, voice::ErrProviderBindingRequired())) { ... }
#ifndef VOICE_STOCK_H_
#define VOICE_STOCK_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "synth/record.h"
#include "voice/profile.h"

namespace voice {

// A call made while the registry lock is held.
using LockedCall = std::function<base::Error()>;

// Reserves the provider draft for intent with a new claim id; the same
// intent again succeeds unchanged. Refusals (invalid intent, unknown id, a
// different pending selection, an admission, not a draft, a failed random
// source): the conflict error; the registry's errors unchanged.
base::Result<Profile> SelectStockVoice(const std::string& dir, const std::string& id,
                                       const StockSelectionIntent& intent);

// Runs call under the lock when the profile's pending selection is exactly
// selection (valid), it holds neither binding nor admission and is still a
// draft of the voice's provider: the call's error, unchanged. Anything else,
// a lock or load failure included: the conflict error, the call not made.
base::Error WithPendingStockSelection(const std::string& dir, const std::string& id, const LockedCall& call,
                                      const PendingStockSelection& selection);

// Clears a pending selection that equals selection in every member; the
// conflict error otherwise.
base::Result<Profile> ReleaseStockSelection(const std::string& dir, const std::string& id,
                                            const PendingStockSelection& selection);

// Binds the auditioned voice: the profile's provider voice id becomes the
// voice's id, its binding {voice, "active", now in UTC, "stock"} and its
// audition proof proof; the selection stays. The same proof again succeeds
// unchanged. Refusals: the conflict error; the registry's errors unchanged.
base::Result<Profile> AcceptStockVoice(const std::string& dir, const std::string& id, const StockAuditionProof& proof);

// Runs call under the lock when the profile's binding resolves for voice's
// scope now (ResolveProviderBinding) to exactly voice: the call's error,
// unchanged. Anything else, a lock or load failure included:
// ErrProviderBindingRequired(), the call not made.
base::Error WithActiveProviderBinding(const std::string& dir, const std::string& id, const LockedCall& call,
                                      const synth::ProviderVoiceRef& voice);

}  // namespace voice

#endif  // VOICE_STOCK_H_
