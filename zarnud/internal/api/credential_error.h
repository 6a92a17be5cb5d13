// The one mapping of credential failures to endpoint answers: an OAuth
// client not registered (409), a custody store that cannot be used (503),
// an account not defined (409), no credential in the environment (400), a
// failed token refresh (502), anything else (500).
#ifndef ZARNUD_INTERNAL_API_CREDENTIAL_ERROR_H_
#define ZARNUD_INTERNAL_API_CREDENTIAL_ERROR_H_

#include "base/error.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

void WriteCredentialError(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_CREDENTIAL_ERROR_H_
