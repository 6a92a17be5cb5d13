// Mux routes a request to the handler of the pattern that matches its path:
// a pattern without a final "/" matches that path only; one ending in "/"
// matches every path below it; the longest matching pattern wins, whatever
// the order of registration. A path below a subtree whose root was asked
// without its "/" ("/api/git") is redirected permanently to the root with
// the "/"; a path with "." or ".." segments or doubled slashes is redirected
// to its clean form; on a versioned request (which reaches the router as
// "/api/...") both redirects go to the "/api/v1/..." form. Nothing matched: 404 with the body "404 page not
// found". Handle runs before serving starts; Serve is safe from many threads.
#ifndef ZARNUD_INTERNAL_SERVER_MUX_H_
#define ZARNUD_INTERNAL_SERVER_MUX_H_

#include <map>
#include <string>

#include "base/error.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::server {

class Mux {
 public:
  // Binds pattern to handler: "http: multiple registrations for %s" when the
  // pattern is already bound, "http: invalid pattern %q" for one that does
  // not begin with "/".
  base::Error Handle(const std::string& pattern, Handler handler);
  // The pattern that serves path ("" when none does), and whether the
  // answer is a redirect to *redirect.
  std::string Match(const std::string& path, std::string* redirect) const;
  // Serves the request.
  void Serve(ResponseWriter& w, Request& r) const;

 private:
  std::map<std::string, Handler> handlers_;
};

// The plain-text not-found answer: 404, "404 page not found".
void NotFound(ResponseWriter& w);

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_MUX_H_
