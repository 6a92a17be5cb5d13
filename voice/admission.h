// Candidate admission: before the daemon asks a hosted speech provider to
// design or clone a voice for a draft profile, the candidate request claims
// the draft, so that at most one unresolved candidate exists per draft and a
// retried request finds its own claim again. Every refusal is the one
// conflict error (registry.h); the registry's lock, load and write errors
// pass on unchanged. Safe from several threads and processes: the check and
// the change run under the registry lock.
//
//   base::Result<voice::CandidateClaim> c =
//       voice::ClaimCandidate(dir, id, "gemini-tts", "", fingerprint, key_hash);
//   if (c.ok() && c->fresh) { ... }   // c->profile.candidate_admission->id
#ifndef VOICE_ADMISSION_H_
#define VOICE_ADMISSION_H_

#include <string>

#include "base/result.h"
#include "voice/profile.h"
#include "voice/registry_steps.h"

namespace voice {

// The outcome of a claim.
struct CandidateClaim {
  Profile profile;     // "profile": after the claim
  bool fresh = false;  // "fresh": this call issued the admission
  static const jsonx::RecordDesc& JsonFields();
};

// Claims the draft for the request of fingerprint and key_hash. A profile
// already claimed by the same digests and provider (admission_id empty or
// equal to its claim id) gives fresh false; an unclaimed provider draft of
// provider without a pending stock selection, asked with an empty
// admission_id, gets a new claim id and fresh true.
base::Result<CandidateClaim> ClaimCandidate(const std::string& dir, const std::string& id, const std::string& provider,
                                            const std::string& admission_id, const std::string& fingerprint,
                                            const std::string& key_hash);

// Removes an admission identical in all three members, while no binding is
// held.
base::Result<Profile> ReleaseCandidate(const std::string& dir, const std::string& id, const std::string& admission_id,
                                       const std::string& fingerprint, const std::string& key_hash);

// One write cycle on the profile with that id, written even when change
// altered nothing: an unknown id is the conflict error; the change's error
// is returned and nothing written.
base::Result<Profile> mutateCandidateAdmission(const std::string& dir, const std::string& id,
                                               const std::function<base::Error(Profile& profile)>& change);

// "claim_" and 32 lower-case hexadecimal digits of 16 secure random bytes;
// the conflict error when the source fails.
base::Result<std::string> issueAdmissionID();

}  // namespace voice

#endif  // VOICE_ADMISSION_H_
