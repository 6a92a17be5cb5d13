// Hosted voice candidates: a provider voice that the hosted speech provider
// designs from a description or clones from a recording for one draft
// voice profile. Before the engine is asked, the request claims the draft
// in the registry (an admission), so one draft never has two unresolved
// candidates, and a repeated request finds the generation it dispatched
// before (its receipt) instead of dispatching again. The registry and the
// engine together are the record, tied by the candidate labels; nothing is
// kept here. The registry commands (zarnu-tools "voice ...") are reached
// through CandidateRegistry. Refusals are Rejections. Safe from any thread
// as far as the registry and engine are.
#ifndef ZARNUD_INTERNAL_SYNTHD_CANDIDATES_H_
#define ZARNUD_INTERNAL_SYNTHD_CANDIDATES_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "synth/hosted.h"
#include "voice/profile.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/builders.h"
#include "zarnud/internal/synthd/request.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// The registry commands of the candidate steps; each answers the tool's
// output (the profile, or for a claim the claim record) or its failure.
class CandidateRegistry : public VoiceResolver {
 public:
  // "voice claim-candidate <id>" with {"provider","admission"}.
  virtual base::Result<std::string> VoiceClaimCandidate(const base::Context& ctx, const std::string& id,
                                                        const std::string& claim) = 0;
  // "voice release-candidate <id>" with {"admission"}.
  virtual base::Result<std::string> VoiceReleaseCandidate(const base::Context& ctx, const std::string& id,
                                                          const std::string& release) = 0;
  // "voice bind-provider <id>" with a candidate binding.
  virtual base::Result<std::string> VoiceBindProvider(const base::Context& ctx, const std::string& id,
                                                      const std::string& binding) = 0;
  // "voice reserve-provider-cleanup <id>" with a candidate binding.
  virtual base::Result<std::string> VoiceReserveProviderCleanup(const base::Context& ctx, const std::string& id,
                                                                const std::string& binding) = 0;
  // "voice transition-provider <id>" with {"voice","expected","next"}.
  virtual base::Result<std::string> VoiceTransitionProvider(const base::Context& ctx, const std::string& id,
                                                            const std::string& transition) = 0;
};

// A coded refusal answered with exactly its status, code and message; its
// error's text is the message.
struct KeepError {
  int status = 0;
  std::string code;
  std::string message;
};

base::Error Keep(int status, std::string code, std::string message);
// The KeepError err carries, or null.
const KeepError* FindKeepError(const base::Error& err);
// Answers err's KeepError, or 500 with fallback_code and fallback_message
// (the error's own text when that is empty).
void WriteKeepError(server::ResponseWriter& w, const base::Error& err, const std::string& fallback_code,
                    const std::string& fallback_message = "");

// The input of "voice claim-candidate" (and, without a provider, of
// "voice release-candidate").
struct CandidateClaimInput {
  std::string provider;
  voice::CandidateAdmission admission;
  static const jsonx::RecordDesc& JsonFields();
};

// The input of "voice transition-provider".
struct ProviderTransition {
  synth::ProviderVoiceRef voice;
  std::string expected;
  std::string next;
  static const jsonx::RecordDesc& JsonFields();
};

// The transition request {"voice","expected","next"} of a binding's voice.
base::Result<std::string> TransitionRequest(const synth::ProviderVoiceRef& voice, const std::string& expected,
                                            const std::string& next);

// The candidate labels.
inline constexpr const char* kCandidateProfile = "candidate_voice_profile";
inline constexpr const char* kCandidateOrigin = "candidate_origin";
inline constexpr const char* kCandidateFingerprint = "candidate_request_fingerprint";
inline constexpr const char* kCandidateKeyHash = "candidate_key_hash";
inline constexpr const char* kCandidateAdmissionID = "candidate_admission_id";

// The label's value, "" when absent.
std::string LabelOf(const std::map<std::string, std::string>& labels, const std::string& name);
// "cloned" for a "voice.clone" origin label, else "designed".
std::string CandidateOrigin(const std::map<std::string, std::string>& labels);
// The admission the generation's labels name.
voice::CandidateAdmission AdmissionOf(const synth::Generation& g);
// Whether the profile's admission equals the generation's three labels,
// none of them empty.
bool AdmissionMatches(const voice::Profile& profile, const synth::Generation& g);

// The design or clone task of a "voice.design" or "voice.clone" request on
// the first certified choice of hosted that serves it.
base::Result<BuiltTask> BuildVoiceCandidate(std::shared_ptr<const synth::Hosted> hosted, const GenerationRequest& req);
// The task builder of both kinds, over the certified profiles.
base::Result<BuiltTask> BuildHostedCandidateTask(const base::Context& ctx, VoiceResolver& resolver,
                                                 const GenerationRequest& req);

// The labels of a generation request: for "voice.design" and "voice.clone"
// exactly the candidate labels, once the clone's recordings and the target
// draft are checked; else the take labels (none without project and event).
base::Result<std::map<std::string, std::string>> CandidateLabels(const base::Context& ctx, synth::Engine& engine,
                                                                 VoiceResolver& resolver, const GenerationRequest& req);

// The claimed draft and whether this request's claim is new.
struct ClaimedCandidate {
  voice::Profile profile;
  bool fresh = false;
};

// Claims the draft named by the request's candidate labels, adding the
// fingerprint, key hash and admission id labels to request.
base::Result<ClaimedCandidate> ReserveCandidateRequest(const base::Context& ctx, CandidateRegistry& registry,
                                                       synth::Request& request);
// The request's receipt when it was dispatched before, else (for a fresh
// claim on a draft that still waits) the engine's new generation.
base::Result<synth::Generation> AcceptAdmittedCandidate(const base::Context& ctx, synth::Engine& engine,
                                                        const std::optional<ClaimedCandidate>& claimed,
                                                        const synth::Request& request);

// Whether g proves that this very request was dispatched under the
// profile's admission.
bool MatchingCandidateReceipt(const voice::Profile& profile, const synth::Generation& g, const synth::Request& request);
// Whether the profile's active binding is g's voice, taken under its
// admission.
bool OwnsCandidateReceipt(const voice::Profile& profile, const synth::Generation& g);

// Releases the admission of a candidate that failed without provider work.
base::Error ReleaseNoWorkCandidate(const base::Context& ctx, CandidateRegistry& registry, const synth::Generation& g);

// Deletes a candidate that was not accepted, with its provider voice (the
// registry first reserving the cleanup), or releases the reservation of one
// that did no provider work; the generation afterwards. Refusals are
// KeepErrors.
base::Result<synth::Generation> DeleteVoiceCandidate(const base::Context& ctx, synth::Engine& engine,
                                                     CandidateRegistry& registry, const synth::Hosted& hosted,
                                                     const std::string& generation_id);
// POST ".../<id>/delete-voice": DeleteVoiceCandidate, answered.
void ServeDeleteVoice(synth::Engine& engine, CandidateRegistry* registry, const synth::Hosted& hosted,
                      server::ResponseWriter& w, server::Request& r, const std::string& generation_id);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_CANDIDATES_H_
