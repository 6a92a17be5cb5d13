/*
 * Answers registry commands by calling the voice library directly on a folder. Each command first
 * passes through run, which logs it and may return an injected failure; only then is its JSON
 * input parsed and the library called, and the result goes back as indented JSON. The mutex covers
 * the log and the failures, not the library call.
 */
#include "zarnud/internal/routes/voices/voices_testing.h"

#include "base/format.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/admission.h"
#include "voice/bindings.h"
#include "voice/registry.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::voicesd {

namespace {

// Turns a library result into a command's output: an error passes through unchanged, a value
// becomes JSON indented by two spaces.
template <class T>
base::Result<std::string> printed(const base::Result<T>& value) {
  if (!value.ok()) return value.error();
  return jsonx::MarshalIndent(*value, "  ");
}

}  // namespace

std::vector<std::string> LibraryRegistry::Log() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

int LibraryRegistry::Count(const std::string& command) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const std::string& line : log_) {
    // The added space keeps "get" from matching a longer command that merely starts with it. The
    // second test finds commands logged without an id, such as "list".
    if (line.rfind(command + " ", 0) == 0 || line == command) ++n;
  }
  return n;
}

void LibraryRegistry::Fail(const std::string& command, base::Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second call for the same command replaces the first; an empty error makes the command work
  // again.
  failures_[command] = std::move(err);
}

base::Error LibraryRegistry::run(const std::string& command, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Logged before the failure lookup, so Count includes runs that were told to fail.
  log_.push_back(id.empty() ? command : command + " " + id);
  auto it = failures_.find(command);
  return it == failures_.end() ? base::Error() : it->second;
}

base::Result<std::string> LibraryRegistry::VoiceGet(const base::Context&, const std::string& id) {
  if (base::Error err = run("get", id)) return err;
  base::Result<voice::Profile> p = voice::GetProfile(dir_, id);
  // Only this command puts the tool's failure prefix before the library's error; the others pass
  // that error on as it is.
  if (!p.ok()) return base::Errorf("query failed: voiceGet: %w", p.error());
  return printed(p);
}

base::Result<std::string> LibraryRegistry::VoiceList(const base::Context&) {
  if (base::Error err = run("list", "")) return err;
  return printed(voice::LoadProfiles(dir_));
}

base::Result<std::string> LibraryRegistry::VoiceUpdate(const base::Context&, const std::string& id,
                                                       const std::string& patch) {
  if (base::Error err = run("update", id)) return err;
  return printed(voice::UpdateProfile(dir_, id, patch));
}

base::Result<std::string> LibraryRegistry::VoiceTransitionProvider(const base::Context&, const std::string& id,
                                                                   const std::string& transition) {
  if (base::Error err = run("transition-provider", id)) return err;
  synthd::ProviderTransition in;
  if (base::Error err = jsonx::Unmarshal(transition, &in)) {
    // The parser's own error is dropped for this fixed message, whereas the commands below return
    // theirs.
    return base::Error::New("provider voice mutation: invalid transition schema");
  }
  // The library receives the expected state along with the next one, so the caller has to name the
  // state it believes the binding is in.
  return printed(voice::TransitionProviderVoice(dir_, id, in.expected, in.next, in.voice));
}

base::Result<std::string> LibraryRegistry::VoiceBindProvider(const base::Context&, const std::string& id,
                                                             const std::string& binding) {
  if (base::Error err = run("bind-provider", id)) return err;
  voice::CandidateBinding in;
  if (base::Error err = jsonx::Unmarshal(binding, &in)) return err;
  return printed(voice::BindProviderVoice(dir_, id, in));
}

base::Result<std::string> LibraryRegistry::VoiceReserveProviderCleanup(const base::Context&, const std::string& id,
                                                                       const std::string& binding) {
  if (base::Error err = run("reserve-provider-cleanup", id)) return err;
  voice::CandidateBinding in;
  if (base::Error err = jsonx::Unmarshal(binding, &in)) return err;
  return printed(voice::ReserveProviderCleanup(dir_, id, in));
}

base::Result<std::string> LibraryRegistry::VoiceClaimCandidate(const base::Context&, const std::string& id,
                                                               const std::string& claim) {
  if (base::Error err = run("claim-candidate", id)) return err;
  synthd::CandidateClaimInput in;
  if (base::Error err = jsonx::Unmarshal(claim, &in)) return err;
  return printed(
      voice::ClaimCandidate(dir_, id, in.provider, in.admission.id, in.admission.fingerprint, in.admission.key_hash));
}

base::Result<std::string> LibraryRegistry::VoiceReleaseCandidate(const base::Context&, const std::string& id,
                                                                 const std::string& release) {
  if (base::Error err = run("release-candidate", id)) return err;
  synthd::CandidateClaimInput in;
  if (base::Error err = jsonx::Unmarshal(release, &in)) return err;
  // Reads the same input type as a claim, but the provider is not passed on: a release is
  // identified by the three admission values.
  return printed(voice::ReleaseCandidate(dir_, id, in.admission.id, in.admission.fingerprint, in.admission.key_hash));
}

}  // namespace zarnud::voicesd
