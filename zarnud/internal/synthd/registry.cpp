/*
 * Forwards each voice call to the query runner's method of the same name, with the arguments
 * unchanged, and hands back its answer or error as it came. The resolver and the registry differ
 * only in the interface they serve; both hold just a pointer to the runner. They do not own it, so
 * the runner must outlive them. Nothing is cached, retried or checked on the way.
 */
#include "zarnud/internal/synthd/registry.h"

namespace zarnud::synthd {

// Makes the same runner call as RunnerRegistry::VoiceGet, so both interfaces give the runner's
// view of a profile.
base::Result<std::string> RunnerResolver::VoiceGet(const base::Context& ctx, const std::string& id) {
  return runner_->VoiceGet(ctx, id);
}

base::Result<std::string> RunnerRegistry::VoiceGet(const base::Context& ctx, const std::string& id) {
  return runner_->VoiceGet(ctx, id);
}

base::Result<std::string> RunnerRegistry::VoiceList(const base::Context& ctx) { return runner_->VoiceList(ctx); }

// The patch travels as plain text; a malformed one is not noticed here, and any complaint comes
// from the runner.
base::Result<std::string> RunnerRegistry::VoiceUpdate(const base::Context& ctx, const std::string& id,
                                                      const std::string& patch) {
  return runner_->VoiceUpdate(ctx, id, patch);
}

base::Result<std::string> RunnerRegistry::VoiceTransitionProvider(const base::Context& ctx, const std::string& id,
                                                                  const std::string& transition) {
  return runner_->VoiceTransitionProvider(ctx, id, transition);
}

base::Result<std::string> RunnerRegistry::VoiceBindProvider(const base::Context& ctx, const std::string& id,
                                                            const std::string& binding) {
  return runner_->VoiceBindProvider(ctx, id, binding);
}

base::Result<std::string> RunnerRegistry::VoiceReserveProviderCleanup(const base::Context& ctx, const std::string& id,
                                                                      const std::string& binding) {
  return runner_->VoiceReserveProviderCleanup(ctx, id, binding);
}

base::Result<std::string> RunnerRegistry::VoiceClaimCandidate(const base::Context& ctx, const std::string& id,
                                                              const std::string& claim) {
  return runner_->VoiceClaimCandidate(ctx, id, claim);
}

base::Result<std::string> RunnerRegistry::VoiceReleaseCandidate(const base::Context& ctx, const std::string& id,
                                                                const std::string& release) {
  return runner_->VoiceReleaseCandidate(ctx, id, release);
}

}  // namespace zarnud::synthd
