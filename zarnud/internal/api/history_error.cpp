/*
 * Answers a failed history operation, trying the package mapping first and its own two answers
 * after it.
 */
#include "zarnud/internal/api/history_error.h"

#include "tolqprotocol/history/story_data_conflict.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

bool writeHistoryError(server::ResponseWriter& w, const base::Error& err) {
  if (!err) return false;
  // True means that the package mapping has written its answer, so going on would write a second
  // one.
  if (writePackageError(w, err)) return true;
  if (base::Is(err, tolq::ErrStoryDataDiffers())) {
    server::WriteError(w, 409, "DIRECT_EDITS", kDirectEditsMessage);
  } else {
    server::WriteError(w, 500, "GIT_ERROR", err.message());
  }
  return true;
}

}  // namespace zarnud::api
