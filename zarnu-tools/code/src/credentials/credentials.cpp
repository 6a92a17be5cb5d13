/*
 * Connects the tool to the shared credentials library and its custody store. Install copies the
 * built-in provider accounts into the store, and NewResolver wraps the shared resolver in the one
 * used here. The wrapper's operations first check that it was initialised, then open the store or
 * ask the inner resolver, and pass failures back as errors.
 */
#include "zarnu-tools/code/src/credentials/credentials.h"

#include "base/format.h"
#include "credentials/definitions.h"

namespace tools::credentials {

namespace {

base::Error notInitialised() { return base::Error::New("credentials: resolver not initialised"); }

}  // namespace

std::pair<std::vector<std::string>, base::Error> Install(const base::Context& ctx) {
  std::vector<std::string> installed;
  base::Result<std::vector<::credentials::Definition>> defs = ::credentials::Definitions();
  if (!defs.ok()) return {installed, defs.error()};
  base::Result<custody::Custody> c = ::credentials::Open();
  if (!c.ok()) return {installed, c.error()};
  for (const ::credentials::Definition& d : *defs) {
    // An error converts to true when it is set. The loop stops at the first one, and accounts
    // added before it stay in the store.
    if (base::Error err = c->AddProvider(ctx, true, d.account)) {
      return {installed, base::Errorf("install provider %s: %w", d.account.id, err)};
    }
    installed.push_back(d.account.id);
  }
  return {installed, base::Error()};
}

base::Result<Resolver> NewResolver() {
  base::Result<::credentials::Resolver> r = ::credentials::NewResolver();
  if (!r.ok()) return r.error();
  return Resolver(std::move(*r));
}

base::Result<TokenAndSubject> Resolver::AccountToken(const base::Context& ctx, const std::string& account) const {
  if (!ready_) return notInitialised();
  base::Result<custody::Custody> c = inner_.open();
  if (!c.ok()) return c.error();
  // The credential is kept whole until the end because both the token and the subject are taken
  // from it.
  base::Result<custody::Credential> cred = inner_.ResolveFresh(ctx, *c, account);
  if (!cred.ok()) return cred.error();
  base::Result<std::string> token = ::credentials::BearerToken(*cred);
  if (!token.ok()) return token.error();
  return TokenAndSubject{std::move(*token), cred->subject};
}

base::Error Resolver::StoreAccountToken(const base::Context& ctx, const std::string& account,
                                        const std::string& subject, const std::string& token) const {
  if (!ready_) return notInitialised();
  // Checked before the store is opened, so a refused empty token leaves no store file behind.
  if (token.empty()) return base::Errorf("credentials: refusing to store an empty %s credential", account);
  base::Result<custody::Custody> c = inner_.open();
  if (!c.ok()) return c.error();
  // The token is stored under the field name "key", and the wrapped error keeps its cause for
  // base::Is.
  if (base::Error err = c->SetAccountToken(ctx, account, subject, {{"key", custody::Secret(token)}})) {
    return base::Errorf("store %s credential: %w", account, err);
  }
  return {};
}

base::Result<bool> Resolver::Has(const base::Context& ctx, const std::string& provider) const {
  if (!ready_) return notInitialised();
  base::Result<std::string> key = inner_.APIKey(ctx, provider);
  if (!key.ok()) {
    // An absent credential is an ordinary answer to this question; any other error goes to the
    // caller, so that a broken store is not mistaken for a missing key.
    if (base::Is(key.error(), ::credentials::ErrCredentialAbsent())) return false;
    return key.error();
  }
  return !key->empty();
}

}  // namespace tools::credentials
