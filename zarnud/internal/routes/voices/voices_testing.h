// Test support for the voice endpoints: a registry that runs each "voice"
// command in process on the voice library over a temporary voices folder
// (answering as zarnu-tools prints), logs every command it runs and can be
// told to fail one; and a handler call with an unversioned request.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICES_TESTING_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICES_TESTING_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnud/internal/synthd/registry.h"

namespace zarnud::voicesd {

class LibraryRegistry : public synthd::VoiceRegistry {
 public:
  explicit LibraryRegistry(std::string dir) : dir_(std::move(dir)) {}

  // The commands run so far, as "get <id>", "bind-provider <id>", ...
  std::vector<std::string> Log();
  // How often a command ("bind-provider") ran.
  int Count(const std::string& command);
  // Makes every later run of command fail with err.
  void Fail(const std::string& command, base::Error err);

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
  // Logs the command; its injected failure, if any.
  base::Error run(const std::string& command, const std::string& id);

  std::string dir_;
  std::mutex mu_;
  std::vector<std::string> log_;
  std::map<std::string, base::Error> failures_;
};

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICES_TESTING_H_
