// The one mapping of the story-package library's refusals of a whole
// package to answers: a package from a newer release, history bytes not
// downloaded, a sync tool's conflict copy, the package open on another
// machine, a missing history tool. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_API_PACKAGE_ERROR_H_
#define ZARNUD_INTERNAL_API_PACKAGE_ERROR_H_

#include "base/error.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Writes the answer for err and returns true when err is one of these
// refusals (tested after unwrapping, in this order): 409
// "NEEDS_NEWER_ZARNU", 409 "HISTORY_NOT_DOWNLOADED", 409
// "SYNC_CONFLICT_COPY" with "copies", 409 "EDITED_ON_ANOTHER_MAC" with
// "machine_name", 424 "HISTORY_TOOL_MISSING". Otherwise (and for no error)
// writes nothing and returns false.
bool writePackageError(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PACKAGE_ERROR_H_
