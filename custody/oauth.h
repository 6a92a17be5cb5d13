// OAuth authorization-code logins with PKCE (S256) and token refresh. A
// LoginAttempt carries one login from its authorize URL to the code: over a
// loopback listener on 127.0.0.1 that it binds itself (registered ports only,
// never another one), or a code that the user pastes or that an application
// URL scheme delivers. Exchange trades the code for a token set,
// ExchangeKey for an API key; RefreshTokenSet renews a token set. Authorize
// and token URLs must be https (plain http only to a loopback host); this is
// checked when an attempt is made and when a token form is posted, not when
// a definition is validated. Token answers are read up to 1 MiB.
//
// A LoginAttempt is used by one thread at a time; Wait serves the callback on
// a thread of its own and stops it within 2 seconds whatever the browser
// does. The free functions are safe from several threads.
//
//   auto attempt = custody::NewLoginAttempt(*account.oauth);
//   Open((*attempt)->AuthorizeURL());
//   base::Result<std::string> code = (*attempt)->Wait(ctx);
//   base::Result<custody::TokenSet> tokens = (*attempt)->Exchange(ctx, http, *code);
#ifndef CUSTODY_OAUTH_H_
#define CUSTODY_OAUTH_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "custody/account.h"
#include "custody/http.h"
#include "custody/secret.h"

namespace custody {

// A PKCE verifier and its S256 challenge.
struct PKCE {
  std::string verifier;   // 43 characters of unpadded base64url
  std::string challenge;  // base64url of the SHA-256 of the verifier
};
// A fresh pair from 32 random bytes.
base::Result<PKCE> GeneratePKCE();
// The pair of the given 32 octets (for known test vectors).
PKCE PKCEFromOctets(std::string_view octets);

// The result of a token exchange or refresh.
struct TokenSet {
  Secret access_token;
  Secret refresh_token;
  std::optional<base::Time> expires_at;  // UTC; none when no lifetime was given
};

class LoginAttempt {
 public:
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  // The URL to open in the user's browser.
  std::string AuthorizeURL() const;
  // The redirect URI sent to the provider.
  std::string RedirectURI() const;
  bool PasteMode() const { return config_.redirect.mode == "paste"; }
  bool SchemeMode() const { return config_.redirect.mode == "scheme"; }
  // The loopback port, 0 without a listener.
  int Port() const { return port_; }
  const std::string& State() const { return state_; }

  // Serves the loopback callback and returns its authorization code. The
  // first request, on any path, settles the attempt; a wrong state ends it.
  base::Result<std::string> Wait(const base::Context& ctx);
  // Closes the listener if it is still open.
  base::Error Close();

  // The token set for an authorization code.
  base::Result<TokenSet> Exchange(const base::Context& ctx, HttpDoer& http, const std::string& code) const;
  // The API key for an authorization code (an "api_key" exchange).
  base::Result<Secret> ExchangeKey(const base::Context& ctx, HttpDoer& http, const std::string& code) const;

 private:
  friend base::Result<std::shared_ptr<LoginAttempt>> NewLoginAttempt(const OAuthConfig& config);
  LoginAttempt() = default;
  bool stateInCallback() const;

  OAuthConfig config_;
  std::string verifier_;
  std::string state_;
  int listener_ = -1;
  int port_ = 0;
  bool served_ = false;
};

// A prepared attempt; binds the loopback listener when the mode needs one.
base::Result<std::shared_ptr<LoginAttempt>> NewLoginAttempt(const OAuthConfig& config);

// A new token set for a refresh token; a provider that does not rotate
// refresh tokens keeps the old one.
base::Result<TokenSet> RefreshTokenSet(const base::Context& ctx, HttpDoer& http, const Secret& refresh_token,
                                       const OAuthConfig& config);

}  // namespace custody

#endif  // CUSTODY_OAUTH_H_
