/*
 * Sorts the errors of the credentials library into HTTP replies, connection-test results and a
 * plain "no credential here". The two mappings look through wrapped errors and take the first
 * match, but they do not sort alike: an absent credential is "auth" in a test result and falls
 * through to the general 500 in a reply. A new kind of failure therefore has to be considered in
 * both.
 */
#include "zarnud/internal/providerlink/credential.h"

#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

void WriteCredentialError(server::ResponseWriter& w, const base::Error& err) {
  // The typed error is needed here, not just its kind, because only its own message is shown,
  // without the text added by wrapping.
  if (const auto* c = base::As<credentials::ClientNotRegisteredError>(err)) {
    server::WriteError(w, 409, "CLIENT_NOT_REGISTERED", c->message);
  } else if (base::As<custody::UnavailableError>(err) != nullptr) {
    server::WriteError(w, 503, "CUSTODY_UNAVAILABLE", err.message());
  } else if (base::Is(err, credentials::ErrAccountNotDefined())) {
    server::WriteError(w, 409, "ACCOUNT_NOT_DEFINED", err.message());
  } else if (base::Is(err, credentials::ErrNoCredentialInEnvironment())) {
    server::WriteError(w, 400, "ENVIRONMENT_CREDENTIAL_NOT_FOUND", err.message());
  } else if (base::Is(err, credentials::ErrTokenRefreshFailed())) {
    server::WriteError(w, 502, "REFRESH_FAILED", err.message());
  } else {
    server::WriteError(w, 500, "CREDENTIAL_ERROR", err.message());
  }
}

CredentialState CredentialStatus(const base::Context& ctx, const std::string& provider) {
  base::Result<custody::Status> st = credentials::Status(ctx, provider);
  if (st.ok()) return {*st, true, {}};
  if (base::Is(st.error(), credentials::ErrAccountNotDefined()) ||
      base::Is(st.error(), credentials::ErrClientNotRegistered())) {
    // The default state has defined false and no err; a caller can tell it from a failed read only
    // by err.
    return {};
  }
  return {{}, false, st.error()};
}

base::Error StoreReadable(const base::Context& ctx) {
  base::Result<std::vector<custody::Status>> all = credentials::Statuses(ctx);
  return all.ok() ? base::Error() : all.error();
}

std::string KeyFingerprint(const custody::Status& status) {
  // The size check also guards the begin() below. With two fields there are two fingerprints and
  // none of them stands for the whole credential.
  if (!custody::Held(status.state) || status.cls != "api_key" || status.fingerprints.size() != 1) return "";
  return status.fingerprints.begin()->second;
}

ConnectionTestResult CredentialFailure(const std::string& provider, const base::Error& err) {
  ConnectionTestResult r;
  r.Provider = provider;
  if (const auto* c = base::As<credentials::ClientNotRegisteredError>(err)) {
    r.ErrorKind = "client_not_registered";
    r.Error = c->message;
  } else if (base::Is(err, credentials::ErrCredentialAbsent())) {
    r.ErrorKind = "auth";
    r.Error = "provider is not authenticated";
  } else if (base::Is(err, credentials::ErrTokenRefreshFailed())) {
    r.ErrorKind = "refresh_failed";
    r.Error = err.message();
  } else {
    r.ErrorKind = "credential";
    r.Error = err.message();
  }
  return r;
}

base::Result<std::string> HubToken(const base::Context& ctx) {
  base::Result<std::string> key = credentials::Resolve(ctx, "huggingface");
  // Only absence turns into an empty token. Other errors go back to the caller, so an unreadable
  // store is not taken for a missing token.
  if (!key.ok() && base::Is(key.error(), credentials::ErrCredentialAbsent())) return std::string();
  return key;
}

}  // namespace zarnud::api
