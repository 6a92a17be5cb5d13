// The credential resolver: turns a provider id into the bearer value that a
// call sends. It maps the provider to a custody account, reads the account's
// credential, refreshes an OAuth token set that expires within 5 minutes
// (one refresh at a time in the process, and across processes under the
// store's refresh lock, re-checking the window once the lock is held), and
// picks the value to send. Every operation opens the custody store afresh.
// Safe from several threads.
//
//   base::Result<std::string> key = credentials::Resolve(ctx, "openai");
#ifndef CREDENTIALS_RESOLVER_H_
#define CREDENTIALS_RESOLVER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "custody/custody.h"
#include "custody/errors.h"
#include "providercatalog/catalog.h"

namespace credentials {

// "account not defined".
const base::Error& ErrAccountNotDefined();
// "token refresh failed".
const base::Error& ErrTokenRefreshFailed();
// "no credential in the environment".
const base::Error& ErrNoCredentialInEnvironment();
// "credentials: sign in again".
const base::Error& ErrSignInAgain();
// "no OAuth client registered to Zarnu".
const base::Error& ErrClientNotRegistered();
// custody's "custody: credential absent".
inline const base::Error& ErrCredentialAbsent() { return custody::ErrCredentialAbsent(); }

// A provider whose OAuth sign-in has no registered client; the text is the
// user message alone.
struct ClientNotRegisteredError {
  std::string provider;
  std::string message;
};

// ZARNU_CUSTODY_PATH when set, else ~/.zarnu/custody.json.
base::Result<std::string> StorePath();
// A custody handle over the store path with an empty configured table.
base::Result<custody::Custody> Open();
// The store's account table.
base::Result<custody::AccountTable> Table(const base::Context& ctx);
// The account of a provider: its own id, else the one account whose fields
// name the key variable.
std::optional<std::string> AccountID(const custody::AccountTable& table, const std::string& provider,
                                     const std::string& env_var);
// None, or the ClientNotRegisteredError of a provider without a registered
// sign-in client.
base::Error ClientRegistered(const std::string& provider);

class Resolver {
 public:
  // An uninitialised resolver; every method refuses it.
  Resolver() = default;
  explicit Resolver(providercatalog::Catalog catalog)
      : catalog_(std::make_shared<providercatalog::Catalog>(std::move(catalog))) {}

  // The bearer value of a provider; empty for one that needs no credential.
  base::Result<std::string> APIKey(const base::Context& ctx, const std::string& provider) const;
  // Stores key as the account's single field "key".
  base::Error Store(const base::Context& ctx, const std::string& account, const std::string& key) const;
  // Deletes the account's credential; an absent one is no error.
  base::Error Remove(const base::Context& ctx, const std::string& account) const;

  // The custody handle (internal steps, shared with the operations).
  base::Result<custody::Custody> open() const;
  // Whether a provider is answered without any credential.
  bool NeedsNoCredential(const std::string& provider) const;
  // The account definition of a provider in table.
  base::Result<custody::Account> AccountIn(const std::string& provider, const custody::AccountTable& table) const;
  // The handle with the provider's account.
  base::Result<std::pair<custody::Custody, custody::Account>> AccountOf(const base::Context& ctx,
                                                                        const std::string& provider) const;
  // The account's credential, refreshed first when it expires within 5 min.
  base::Result<custody::Credential> ResolveFresh(const base::Context& ctx, const custody::Custody& c,
                                                 const std::string& account) const;
  const providercatalog::Catalog* catalog() const { return catalog_.get(); }

 private:
  std::shared_ptr<const providercatalog::Catalog> catalog_;
};

// A resolver over a freshly loaded embedded catalogue.
base::Result<Resolver> NewResolver();
// NewResolver, then APIKey.
base::Result<std::string> Resolve(const base::Context& ctx, const std::string& provider);
// The value to send: "access_token" of a token set, else "key".
base::Result<std::string> BearerToken(const custody::Credential& c);
// Runs f with the provider's key in a buffer that is wiped afterwards, only
// when the provider's account is scope.
base::Error WithProviderAPIKey(const base::Context& ctx, const std::string& provider, const std::string& scope,
                               const std::function<base::Error(std::string& key)>& f);

// How long a refresh request may take, so that a hung token endpoint cannot
// hold the refresh lock of every process.
inline constexpr std::chrono::seconds kRefreshRequestTimeout{30};

}  // namespace credentials

#endif  // CREDENTIALS_RESOLVER_H_
