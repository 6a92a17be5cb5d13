// The write guard: the layer in front of every route that refuses a change
// to a project whose editing claim this machine lost to another machine
// (409 "EDITED_ON_ANOTHER_MAC" with that machine's name), so two machines
// never write one package at once. It looks only at requests that may write
// (any method but GET and HEAD) while a claim is lost; the usual request
// costs one locked check. The project paths a request names come from the
// query ("project_path", "projectPath", "path") and from a JSON body of at
// most 1 MiB (the same keys in any letter case, as the handlers read them);
// the body is replayed to the handler, which reads exactly the bytes the
// client sent. The guard never fails a request for its own reasons.
// Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_API_WRITE_GUARD_H_
#define ZARNUD_INTERNAL_API_WRITE_GUARD_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The most body bytes the guard decodes.
inline constexpr size_t kGuardBodyLimit = size_t{1} << 20;

// The layer, for server::Server::SetGuard; the daemon installs it only
// when the service has claims.
std::function<server::Handler(server::Handler)> WriteGuard(projects::Service* service);

// The project paths r names: the query's, then the body's. A body whose
// declared length is at most kGuardBodyLimit (or unknown) is read up to one
// byte past the limit and r.body is pointed at replay, which yields those
// bytes and then the rest; replay must outlive the handler's reading.
std::vector<std::string> namedProjects(server::Request& r, std::unique_ptr<server::BodySource>* replay);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_WRITE_GUARD_H_
