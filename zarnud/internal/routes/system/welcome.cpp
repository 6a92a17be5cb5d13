/*
 * Serves the first-run welcome state out of the daemon's state file. Both handlers let the
 * settings code read and update the file, then answer with the state it returns, so a reply shows
 * what that call yielded and not a second read. A failure there becomes a 500 with "STATE_ERROR".
 */
#include "zarnud/internal/routes/system/welcome.h"

#include <map>
#include <optional>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/state.h"

namespace zarnud::api {

namespace {

// UTC with whole seconds, or "" when absent.
std::string formatTime(const std::optional<settings::StateTime>& t) {
  if (!t) return "";
  // Moves the time to offset zero, then drops the fraction without rounding: 10:00:00.75+02:00
  // becomes 08:00:00Z.
  base::Time utc = base::WithOffset(t->time, 0);
  utc.nanos = 0;
  return base::FormatRFC3339(utc);
}

void writeData(server::ResponseWriter& w, const std::map<std::string, std::string>& data) {
  base::Result<std::string> body = jsonx::Marshal(data);
  server::WriteEnveloped(w, 200, body.ok() ? *body : "");
}

}  // namespace

Endpoint WelcomeStatusHandler(std::string state_path, base::Clock clock) {
  return Methods({"GET"}, "use GET",
                 [path = std::move(state_path), clock](server::ResponseWriter& w, server::Request&) {
                   // This GET can write: the first call stores the first-seen time, and later
                   // calls get that stored time back.
                   base::Result<settings::FirstSeen> seen = settings::EnsureFirstSeen(path, clock);
                   if (!seen.ok()) {
                     server::WriteError(w, 500, "STATE_ERROR", seen.error().message());
                     return;
                   }
                   // Times not yet set are sent as "", so a client finds all three members in each
                   // successful reply.
                   writeData(w, {{"first_seen_at", formatTime(seen->state.first_seen_at)},
                                 {"welcomed_at", formatTime(seen->state.welcomed_at)},
                                 {"last_version", seen->state.last_version}});
                 });
}

Endpoint WelcomeDismissHandler(std::string state_path, base::Clock clock) {
  return Methods({"POST"}, "use POST",
                 [path = std::move(state_path), clock](server::ResponseWriter& w, server::Request&) {
                   base::Result<settings::State> state = settings::MarkWelcomed(path, clock);
                   if (!state.ok()) {
                     server::WriteError(w, 500, "STATE_ERROR", state.error().message());
                     return;
                   }
                   writeData(w, {{"welcomed_at", formatTime(state->welcomed_at)}});
                 });
}

}  // namespace zarnud::api
