/*
 * Turns a credential error into a status and code by testing for known kinds in order, the first
 * match deciding.
 */
#include "zarnud/internal/api/credential_error.h"

#include "credentials/resolver.h"
#include "custody/errors.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

void WriteCredentialError(server::ResponseWriter& w, const base::Error& err) {
  // As looks for an error type and gives access to its fields, so this answer carries that error's
  // own message; the other branches send the text of err as a whole.
  if (const auto* c = base::As<credentials::ClientNotRegisteredError>(err)) {
    server::WriteError(w, 409, "CLIENT_NOT_REGISTERED", c->message);
  } else if (base::As<custody::UnavailableError>(err) != nullptr) {
    server::WriteError(w, 503, "CUSTODY_UNAVAILABLE", err.message());
  } else if (base::Is(err, credentials::ErrAccountNotDefined())) {
    server::WriteError(w, 409, "ACCOUNT_NOT_DEFINED", err.message());
  } else if (base::Is(err, credentials::ErrNoCredentialInEnvironment())) {
    server::WriteError(w, 400, "ENVIRONMENT_CREDENTIAL_NOT_FOUND", err.message());
  } else if (base::Is(err, credentials::ErrTokenRefreshFailed())) {
    // 502 because the failure lies with the service the token is refreshed at, not with the
    // request.
    server::WriteError(w, 502, "REFRESH_FAILED", err.message());
  } else {
    server::WriteError(w, 500, "CREDENTIAL_ERROR", err.message());
  }
}

}  // namespace zarnud::api
