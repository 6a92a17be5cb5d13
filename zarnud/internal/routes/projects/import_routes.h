// The synchronous import endpoints under "/api/import/" and their two
// aliases: an import from a file path ("start/"), of an uploaded file
// ("upload", "/api/projects/import"), by cloning a package history
// ("clone", "/api/projects/import-git", behind the "git_sync" feature), and
// the three a client asks before importing ("collision", "resolve-path",
// "validate-file"). Every one answers only POST. An upload that asks for
// Git history makes it in a task beside its answer, run by writes, in the
// package's turn (PackageTurn). The handlers keep nothing between requests;
// safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_ROUTES_H_

#include <string>

#include "zarnud/internal/api/feature_gate.h"
#include "zarnud/internal/api/lasting_writes.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The largest screenplay file the validation calls importable: 10 MiB.
inline constexpr int64_t kMaxImportFileBytes = 10485760;

// "/api/import/": dispatches on the rest of the path (one trailing "/"
// removed); an unknown rest answers 404 "unknown import endpoint". writes
// runs the uploads' inits and lives as long as the handler.
Endpoint ImportHandler(std::string tool, projects::Service* service, FeatureGate gate, LastingWrites* writes);
// "/api/projects/import": the upload import, its inits run by writes.
Endpoint ImportUploadAlias(std::string tool, projects::Service* service, FeatureGate gate, LastingWrites* writes);
// "/api/projects/import-git": the clone import.
Endpoint ImportCloneAlias(FeatureGate gate, projects::Service* service);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_ROUTES_H_
