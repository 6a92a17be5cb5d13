/*
 * Talks to the zarnud daemon over HTTP with JSON bodies and turns its answers into the domain's
 * types. Every request goes through exchange(), which adds the base URL, the query, the token and
 * the timeout. Reads go on through getJSON() and decodeInto() into the private records below,
 * whose fields are then copied or mapped; analysis and ingest requests go through postAnalysis().
 * The two settings-like writes call exchange() themselves so that refusal() can show the daemon's
 * own message. Failures come back as base::Error values, and a status of 400 or more counts as
 * one.
 */
#include "zarnu-tui/internal/zarnud/client.h"

#include "base/format.h"
#include "custody/http.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tui/internal/zarnud/mapping.h"

namespace tui::zarnud {

namespace {

using jsonx::Field;

// The records here follow one pattern: JsonFields() ties each JSON name to a member. The table is
// built on the first call and, being allocated with new and never deleted, stays valid during
// static destruction at exit. A new member is not read or written until it is listed there too.
struct Health {
  bool ok = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("ok", &Health::ok)});
    return *d;
  }
};

struct ConfigPart {
  std::string projects_root;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("projects_root", &ConfigPart::projects_root)});
    return *d;
  }
};

struct InferencePart {
  // Optional because the daemon may have no preference to report; Settings() turns an unset one
  // into an empty string.
  std::optional<std::string> preference;
  std::string suggested;
  std::vector<std::string> because;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("preference", &InferencePart::preference),
        Field("suggested", &InferencePart::suggested),
        Field("because", &InferencePart::because),
    });
    return *d;
  }
};

struct SettingsAnswer {
  ConfigPart config;
  // When this is unset, Settings() leaves the inference of its result unset as well, so a caller
  // can tell that from an inference with empty fields.
  std::optional<InferencePart> inference;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("config", &SettingsAnswer::config),
        Field("inference", &SettingsAnswer::inference),
    });
    return *d;
  }
};

struct WelcomeData {
  std::string welcomed_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("welcomed_at", &WelcomeData::welcomed_at)});
    return *d;
  }
};

struct WelcomeAnswer {
  WelcomeData data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("data", &WelcomeAnswer::data)});
    return *d;
  }
};

struct ProjectRow {
  std::string title, path;
  int64_t scene_count = 0, character_count = 0, location_count = 0;
  bool parsed = false;
  std::optional<bool> ingested;  // the daemon's own rows carry none
  // Whole seconds since the system clock's epoch; ListProjects() makes the time point.
  int64_t modified = 0;
  bool git_repo = false, git_dirty = false;
  int64_t git_changed_files = 0, git_added_count = 0, git_deleted_count = 0;
  bool git_has_remote = false, git_has_upstream = false;
  int64_t git_ahead_count = 0, git_behind_count = 0;
  static const jsonx::RecordDesc& JsonFields() {
    using P = ProjectRow;
    static const auto* d = new jsonx::RecordDesc({
        Field("title", &P::title),
        Field("path", &P::path),
        Field("scene_count", &P::scene_count),
        Field("character_count", &P::character_count),
        Field("location_count", &P::location_count),
        Field("parsed", &P::parsed),
        Field("ingested", &P::ingested),
        Field("modified", &P::modified),
        Field("git_repo", &P::git_repo),
        Field("git_dirty", &P::git_dirty),
        Field("git_changed_files", &P::git_changed_files),
        Field("git_added_count", &P::git_added_count),
        Field("git_deleted_count", &P::git_deleted_count),
        Field("git_has_remote", &P::git_has_remote),
        Field("git_has_upstream", &P::git_has_upstream),
        Field("git_ahead_count", &P::git_ahead_count),
        Field("git_behind_count", &P::git_behind_count),
    });
    return *d;
  }
};

struct DetailAnswer {
  // Kept as raw JSON text, because its shape depends on the section asked for; the map functions
  // decode it later.
  jsonx::RawValue analysis;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("analysis", &DetailAnswer::analysis)});
    return *d;
  }
};

// The error envelope, names matched without regard to case.
struct ErrorBody {
  std::string message;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("message", &ErrorBody::message)});
    return *d;
  }
};
struct ErrorEnvelope {
  ErrorBody error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("error", &ErrorEnvelope::error)});
    return *d;
  }
};

struct PreferenceBody {
  std::string preference;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("preference", &PreferenceBody::preference)});
    return *d;
  }
};
// Nests the preference one level down, so the body sent reads {"inference":{"preference":"..."}}.
struct InferenceBody {
  PreferenceBody inference;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("inference", &InferenceBody::inference)});
    return *d;
  }
};

// Compares ASCII ranges directly, so the result does not depend on the locale and every byte of a
// multi-byte UTF-8 character is escaped.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Escapes byte by byte in the form style of a query, where a space becomes "+" and a real "+"
// becomes "%2B". "a b/é" gives "a+b%2F%C3%A9". It does not suit a URL's path, where "+" stands for
// itself.
std::string escape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte from 0x80 up would be negative and c >>
  // 4 would index outside kHex.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

base::Error statusError(std::string_view path, int status, const std::string& body) {
  return base::Errorf("zarnud %s returned %d: %s", path, status, body);
}

// The failure of a PUT or POST that carries or asks for a change: the
// daemon's own message when its body is the error envelope, else the status
// and the body.
base::Error refusal(std::string_view path, int status, const std::string& body) {
  ErrorEnvelope envelope;
  // Unmarshal returns an error, so the "!" means that the body did decode. A body that is not
  // JSON, or an envelope without a message, falls through to the status text.
  if (!jsonx::Unmarshal(body, &envelope, jsonx::Lenient()) && !envelope.error.message.empty()) {
    return base::Error::New(envelope.error.message);
  }
  return statusError(path, status, body);
}

}  // namespace

// Tells a failure of the daemon from a call that was given up: an error seen once ctx is done does
// not count, and neither does an empty error.
bool DaemonFailed(const base::Context& ctx, const base::Error& err) { return err && !ctx.Done(); }

// Joins the escaped pairs with "&" and adds no leading "?", which is left to exchange(). A dir of
// "/my films" gives "dir=%2Fmy+films", and an empty query gives an empty string.
std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    out += escape(key) + "=" + escape(value);
  }
  return out;
}

Client::Client(std::string base_url, std::string token, std::chrono::milliseconds timeout)
    : runtime_{std::move(base_url), std::move(token)}, timeout_(timeout) {}

// Sends one request and returns the status with the body, whatever the status is. An error here
// means that no response was had, so each caller must check the status itself before it uses the
// body.
base::Result<Client::Answer> Client::exchange(const base::Context& ctx, std::string_view method, std::string_view path,
                                              const Query& query, const std::optional<std::string>& body) const {
  custody::HttpRequest req;
  req.method = std::string(method);
  req.url = runtime_.base_url + std::string(path);
  if (!query.empty()) req.url += "?" + encodeQuery(query);
  // With an empty token the header is left out altogether, rather than sent as a bare "Bearer ".
  if (!runtime_.token.empty()) req.headers.emplace_back("Authorization", "Bearer " + runtime_.token);
  // Tests whether a body was given, not whether it has text: an empty string would still be sent
  // with its content type, while std::nullopt sends neither.
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *body;
  }
  req.timeout = timeout_;
  req.follow_redirects = true;
  base::Result<custody::HttpResponse> res = custody::DefaultHttpClient().Do(ctx, req);
  if (!res.ok()) return base::Errorf("request %s: %w", path, res.error());
  return Answer{res->status, std::move(res->body)};
}

// Returns the body undecoded once the status is below 400. An empty body passes here and is left
// for the decoder to judge.
base::Result<std::string> Client::getJSON(const base::Context& ctx, std::string_view path, const Query& query) const {
  base::Result<Answer> answer = exchange(ctx, "GET", path, query, std::nullopt);
  if (!answer.ok()) return answer.error();
  if (answer->status >= 400) return statusError(path, answer->status, answer->body);
  return std::move(answer->body);
}

// Posts the fields as one flat JSON object of strings. On success the answer's body is dropped, so
// the caller learns just that the request was taken; on a failing status the error holds the raw
// body, not a message picked out of it.
base::Error Client::postAnalysis(const base::Context& ctx, std::string_view path,
                                 const std::map<std::string, std::string>& fields) const {
  base::Result<std::string> body = jsonx::Marshal(fields);
  if (!body.ok()) return base::Errorf("encode %s body: %w", path, body.error());
  base::Result<Answer> answer = exchange(ctx, "POST", path, {}, *body);
  if (!answer.ok()) return answer.error();
  if (answer->status >= 400) return statusError(path, answer->status, answer->body);
  return base::Error();
}

// Decodes the body of a read into *out: "decode response from <path>: ...".
template <class T>
base::Error decodeInto(std::string_view path, const std::string& body, T* out) {
  // The error is true when decoding failed, and the path is added so that the message tells which
  // endpoint gave the bad body. Unlike refusal(), this decodes without the Lenient() option.
  if (base::Error err = jsonx::Unmarshal(body, out)) return base::Errorf("decode response from %s: %w", path, err);
  return base::Error();
}

base::Error Client::Ping(const base::Context& ctx) const {
  base::Result<std::string> body = getJSON(ctx, "/api/health", {});
  if (!body.ok()) return body.error();
  Health health;
  if (base::Error err = decodeInto("/api/health", *body, &health)) return err;
  // A good status is not enough, as the body must also say ok. The field starts as false, so a
  // decoded body that never sets it fails too.
  if (!health.ok) return base::Error::New("zarnud health check returned ok=false");
  return base::Error();
}

base::Result<DaemonSettings> Client::Settings(const base::Context& ctx) const {
  base::Result<std::string> body = getJSON(ctx, "/api/settings", {});
  if (!body.ok()) return body.error();
  SettingsAnswer answer;
  if (base::Error err = decodeInto("/api/settings", *body, &answer)) return err;
  DaemonSettings settings;
  settings.projects_root = answer.config.projects_root;
  if (answer.inference) {
    domain::Inference inference;
    // An unset preference and an empty one look the same to the caller from here on.
    inference.preference = answer.inference->preference.value_or("");
    inference.suggested = answer.inference->suggested;
    inference.because = answer.inference->because;
    settings.inference = inference;
  }
  return settings;
}

base::Result<bool> Client::Welcomed(const base::Context& ctx) const {
  base::Result<std::string> body = getJSON(ctx, "/api/welcome/status", {});
  if (!body.ok()) return body.error();
  WelcomeAnswer answer;
  if (base::Error err = decodeInto("/api/welcome/status", *body, &answer)) return err;
  // The text is not parsed as a time; any value that is not empty counts as welcomed.
  return !answer.data.welcomed_at.empty();
}

// Sends just the inference part of the settings. Any status below 400 is success and the answer's
// body is ignored, so a caller that wants the settings as they now stand has to call Settings()
// again.
base::Error Client::SetInferencePreference(const base::Context& ctx,
                                           const domain::InferencePreference& preference) const {
  constexpr std::string_view kPath = "/api/settings";
  InferenceBody request{PreferenceBody{preference}};
  base::Result<std::string> body = jsonx::Marshal(request);
  if (!body.ok()) return base::Errorf("encode %s body: %w", kPath, body.error());
  base::Result<Answer> answer = exchange(ctx, "PUT", kPath, {}, *body);
  if (!answer.ok()) return answer.error();
  if (answer->status < 400) return base::Error();
  return refusal(kPath, answer->status, answer->body);
}

// Posts without a body, since the path alone says what is asked; this also means that no content
// type is sent.
base::Error Client::MarkWelcomed(const base::Context& ctx) const {
  constexpr std::string_view kPath = "/api/welcome/dismissed";
  base::Result<Answer> answer = exchange(ctx, "POST", kPath, {}, std::nullopt);
  if (!answer.ok()) return answer.error();
  if (answer->status < 400) return base::Error();
  return refusal(kPath, answer->status, answer->body);
}

base::Result<std::vector<domain::Project>> Client::ListProjects(const base::Context& ctx,
                                                                const std::string& dir) const {
  constexpr std::string_view kPath = "/api/projects/";
  Query query;
  // An empty dir sends no parameter at all, rather than "dir=" with nothing after it.
  if (!dir.empty()) query["dir"] = dir;
  base::Result<std::string> body = getJSON(ctx, kPath, query);
  if (!body.ok()) return body.error();
  std::vector<ProjectRow> rows;
  if (base::Error err = decodeInto(kPath, *body, &rows)) return err;
  std::vector<domain::Project> projects;
  projects.reserve(rows.size());
  for (const ProjectRow& r : rows) {
    domain::Project p;
    p.title = r.title;
    p.path = r.path;
    p.scene_count = r.scene_count;
    p.character_count = r.character_count;
    p.location_count = r.location_count;
    // The domain holds this state as text, so the daemon's true and false become the complete and
    // incomplete constants.
    p.parsed = std::string(r.parsed ? domain::kProjectComplete : domain::kProjectIncomplete);
    // Set only when the row carries the field; otherwise p.ingested keeps its default, so that
    // unknown is not reported as incomplete.
    if (r.ingested) p.ingested = std::string(*r.ingested ? domain::kProjectComplete : domain::kProjectIncomplete);
    // The wire value is in seconds while the clock's own tick may be finer, hence the step through
    // std::chrono::seconds. A value of 60 is one minute after the epoch, and the default 0 is the
    // epoch itself.
    p.last_modified = std::chrono::system_clock::time_point(std::chrono::seconds(r.modified));
    p.git_repo = r.git_repo;
    p.git_has_remote = r.git_has_remote;
    p.git_has_upstream = r.git_has_upstream;
    p.git_ahead_count = r.git_ahead_count;
    p.git_behind_count = r.git_behind_count;
    p.git_changed_files = r.git_changed_files;
    p.git_added_count = r.git_added_count;
    p.git_deleted_count = r.git_deleted_count;
    projects.push_back(std::move(p));
  }
  return projects;
}

// Shared read behind the three Query methods. The section is the plural name that the daemon is
// asked for, while the noun is the singular used just in the error text: "scenes" and "scene" with
// id 7 may give "no analysis available for scene 7".
base::Result<std::string> Client::analysisDetail(const base::Context& ctx, const std::string& path,
                                                 std::string_view section, std::string_view noun,
                                                 const std::string& id) const {
  constexpr std::string_view kPath = "/api/dashboard/detail";
  base::Result<std::string> body =
      getJSON(ctx, kPath, {{"projectPath", path}, {"section", std::string(section)}, {"id", id}});
  if (!body.ok()) return body.error();
  DetailAnswer answer;
  if (base::Error err = decodeInto(kPath, *body, &answer)) return err;
  // A field that was left out and an explicit null both mean that there is no analysis. Checking
  // here keeps the map functions from being handed an empty or null document.
  if (answer.analysis.empty() || answer.analysis.text == "null") {
    return base::Errorf("no analysis available for %s %s", noun, id);
  }
  return std::move(answer.analysis.text);
}

// Fetches the raw document first and maps it second, so an error may come from the request, from a
// missing analysis or from the mapping. The character and location queries work the same way.
base::Result<domain::SceneAnalysis> Client::QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& scene_id) const {
  base::Result<std::string> doc = analysisDetail(ctx, path, "scenes", "scene", scene_id);
  if (!doc.ok()) return doc.error();
  return mapSceneAnalysis(*doc);
}

base::Result<domain::CharacterAnalysis> Client::QueryCharacterAnalysis(const base::Context& ctx,
                                                                       const std::string& path,
                                                                       const std::string& character_id) const {
  base::Result<std::string> doc = analysisDetail(ctx, path, "characters", "character", character_id);
  if (!doc.ok()) return doc.error();
  return mapCharacterAnalysis(*doc);
}

base::Result<domain::LocationAnalysis> Client::QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                                     const std::string& location_id) const {
  base::Result<std::string> doc = analysisDetail(ctx, path, "locations", "location", location_id);
  if (!doc.ok()) return doc.error();
  return mapLocationAnalysis(*doc);
}

// Asks for an analysis and does not return one: success means a status below 400, and the result
// is read with QuerySceneAnalysis(). The id's field name differs for each kind, here "scene_id",
// so it must change along with the path.
base::Error Client::AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) const {
  return postAnalysis(ctx, "/api/analysis/scene", {{"project_path", path}, {"scene_id", scene_id}});
}

base::Error Client::AnalyzeCharacter(const base::Context& ctx, const std::string& path,
                                     const std::string& character_id) const {
  return postAnalysis(ctx, "/api/analysis/character", {{"project_path", path}, {"character_id", character_id}});
}

base::Error Client::AnalyzeLocation(const base::Context& ctx, const std::string& path,
                                    const std::string& location_id) const {
  return postAnalysis(ctx, "/api/analysis/location", {{"project_path", path}, {"location_id", location_id}});
}

// The three whole-project requests share one path and differ in the section alone, which uses the
// same plural names as the detail reads.
base::Error Client::AnalyzeAllScenes(const base::Context& ctx, const std::string& path) const {
  return postAnalysis(ctx, "/api/analysis/all", {{"project_path", path}, {"section", "scenes"}});
}

base::Error Client::AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) const {
  return postAnalysis(ctx, "/api/analysis/all", {{"project_path", path}, {"section", "characters"}});
}

base::Error Client::AnalyzeAllLocations(const base::Context& ctx, const std::string& path) const {
  return postAnalysis(ctx, "/api/analysis/all", {{"project_path", path}, {"section", "locations"}});
}

// Carries the project's path and nothing else; as with the analysis requests, the answer's body is
// not passed on.
base::Error Client::IngestGraph(const base::Context& ctx, const std::string& path) const {
  return postAnalysis(ctx, "/api/ingest/start", {{"project_path", path}});
}

}  // namespace tui::zarnud
