// The credential operations of the daemon's settings, provider and sign-in
// endpoints, by provider id: statuses, storing and removing keys, importing
// a key from the environment, OAuth sign-in, and the environment of child
// processes with every credential variable of the store removed. Each call
// opens the custody store afresh; nothing is kept. Safe from several threads.
#ifndef CREDENTIALS_OPERATIONS_H_
#define CREDENTIALS_OPERATIONS_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "custody/oauth.h"
#include "custody/status.h"

namespace credentials {

// The status of every account the store defines.
base::Result<std::vector<custody::Status>> Statuses(const base::Context& ctx);
// The status of the provider's account.
base::Result<custody::Status> Status(const base::Context& ctx, const std::string& provider);
// Stores an API key for the provider's account.
base::Error SetKey(const base::Context& ctx, const std::string& provider, const std::string& key);
// Deletes the stored credential of the provider's account.
base::Error Remove(const base::Context& ctx, const std::string& provider);
// Stores the provider's credential from the process environment.
base::Error ImportFromEnv(const base::Context& ctx, const std::string& provider);
// Starts an OAuth sign-in.
base::Result<std::shared_ptr<custody::LoginAttempt>> BeginLogin(const base::Context& ctx, const std::string& provider);
// Exchanges the authorization code with the default HTTP client and stores
// the result.
base::Error CompleteLogin(const base::Context& ctx, const std::string& provider, custody::LoginAttempt* attempt,
                          const std::string& code);
// The environment for a child process: the process environment without the
// variables that the store's accounts name, except those of the requested
// providers.
base::Result<std::vector<std::string>> Env(const base::Context& ctx, const std::vector<std::string>& providers);
// Env over a given environment instead of the process's.
base::Result<std::vector<std::string>> EnvFrom(const base::Context& ctx, const std::vector<std::string>& providers,
                                               const std::vector<std::string>& environment);
// The ChatGPT account id in a code-assistant access token.
base::Result<std::string> CodexAccountID(const std::string& access_token);

}  // namespace credentials

#endif  // CREDENTIALS_OPERATIONS_H_
