// The one mapping of the library's package-history errors to answers: a
// package refusal as the package mapping answers it, story data edited
// outside the system 409 "DIRECT_EDITS", anything else 500 "GIT_ERROR" with
// the error's text. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_API_HISTORY_ERROR_H_
#define ZARNUD_INTERNAL_API_HISTORY_ERROR_H_

#include "base/error.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The message of "DIRECT_EDITS".
inline constexpr char kDirectEditsMessage[] =
    "The project has changes made outside Zarnu. Keep or discard them before taking a checkpoint.";

// False, writing nothing, for no error; otherwise writes the answer and
// returns true.
bool writeHistoryError(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_HISTORY_ERROR_H_
