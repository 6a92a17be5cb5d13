// The rows of the daemon's route tables and the one method dispatch that
// serves them. An endpoint names the methods it answers, what any other
// method gets (its own 405 "METHOD_NOT_ALLOWED" text, or the answer the
// endpoint gave such a request all along), the checks answered before the
// method (a feature gate, the project path, the synthesis engine) and its
// handler. A prefix whose sub-paths take methods of their own serves a
// small table of the same rows below it. The route table of the daemon's
// entry binds each endpoint to its path pattern. Tables are built once at
// start-up and only read afterwards; safe from any thread.
//
//   Endpoint voices = Methods({"GET", "POST"}, "use GET or POST", serveVoices);
//   SubRoutes below{"/api/models/", false,
//                   {{"{id...}/download", Methods({"POST"}, "use POST .../download", download)},
//                    {"{id}", Methods({"DELETE"}, "use DELETE", remove)}},
//                   notFound};
//   Endpoint models = Below(std::move(below));
#ifndef ZARNUD_INTERNAL_API_ROUTE_H_
#define ZARNUD_INTERNAL_API_ROUTE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// What a request gets for a method its endpoint does not list: status,
// code and message of the error answer.
struct Refusal {
  int status = 405;
  std::string code = "METHOD_NOT_ALLOWED";
  std::string message;
};

// 405 "METHOD_NOT_ALLOWED" with the endpoint's own message.
Refusal MethodRefusal(std::string message);
// 404 "NOT_FOUND" with message: the answer of endpoints that have always
// treated another method as a path they do not serve.
Refusal NotFoundRefusal(std::string message);

// A check answered before the method: true lets the request go on; false
// once the check has written its answer.
using Check = std::function<bool(server::ResponseWriter& w, server::Request& r)>;

struct SubRoutes;

// One endpoint: a handler and the methods it answers, or, for a prefix whose
// sub-paths take methods of their own, a table of them (below).
struct Endpoint {
  std::vector<std::string> methods;  // empty: every method
  Refusal refusal;
  Check before;                            // optional
  server::Handler handler;                 // runs for a listed method
  std::shared_ptr<const SubRoutes> below;  // or this table serves the request

  // Runs before; refuses a method not listed; hands the request on.
  void Serve(server::ResponseWriter& w, server::Request& r) const;
  // Serve, so an endpoint is called, stored and bound as a handler is.
  void operator()(server::ResponseWriter& w, server::Request& r) const { Serve(w, r); }
  // Whether method is listed (every method is when none is).
  bool Allows(std::string_view method) const;
};

// An endpoint over handler answering methods; any other method gets 405
// with message.
Endpoint Methods(std::vector<std::string> methods, std::string message, server::Handler handler);
// An endpoint answering every method.
Endpoint AnyMethod(server::Handler handler);
// endpoint with check answered before its method.
Endpoint After(Check check, Endpoint endpoint);

// One row of a sub-path table: the sub-path pattern below the prefix and
// its endpoint. A pattern is text compared as it stands, with these
// pieces: "{name}" stands for one path segment (text without "/", not
// empty); "{name...}" for one or more characters, slashes included, at the
// start or the end of the pattern. "*" alone matches every sub-path, and
// "*/keep" every sub-path whose request path ends in "/keep" (the sub-path
// "keep" included).
struct SubRoute {
  std::string path;
  Endpoint endpoint;
};

// A prefix's table. A request goes to the first row whose pattern matches
// its sub-path and whose endpoint lists its method; when rows match the
// sub-path but none lists the method, the first of them refuses it. A
// sub-path no row matches goes to the table's refusal of such paths when it
// has one, else to the otherwise endpoint.
struct SubRoutes {
  std::string prefix;           // "/api/jobs/"; the sub-path is what follows it
  bool trailing_slash = false;  // one "/" that ends the sub-path is dropped first
  std::vector<SubRoute> rows;
  Endpoint otherwise;                // its methods, its refusal and its handler
  std::optional<Refusal> unmatched;  // for tables that refuse such paths as a method
};

// An endpoint answering every method through table, after before.
Endpoint Below(SubRoutes table, Check before = {});

// Whether pattern matches the sub-path, as SubRoute says.
bool MatchesSubPath(std::string_view pattern, std::string_view sub_path);

// The sub-path of path below the table's prefix ("" when path does not
// start with it), with a final "/" dropped when the table says so.
std::string SubPathOf(const SubRoutes& table, std::string_view path);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_ROUTE_H_
