#include "credentials/resolver.h"

#include <openssl/crypto.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/filepath.h"
#include "base/format.h"
#include "custody/http.h"
#include "providercatalog/embedded.h"

namespace credentials {

const base::Error& ErrAccountNotDefined() {
  static const base::Error e = base::Error::New("account not defined");
  return e;
}
const base::Error& ErrTokenRefreshFailed() {
  static const base::Error e = base::Error::New("token refresh failed");
  return e;
}
const base::Error& ErrNoCredentialInEnvironment() {
  static const base::Error e = base::Error::New("no credential in the environment");
  return e;
}
const base::Error& ErrSignInAgain() {
  static const base::Error e = base::Error::New("credentials: sign in again");
  return e;
}
const base::Error& ErrClientNotRegistered() {
  static const base::Error e = base::Error::New("no OAuth client registered to Zarnu");
  return e;
}

namespace {

constexpr std::chrono::seconds kRefreshMargin{300};

std::mutex& refreshMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

const char* unregisteredMessage(const std::string& provider) {
  if (provider == "claude-ai") {
    return "Zarnu isn't registered with Anthropic for Claude.ai sign-in yet. Claude is available through an Anthropic "
           "API key.";
  }
  return nullptr;
}

base::Error notInitialised() { return base::Error::New("credentials: resolver not initialised"); }

}  // namespace

base::Result<std::string> StorePath() {
  const char* env = std::getenv("ZARNU_CUSTODY_PATH");
  if (env && *env) return std::string(env);
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    return custody::Unavailable({custody::kReasonUnreadable, "the user's home directory",
                                 "set HOME, or set ZARNU_CUSTODY_PATH", "$HOME is not defined"});
  }
  return base::filepath::Join({dir, ".zarnu", "custody.json"});
}

base::Result<custody::Custody> Open() {
  base::Result<std::string> path = StorePath();
  if (!path.ok()) return path.error();
  const char* env = std::getenv("ZARNU_CUSTODY_PATH");
  bool own_directory = !(env && *env);  // only the default ~/.zarnu folder is tightened
  base::Result<custody::Custody> c =
      custody::Custody::New(std::make_shared<custody::FileKeeper>(*path, own_directory), custody::AccountTable{});
  if (!c.ok()) return base::Errorf("open custody store: %w", c.error());
  return c;
}

base::Result<custody::AccountTable> Table(const base::Context& ctx) {
  base::Result<custody::Custody> c = Open();
  if (!c.ok()) return c.error();
  base::Result<custody::AccountTable> t = c->Accounts(ctx);
  if (!t.ok()) return base::Errorf("read custody accounts: %w", t.error());
  return t;
}

std::optional<std::string> AccountID(const custody::AccountTable& table, const std::string& provider,
                                     const std::string& env_var) {
  if (table.Get(provider)) return provider;
  if (env_var.empty()) return std::nullopt;
  std::vector<std::string> found;
  for (const std::string& id : table.ids()) {
    const custody::Account account = *table.Get(id);
    for (const custody::Field& f : account.fields) {
      bool names = false;
      for (const std::string& n : f.EnvNames()) names = names || n == env_var;
      if (names) {
        found.push_back(id);
        break;
      }
    }
  }
  if (found.size() == 1) return found[0];
  return std::nullopt;
}

base::Error ClientRegistered(const std::string& provider) {
  const char* message = unregisteredMessage(provider);
  if (!message) return {};
  return base::Error::WithPayload(message, ClientNotRegisteredError{provider, message}, {ErrClientNotRegistered()});
}

base::Result<Resolver> NewResolver() {
  base::Result<providercatalog::Catalog> c = providercatalog::Load();
  if (!c.ok()) return base::Errorf("load provider catalog: %w", c.error());
  return Resolver(std::move(*c));
}

base::Result<std::string> Resolve(const base::Context& ctx, const std::string& provider) {
  base::Result<Resolver> r = NewResolver();
  if (!r.ok()) return r.error();
  return r->APIKey(ctx, provider);
}

base::Result<custody::Custody> Resolver::open() const {
  if (!catalog_) return notInitialised();
  return Open();
}

bool Resolver::NeedsNoCredential(const std::string& provider) const {
  if (provider == "mock") return true;
  if (!catalog_) return false;
  for (const providercatalog::Provider& p : catalog_->providers) {
    if (p.id == provider) return !p.auth.requires_key;
  }
  return false;
}

base::Result<custody::Account> Resolver::AccountIn(const std::string& provider,
                                                   const custody::AccountTable& table) const {
  std::string env_var;
  if (catalog_) {
    for (const providercatalog::Provider& p : catalog_->providers) {
      if (p.id == provider) env_var = p.auth.env_var;
    }
  }
  std::optional<std::string> id = AccountID(table, provider, env_var);
  if (!id) {
    return base::Errorf("credentials: %s: %w; install the provider definitions with `zarnu-tools providers install`",
                        provider, ErrAccountNotDefined());
  }
  return *table.Get(*id);
}

base::Result<std::pair<custody::Custody, custody::Account>> Resolver::AccountOf(const base::Context& ctx,
                                                                                const std::string& provider) const {
  base::Result<custody::Custody> c = open();
  if (!c.ok()) return c.error();
  base::Result<custody::AccountTable> t = c->Accounts(ctx);
  if (!t.ok()) return base::Errorf("read custody accounts: %w", t.error());
  base::Result<custody::Account> a = AccountIn(provider, *t);
  if (!a.ok()) return a.error();
  return std::make_pair(*c, *a);
}

base::Result<custody::Credential> Resolver::ResolveFresh(const base::Context& ctx, const custody::Custody& c,
                                                         const std::string& account) const {
  auto resolve = [&]() -> base::Result<custody::Credential> {
    base::Result<custody::Credential> cred = c.Resolve(ctx, account);
    if (!cred.ok()) return base::Errorf("resolve %s credential: %w", account, cred.error());
    return cred;
  };
  base::Result<custody::Credential> cred = resolve();
  if (!cred.ok() || !cred->Expired(c.Now(), kRefreshMargin)) return cred;

  std::lock_guard<std::mutex> process(refreshMutex());
  // Other processes refresh through the same store: hold its refresh lock
  // across re-read, refresh and store, so a rotated refresh token is used
  // once.
  base::Result<custody::Unlock> unlock = c.keeper().LockRefresh(ctx);
  if (!unlock.ok()) return base::Errorf("%w for %s: %w", ErrTokenRefreshFailed(), account, unlock.error());
  struct Release {
    custody::Unlock& f;
    ~Release() { f(); }
  } release{*unlock};
  cred = resolve();
  if (!cred.ok() || !cred->Expired(c.Now(), kRefreshMargin)) return cred;
  auto [rctx, cancel] = base::WithTimeout(ctx, kRefreshRequestTimeout);
  base::Error err = c.Refresh(rctx, custody::DefaultHttpClient(), account);
  cancel();
  if (err) return base::Errorf("%w for %s: %w", ErrTokenRefreshFailed(), account, err);
  return resolve();
}

base::Result<std::string> BearerToken(const custody::Credential& c) {
  std::string field = c.cls == custody::kClassOAuthTokenSet ? "access_token" : "key";
  auto it = c.values.find(field);
  if (it == c.values.end() || it->second.IsZero()) {
    return base::Errorf("credentials: %s credential of class %q carries no %s field", c.account, c.cls, field);
  }
  return it->second.Expose();
}

base::Result<std::string> Resolver::APIKey(const base::Context& ctx, const std::string& provider) const {
  if (!catalog_) return notInitialised();
  if (NeedsNoCredential(provider)) return std::string();
  if (base::Error err = ClientRegistered(provider)) return err;
  auto found = AccountOf(ctx, provider);
  if (!found.ok()) return found.error();
  base::Result<custody::Credential> cred = ResolveFresh(ctx, found->first, found->second.id);
  if (!cred.ok()) return cred.error();
  return BearerToken(*cred);
}

base::Error Resolver::Store(const base::Context& ctx, const std::string& account, const std::string& key) const {
  if (key.empty()) return base::Errorf("credentials: refusing to store an empty %s credential", account);
  base::Result<custody::Custody> c = open();
  if (!c.ok()) return c.error();
  if (base::Error err = c->Set(ctx, account, {{"key", custody::Secret(key)}})) {
    return base::Errorf("store %s credential: %w", account, err);
  }
  return {};
}

base::Error Resolver::Remove(const base::Context& ctx, const std::string& account) const {
  base::Result<custody::Custody> c = open();
  if (!c.ok()) return c.error();
  base::Error err = c->Remove(ctx, account);
  if (err && !base::Is(err, ErrCredentialAbsent())) return base::Errorf("remove %s credential: %w", account, err);
  return {};
}

base::Error WithProviderAPIKey(const base::Context& ctx, const std::string& provider, const std::string& scope,
                               const std::function<base::Error(std::string& key)>& f) {
  if (!f || scope.empty()) return base::Error::New("credentials: invalid outbound credential scope");
  if (base::Error err = ClientRegistered(provider)) return err;
  base::Result<Resolver> r = NewResolver();
  if (!r.ok()) return r.error();
  auto found = r->AccountOf(ctx, provider);
  if (!found.ok()) return found.error();
  if (found->second.id != scope) return base::Error::New("credentials: provider account scope mismatch");
  base::Result<custody::Credential> cred = r->ResolveFresh(ctx, found->first, found->second.id);
  if (!cred.ok()) return cred.error();
  base::Result<std::string> token = BearerToken(*cred);
  if (!token.ok()) return token.error();
  std::string buffer = *token;
  base::Error err = f(buffer);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  OPENSSL_cleanse(token->data(), token->size());
  return err;
}

}  // namespace credentials
