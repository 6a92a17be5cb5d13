// What the local engines can do, or the music bounds.
#include "synth/capabilities.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/synthesis/engine_routes.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::synthd {

// The services function is called inside each GET rather than once here, so an engine address that
// changes after the route is built counts from the next request on. The failures with a cause of
// their own leave early with 504, 503 or 502, and whatever remains reaches the 500 at the end.
api::Endpoint CapabilitiesHandler(std::function<synth::Services()> services) {
  return api::Methods({"GET"}, "GET only", [services](server::ResponseWriter& w, server::Request& r) {
    // Answered before services() is consulted, so the music bounds are available with no speech
    // server running.
    if (r.Query("kind") == "music") {
      synth::MusicLimits m = synth::MusicBounds();
      server::WriteJSON(
          w, 200,
          base::Sprintf(R"({"music":{"max_duration_seconds":%d,"max_steps":%d}})", m.max_duration, m.max_steps));
      return;
    }
    base::Result<std::map<std::string, jsonx::RawValue>> report = synth::Capabilities(r.ctx, services());
    if (report.ok()) {
      // When marshalling fails there is no return: the else-if branches are skipped, because the
      // report itself was ok, and control falls to the general 500 below.
      base::Result<std::string> json = jsonx::Marshal(*report);
      if (json.ok()) {
        server::WriteJSON(w, 200, *json);
        return;
      }
    } else if (base::Is(report.error(), synth::ErrCapabilitiesDeadline())) {
      server::WriteError(w, 504, "SYNTH_SPEECH_DEADLINE",
                         "the speech server did not answer /capabilities within 3s — it is running but busy; try "
                         "again when the current render finishes");
      return;
    } else if (base::Is(report.error(), synth::ErrSpeechNotRunning())) {
      server::WriteError(w, 503, "SYNTH_SPEECH_UNREACHABLE",
                         "the speech server is not running — start Riruz Evazaz in Settings > On-device Engines");
      return;
    } else if (base::Is(report.error(), synth::ErrNoCapabilities())) {
      server::WriteError(w, 502, "SYNTH_CAPABILITIES_UNSUPPORTED",
                         "the running speech server does not report its capabilities — update Zarnu Foundation");
      return;
    }
    server::WriteError(w, 500, "SYNTH_CAPABILITIES", "could not read the speech server's capabilities");
  });
}

}  // namespace zarnud::synthd
