// The credential operations every provider endpoint shares: the one mapping
// of credential failures to endpoint answers, the presence check that
// counts an undefined account as "no credential here", the readability
// probe of the custody store, the fingerprint of a stored API key, the
// failed connection-test result of a credential error and the model hub's
// token. Key texts never leave these functions: answers carry fingerprints
// and states only. Each call opens the custody store afresh; safe from any
// thread.
//
//   auto [status, defined, err] = api::CredentialStatus(ctx, "openai");
//   if (err) { api::WriteCredentialError(w, err); return; }
#ifndef ZARNUD_INTERNAL_PROVIDERLINK_CREDENTIAL_H_
#define ZARNUD_INTERNAL_PROVIDERLINK_CREDENTIAL_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "custody/status.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The result of a provider connection test.
using ConnectionTestResult = modelsync::ConnectionTestResult;

// Writes the reply of a credential failure: an OAuth client not registered
// (409 "CLIENT_NOT_REGISTERED" with its user message), a custody store that
// cannot be used (503 "CUSTODY_UNAVAILABLE"), an account not defined (409
// "ACCOUNT_NOT_DEFINED"), no credential in the environment (400
// "ENVIRONMENT_CREDENTIAL_NOT_FOUND"), a failed token refresh (502
// "REFRESH_FAILED"), anything else (500 "CREDENTIAL_ERROR"); the others
// carry the error's full text.
void WriteCredentialError(server::ResponseWriter& w, const base::Error& err);

// A provider's custody status and whether its account is defined. An
// account that is not defined, and a provider whose sign-in client is not
// registered, are no error: the provider simply has no credential here.
struct CredentialState {
  custody::Status status;
  bool defined = false;
  base::Error err;
};
CredentialState CredentialStatus(const base::Context& ctx, const std::string& provider);

// None when the custody store can be read; otherwise the error of reading
// every status.
base::Error StoreReadable(const base::Context& ctx);

// The fingerprint of a stored API key: the one fingerprint of a held
// credential of class "api_key"; "" for token sets, account tokens,
// credentials of several fields and no credential.
std::string KeyFingerprint(const custody::Status& status);

// The failed test result of a credential error: kind
// "client_not_registered" (with the user message), "auth" ("provider is not
// authenticated" for an absent credential), "refresh_failed" or
// "credential" (with the error's text).
ConnectionTestResult CredentialFailure(const std::string& provider, const base::Error& err);

// The stored token of the model hub ("huggingface"); "" and no error when
// none is stored. Never prompts, never calls the network.
base::Result<std::string> HubToken(const base::Context& ctx);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_PROVIDERLINK_CREDENTIAL_H_
