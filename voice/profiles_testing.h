// Fixtures of the registry's tests, benchmark and helper program: well-formed
// profiles in each of the registry's states, the digests and voices they
// hold, and probes of the voices folder (its file, its temporaries, its
// lock). Not for use from several threads.
#ifndef VOICE_PROFILES_TESTING_H_
#define VOICE_PROFILES_TESTING_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "synth/record.h"
#include "voice/bindings.h"
#include "voice/profile.h"

namespace voicetest {

// The hosted design-and-clone provider of the shipped catalogue.
inline constexpr const char* kDraftProvider = "gemini-tts";
inline constexpr const char* kAccount = "acct-1";
inline constexpr const char* kProject = "proj-1";

// "sha256:" and 64 times digit.
std::string Hash(char digit);

// A plain profile with that id and name.
voice::Profile Plain(const std::string& id, const std::string& name);
// A plain, named profile of the draft provider.
voice::Profile Draft(const std::string& id);

// A custom voice of the draft provider, expiring an hour from now.
synth::ProviderVoiceRef CustomVoice(const std::string& voice_id = "voice_design_1");
// A prebuilt voice of the draft provider.
synth::ProviderVoiceRef StockVoice(const std::string& voice_id = "Kore");

// A valid admission with fingerprint Hash(digit).
voice::CandidateAdmission Admission(char digit = '1');
// An active, accepted binding of voice with origin "designed".
voice::ProviderBinding Active(const synth::ProviderVoiceRef& voice);
// The bind request of CustomVoice() under Admission().
voice::CandidateBinding Candidate();

// A valid stock intent for StockVoice().
voice::StockSelectionIntent Intent();
// Intent() reserved under a claim id.
voice::PendingStockSelection Pending();
// An audition proof of Pending().
voice::StockAuditionProof Proof();

// A draft claimed with Admission() and bound to CustomVoice().
voice::Profile Bound(const std::string& id);
// A draft holding only Admission().
voice::Profile Claimed(const std::string& id);
// A draft that went through select and accept of StockVoice().
voice::Profile StockBound(const std::string& id);

// Writes profiles as the registry (through the validated write, under the
// lock); fails the test on an error.
void Seed(const std::string& dir, const std::vector<voice::Profile>& profiles);
// The bytes of "<dir>/profiles.json", or "<missing>".
std::string FileBytes(const std::string& dir);
// The names in dir that begin ".profiles-".
std::vector<std::string> Temporaries(const std::string& dir);
// Whether a LOCK_NB probe on a descriptor of its own takes the lock at once.
bool LockFree(const std::string& dir);
// Whether /proc/locks shows process pid waiting for the registry lock of
// dir (a thread of it counts as the process).
bool WaitingForLock(const std::string& dir, int pid);

}  // namespace voicetest

#endif  // VOICE_PROFILES_TESTING_H_
