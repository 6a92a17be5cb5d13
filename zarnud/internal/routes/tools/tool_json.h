// The one check of a tool answer that the daemon relays as JSON: the
// endpoints that pass zarnu-tools's output on rely on one JSON document per
// successful run, and answer anything else as the tool's fault. Stateless;
// safe from any thread.
//
//   if (!checkToolJSON(w, *out, "LIST_FAILED")) return;  // 500 written
//   server::WriteJSON(w, 200, *out);
#ifndef ZARNUD_INTERNAL_ROUTES_TOOLS_TOOL_JSON_H_
#define ZARNUD_INTERNAL_ROUTES_TOOLS_TOOL_JSON_H_

#include <string>
#include <string_view>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Whether out holds one JSON value (blanks around it allowed). Otherwise
// false once 500 with code is written: "zarnu-tools produced no output" for
// an empty or blank output, "zarnu-tools produced malformed JSON" for
// anything else.
bool checkToolJSON(server::ResponseWriter& w, std::string_view out, const std::string& code);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_TOOLS_TOOL_JSON_H_
