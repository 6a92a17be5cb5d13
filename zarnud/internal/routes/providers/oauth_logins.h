// Browser sign-in of model providers: "/api/auth/login/<id>" starts a
// session and answers the URL to open; in the callback flow a background
// task waits for the provider's redirect to the attempt's loopback
// listener (at most 600 s), in the paste flow "/api/auth/callback/<id>"
// takes the code the user copies back. A stored credential is followed by
// a connection test, and the progress reaches the event stream as provider
// events. "/api/auth/logout/<id>" ends the session and removes the stored
// credential; "/api/auth/status" lists which providers hold which kind of
// credential. At most one session per provider: a new login replaces the
// old one and waits until its task has finished. Safe from any thread; the
// sessions live in memory only.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_OAUTH_LOGINS_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_OAUTH_LOGINS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "custody/status.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/routes/providers/provider_event.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One prepared sign-in. Only its owner closes it; Complete and Close are
// never called at once.
class OAuthAttempt {
 public:
  virtual ~OAuthAttempt() = default;
  virtual std::string AuthorizeURL() const = 0;
  // The user pastes the code back (no listener).
  virtual bool Paste() const = 0;
  // Waits for the callback's code until ctx ends, exchanges it and stores
  // the credential.
  virtual base::Error Complete(const base::Context& ctx) = 0;
  // Exchanges a pasted code and stores the credential.
  virtual base::Error CompleteWithCode(const base::Context& ctx, const std::string& code) = 0;
  virtual void Close() = 0;
};

// Starts an attempt for a provider.
using OAuthAttemptFactory =
    std::function<base::Result<std::shared_ptr<OAuthAttempt>>(const base::Context&, const std::string& provider)>;

// The custody sign-in of the credentials layer (BeginLogin, CompleteLogin).
base::Result<std::shared_ptr<OAuthAttempt>> BeginLogin(const base::Context& ctx, const std::string& provider);

struct OAuthOptions {
  OAuthAttemptFactory begin = BeginLogin;
  // The provider event emitter; none when the daemon has no broadcaster.
  ProviderEventEmitter emit;
  // The custody statuses of every defined account.
  std::function<base::Result<std::vector<custody::Status>>(const base::Context&)> loadStatuses;
  // One line of the daemon's process log per finished callback-flow sign-in.
  std::function<void(const std::string&)> log;
  // The clock of a session's age (the wall clock when empty).
  base::Clock clock;
  // How long a callback-flow session waits for its redirect.
  std::chrono::nanoseconds callbackLimit = std::chrono::seconds(600);
  // The connection test after a sign-in, and the cache its models go to.
  Probe probe = DefaultProbe();
  modelsync::Cache* models = nullptr;  // the process's cache when null
};

class OAuthLogins {
 public:
  explicit OAuthLogins(OAuthOptions options);

  Endpoint LoginHandler() const;
  Endpoint CallbackHandler() const;
  Endpoint LogoutHandler() const;
  Endpoint StatusHandler() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// "oauth <id>: state_matched=<m> credential_received=<r> outcome=<o>" of a
// finished callback-flow sign-in; it never carries a code or a token.
std::string CompletionLogLine(const std::string& provider, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_OAUTH_LOGINS_H_
