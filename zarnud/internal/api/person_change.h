// What every story write a person makes through the API shares: the
// person's name (the operating-system user the daemon runs as), the change
// stamp that names the person at this machine, fresh identifiers, and the
// one mapping of the library's story-write errors to answers. Stateless;
// safe from any thread.
//
//   base::Result<tolq::LedgerChange> change = personChange();
//   if (!change.ok()) return writeExtractionError(w, root, change.error());
#ifndef ZARNUD_INTERNAL_API_PERSON_CHANGE_H_
#define ZARNUD_INTERNAL_API_PERSON_CHANGE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The name of the user the daemon runs as (the effective user), or
// "person" when it cannot be looked up or is empty.
std::string personActor();

// The time of a person's change: now in UTC, whole seconds, "Z".
std::string personTime();

// prefix and a new ULID ("change_", "character_", "edge_" ...).
base::Result<std::string> mintID(std::string_view prefix);

// A change template: "change_" and a new ULID, personTime(), personActor();
// the library fills the rest when it commits.
base::Result<tolq::LedgerChange> personChange();

// {"change": change} as JSON: the answer of a committed story write.
std::string changeJSON(const tolq::LedgerChange& change);

// Answers a story write's error: not found (or a missing file) 404
// "NOT_FOUND", an invalid entity id 400 "INVALID_REQUEST", a refusal 422
// "INVALID_DECISION", a conflict or a record still referred to 409
// "CONFLICT", each with the error's text; anything else 500
// "INTERNAL_ERROR" "could not read or decide the record", logged with the
// project path.
void writeExtractionError(server::ResponseWriter& w, const std::string& root, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PERSON_CHANGE_H_
