/*
 * Builds the stamp of a person's change from a fresh id, the time and the user's name, and turns
 * the outcome of a write into JSON or an HTTP error. personChange draws on the three small
 * helpers; the two answer functions stand apart from it.
 */
#include "zarnud/internal/api/person_change.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/format.h"
#include "base/syserror.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

std::string personActor() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == '\0') {
    return "person";
  }
  // pw_name points into buf, so the name is copied into the returned string before buf is freed.
  return found->pw_name;
}

std::string personTime() {
  base::Time now = base::Now();
  now.nanos = 0;
  return base::FormatRFC3339(now);
}

base::Result<std::string> mintID(std::string_view prefix) { return base::GenerateEntityID(prefix); }

base::Result<tolq::LedgerChange> personChange() {
  // Minting is the one step here that can fail, and its error is passed on before a stamp is
  // built.
  base::Result<std::string> id = mintID("change_");
  if (!id.ok()) return id.error();
  tolq::LedgerChange change;
  change.id = *id;
  change.at = personTime();
  change.actor = personActor();
  return change;
}

std::string changeJSON(const tolq::LedgerChange& change) {
  base::Result<std::string> encoded = jsonx::Marshal(change);
  // A failed encoding still leaves valid JSON: {"change":null}.
  return "{\"change\":" + (encoded.ok() ? *encoded : std::string("null")) + "}";
}

void writeExtractionError(server::ResponseWriter& w, const std::string& root, const base::Error& err) {
  if (base::Is(err, tolq::ErrNotFound()) || base::Is(err, base::ErrNotExist())) {
    server::WriteError(w, 404, "NOT_FOUND", err.message());
  } else if (base::Is(err, tolq::ErrInvalidEntityID())) {
    server::WriteError(w, 400, "INVALID_REQUEST", err.message());
  } else if (base::Is(err, tolq::ErrNotConform())) {
    server::WriteError(w, 422, "INVALID_DECISION", err.message());
  } else if (base::Is(err, tolq::ErrChanged()) || base::Is(err, tolq::ErrStillReferred())) {
    server::WriteError(w, 409, "CONFLICT", err.message());
  } else {
    // The client gets a fixed text for an unexpected error; its details go to the log alone.
    logLine(base::Sprintf("extraction: %s: %v", root, err));
    server::WriteError(w, 500, "INTERNAL_ERROR", "could not read or decide the record");
  }
}

}  // namespace zarnud::api
