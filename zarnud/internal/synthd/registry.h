// The voice-profile registry as the daemon's voice endpoints reach it: the
// zarnu-tools "voice" commands, each run once per call through the query
// runner (RunnerRegistry), or any stand-in with the same answers; and the
// voice resolver over the same runner (RunnerResolver). Every call answers
// the tool's trimmed output or its failure. Safe from any thread as far as
// the implementation is; both runner classes are.
#ifndef ZARNUD_INTERNAL_SYNTHD_REGISTRY_H_
#define ZARNUD_INTERNAL_SYNTHD_REGISTRY_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::synthd {

class VoiceRegistry : public CandidateRegistry {
 public:
  // "voice list": the registry's profiles as one JSON array.
  virtual base::Result<std::string> VoiceList(const base::Context& ctx) = 0;
  // "voice update <id>" with the patch on its input: the updated profile.
  virtual base::Result<std::string> VoiceUpdate(const base::Context& ctx, const std::string& id,
                                                const std::string& patch) = 0;
};

// The voice resolver over the query runner ("voice get").
class RunnerResolver : public VoiceResolver {
 public:
  explicit RunnerResolver(query::Runner* runner) : runner_(runner) {}
  base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& id) override;

 private:
  query::Runner* runner_;
};

// The registry through zarnu-tools.
class RunnerRegistry : public VoiceRegistry {
 public:
  explicit RunnerRegistry(query::Runner* runner) : runner_(runner) {}
  base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& id) override;
  base::Result<std::string> VoiceList(const base::Context& ctx) override;
  base::Result<std::string> VoiceUpdate(const base::Context& ctx, const std::string& id,
                                        const std::string& patch) override;
  base::Result<std::string> VoiceTransitionProvider(const base::Context& ctx, const std::string& id,
                                                    const std::string& transition) override;
  base::Result<std::string> VoiceBindProvider(const base::Context& ctx, const std::string& id,
                                              const std::string& binding) override;
  base::Result<std::string> VoiceReserveProviderCleanup(const base::Context& ctx, const std::string& id,
                                                        const std::string& binding) override;
  base::Result<std::string> VoiceClaimCandidate(const base::Context& ctx, const std::string& id,
                                                const std::string& claim) override;
  base::Result<std::string> VoiceReleaseCandidate(const base::Context& ctx, const std::string& id,
                                                  const std::string& release) override;

 private:
  query::Runner* runner_;
};

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_REGISTRY_H_
