// Client calls zarnud's JSON API on the loopback interface with the bearer
// token of its runtime file: health, settings, the welcome state, the
// project list, analysis details, and the starts of analyses and graph
// ingest (which only queue a daemon job; the daemon writes the result into
// the package later). Every call has a whole-exchange time-out (10 s unless
// a test sets another), ends when its context ends, ignores proxy settings
// and follows redirects without carrying the token to another host. It
// logs nothing and never retries.
//
// A Client is immutable after construction and safe from several threads.
//
//   zarnud::Client client(found->base_url, found->token);
//   if (base::Error err = client.Ping(ctx)) ...;   // run without the daemon
//
// Failures, "%s" being the request path without its query:
//   "request %s: ..."                 no answer, the time-out, the context
//   "decode response from %s: ..."    an answer a read cannot decode
//   "zarnud %s returned %d: <body>"   a status of 400 or more
#ifndef ZARNU_TUI_INTERNAL_ZARNUD_CLIENT_H_
#define ZARNU_TUI_INTERNAL_ZARNUD_CLIENT_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::zarnud {

// How a client reaches the daemon.
struct Runtime {
  std::string base_url;  // "http://127.0.0.1:<port>"
  std::string token;     // sent as "Authorization: Bearer <token>" unless empty
};

// What the settings screen of the daemon tells the terminal UI.
struct DaemonSettings {
  std::string projects_root;                   // "config"."projects_root"
  std::optional<domain::Inference> inference;  // absent when the answer has no "inference"
};

// A query's keys and values, form-encoded in key order.
using Query = std::map<std::string, std::string>;

// "k=v&k2=v2" with keys sorted, a space as "+" and every byte but letters,
// digits and "-_.~" as "%XX".
std::string encodeQuery(const Query& query);

// Whether a failed daemon call counts as a failure of zarnud, which its
// caller answers another way (the tool, the projects folder) with a warning:
// every failure does (no answer, a reset, the client's own time-out, an
// error status, an answer that cannot be read) unless the call's own context
// has ended, whatever ended it (the quit, a stopped screen, the caller's
// deadline). A caller whose context has ended asks for nothing more: it
// neither falls back nor warns, and answers with its context's error. Every
// fallback from the daemon decides by this one rule.
bool DaemonFailed(const base::Context& ctx, const base::Error& err);

class Client {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  Client(std::string base_url, std::string token, std::chrono::milliseconds timeout = kTimeout);

  const Runtime& runtime() const { return runtime_; }

  // GET /api/health; "zarnud health check returned ok=false" unless "ok".
  base::Error Ping(const base::Context& ctx) const;
  // GET /api/settings.
  base::Result<DaemonSettings> Settings(const base::Context& ctx) const;
  // GET /api/welcome/status: whether "data"."welcomed_at" is set.
  base::Result<bool> Welcomed(const base::Context& ctx) const;
  // PUT /api/settings {"inference": {"preference": ...}}. A refusal whose
  // body is {"error": {"message": ...}} fails with that message alone.
  base::Error SetInferencePreference(const base::Context& ctx, const domain::InferencePreference& preference) const;
  // POST /api/welcome/dismissed, no body.
  base::Error MarkWelcomed(const base::Context& ctx) const;
  // GET /api/projects/ ("dir" when dir is not empty): the daemon's rows in
  // its order. "parsed" and "ingested" give "complete" or "incomplete"; a
  // row without "ingested" (or with null there), as the daemon's own rows
  // are, leaves `ingested` empty: the row does not say.
  base::Result<std::vector<domain::Project>> ListProjects(const base::Context& ctx, const std::string& dir) const;

  // GET /api/dashboard/detail (projectPath, section, id) and the mapping of
  // its "analysis" (mapping.h); "no analysis available for scene <id>" (and
  // character, location) when it is absent or null.
  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                         const std::string& scene_id) const;
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context& ctx, const std::string& path,
                                                                 const std::string& character_id) const;
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& location_id) const;

  // POST /api/analysis/scene|character|location|all and /api/ingest/start:
  // a job is queued; the answer is not read.
  base::Error AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) const;
  base::Error AnalyzeCharacter(const base::Context& ctx, const std::string& path,
                               const std::string& character_id) const;
  base::Error AnalyzeLocation(const base::Context& ctx, const std::string& path, const std::string& location_id) const;
  base::Error AnalyzeAllScenes(const base::Context& ctx, const std::string& path) const;
  base::Error AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) const;
  base::Error AnalyzeAllLocations(const base::Context& ctx, const std::string& path) const;
  base::Error IngestGraph(const base::Context& ctx, const std::string& path) const;

 private:
  // One exchange: the status and body, or "request <path>: ...".
  struct Answer {
    int status = 0;
    std::string body;
  };
  base::Result<Answer> exchange(const base::Context& ctx, std::string_view method, std::string_view path,
                                const Query& query, const std::optional<std::string>& body) const;
  // GET path into its body; the caller decodes it.
  base::Result<std::string> getJSON(const base::Context& ctx, std::string_view path, const Query& query) const;
  // POST path with a JSON object of fields; the answer is not read.
  base::Error postAnalysis(const base::Context& ctx, std::string_view path,
                           const std::map<std::string, std::string>& fields) const;
  // The analysis document of one entity, as JSON text.
  base::Result<std::string> analysisDetail(const base::Context& ctx, const std::string& path, std::string_view section,
                                           std::string_view noun, const std::string& id) const;

  Runtime runtime_;
  std::chrono::milliseconds timeout_;
};

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_CLIENT_H_
