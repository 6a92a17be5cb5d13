/*
 * Wraps credentials calls in the function objects that the key protocol and the hosted adapter
 * take; the returned lambdas capture nothing, so they hold no key and may outlive the factory
 * call.
 */
#include "synth/custodybinding.h"

#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "custody/errors.h"

namespace synth {

KeyCustody CredentialsKeyCustody() {
  KeyCustody c;
  c.resolve = [](const base::Context& ctx, const std::string& account) { return credentials::Resolve(ctx, account); };
  c.set_key = [](const base::Context& ctx, const std::string& account, const std::string& key) {
    return credentials::SetKey(ctx, account, key);
  };
  c.store_path = [] { return credentials::StorePath(); };
  c.is_absent = [](const base::Error& err) { return base::Is(err, credentials::ErrCredentialAbsent()); };
  return c;
}

CustodyKeyFunc CredentialsKeyFunc() {
  return [](const base::Context& ctx, const std::string& provider, const std::string& account,
            const std::function<base::Error(std::string_view key)>& work) {
    // work gets a view of the key, not a copy, and must not keep it after returning, because the
    // key is wiped then.
    return credentials::WithProviderAPIKey(ctx, provider, account,
                                           [&](std::string& key) { return work(std::string_view(key)); });
  };
}

CustodyFailureKinds CredentialsFailureKinds() {
  CustodyFailureKinds k;
  k.missing = [](const base::Error& err) {
    return base::Is(err, credentials::ErrCredentialAbsent()) || base::Is(err, credentials::ErrAccountNotDefined());
  };
  k.unavailable = [](const base::Error& err) { return base::Is(err, custody::ErrStoreUnavailable()); };
  return k;
}

Hosted WithCredentials(Hosted hosted) {
  // The key source and its failure kinds are set together: the kinds recognise the very errors
  // this source returns.
  hosted.custody = CredentialsKeyFunc();
  hosted.custody_kinds = CredentialsFailureKinds();
  return hosted;
}

}  // namespace synth
