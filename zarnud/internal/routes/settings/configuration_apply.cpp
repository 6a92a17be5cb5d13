/*
 * Turns a posted body into stored routes, and stored routes back into a record. On apply, the
 * request is reduced to one record and a flag for whether it was shared; its routes are written
 * over the stored ones inside settings::Update, and the normalised result is the answer. A shared
 * record is judged in that same update callback, so it is held against the setup path being
 * updated, and a refusal leaves the file as it was. Export reads and normalises the file, builds a
 * record from the current routes and puts it through the decoder that apply uses before answering.
 */
#include "zarnud/internal/routes/settings/configuration_apply.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "credentials/resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/settings/settings_patch.h"
#include "zarnud/internal/routes/settings/settings_refusals.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

namespace {

// 1048576 bytes (1 MiB), the body limit of both endpoints.
constexpr size_t kMaxConfigurationBody = size_t{1} << 20;

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// An omitted id decodes to an empty string, so it can't be told from "", while the optional keeps
// an absent record apart from a present one. The record stays raw text so that DecodeConfiguration
// reads it by its own rules and its errors get their own code.
struct ApplyRequest {
  std::string id;
  std::optional<jsonx::RawValue> record;
  // The descriptor is built on the first call and never freed, so no destructor at exit can pull
  // it from under a thread that still reads it.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ApplyRequest::id),
        jsonx::Field("record", &ApplyRequest::record),
    });
    return *d;
  }
};

struct ExportRequest {
  std::string title;
  std::string summary;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("title", &ExportRequest::title),
        jsonx::Field("summary", &ExportRequest::summary),
    });
    return *d;
  }
};

// The record a request names and whether it came shared; false after the
// answer is written.
bool readConfigurationRequest(server::ResponseWriter& w, const server::Request& r,
                              providercatalog::Configuration* record, bool* shared) {
  const char* want = R"(want {"id": "<configuration id>"} or {"record": {...}})";
  ApplyRequest req;
  BodyOptions options{.limit = kMaxConfigurationBody, .first_value = true, .known_only = true};
  options.refuse = InvalidBody(want);
  options.unreadable = InvalidBody("unreadable body");
  if (!DecodeRequest(w, r, &req, options)) return false;
  // Equal means both or neither was given, and either is refused: {"id":"openrouter","record":{}}
  // gives true == true, {} gives false == false. {"id":""} counts as neither.
  if ((!req.id.empty()) == req.record.has_value()) {
    server::WriteError(w, 400, "INVALID_REQUEST", R"(want {"id": "<configuration id>"} or {"record": {...}})");
    return false;
  }
  // Only the record's own form is checked here. Whether its routes may be stored depends on the
  // stored setup path, so that waits for the update.
  if (req.record) {
    base::Result<providercatalog::Configuration> decoded = providercatalog::DecodeConfiguration(req.record->text);
    if (!decoded.ok()) {
      server::WriteError(w, 400, "INVALID_CONFIGURATION", decoded.error().message());
      return false;
    }
    *record = std::move(*decoded);
    *shared = true;
    return true;
  }
  // Ids match exactly. A built-in record leaves shared false and so skips JudgeSharedRecord.
  for (const providercatalog::Configuration& c : settings::Configurations()) {
    if (c.id == req.id) {
      *record = c;
      *shared = false;
      return true;
    }
  }
  server::WriteError(w, 404, "CONFIGURATION_NOT_FOUND", "no configuration " + req.id);
  return false;
}

// The routes are encoded before the update starts, so a record that can't be encoded fails before
// the file is touched. A record without routes encodes as an empty map and clears the stored ones.
base::Result<settings::Config> applyConfigurationRecord(const std::string& path, bool shared,
                                                        const providercatalog::Configuration& record, bool macos) {
  std::map<std::string, settings::TaskRoute> routes;
  if (record.routes) {
    for (const auto& [task, route] : *record.routes) routes[task] = {route.provider, route.model};
  }
  base::Result<std::string> encoded = jsonx::Marshal(routes);
  if (!encoded.ok()) return encoded.error();
  settings::Config result;
  base::Error err = settings::Update(path, [&](settings::RawConfig& raw) -> base::Error {
    if (shared) {
      base::Result<settings::Config> stored = TypedConfig(raw);
      if (!stored.ok()) return stored.error();
      if (base::Error refused = JudgeSharedRecord(*stored, record, macos)) return refused;
    }
    // The map is assigned whole and not merged, which is what drops tasks the record does not
    // route.
    raw["provider_profiles"] = jsonx::RawValue{*encoded};
    // Reading the changed form back gives the answer and also catches a change that no longer
    // decodes: the error returned here ends the update.
    base::Result<settings::Config> changed = TypedConfig(raw);
    if (!changed.ok()) return changed.error();
    result = std::move(*changed);
    return {};
  });
  // result is filled only when the callback reaches its end, so the error has to be looked at
  // first.
  if (err) return err;
  return result;
}

void writeConfig(server::ResponseWriter& w, const settings::Config& config) {
  base::Result<std::string> reply = jsonx::Marshal(settings::Normalize(config));
  server::WriteEncoded(w, 200, reply);
}

}  // namespace

// Stops at the first refusal, in the order of Capabilities. The checks on provider, sign-in client
// and offered task hold on every setup path; Advanced lifts only the last rule. A model the
// provider does not list may therefore be stored on Advanced, while a listed model that lacks the
// task is refused even there.
base::Error JudgeSharedRecord(const settings::Config& stored, const providercatalog::Configuration& record,
                              bool macos) {
  if (!record.routes) return {};
  for (const std::string& task : record.Capabilities()) {
    const providercatalog::Route& route = record.routes->at(task);
    std::optional<providercatalog::Provider> p = settings::LoadedCatalog().Get(route.provider);
    // A lookup that answers with a provider of another id is refused too, because the route would
    // be stored under the name as written and not under that id.
    if (!p || p->id != route.provider) {
      return ConfigurationRefusedError("ROUTE_REFUSED", task, settings::UnknownProviderReason(route.provider, task));
    }
    if (base::Error err = credentials::ClientRegistered(p->id)) {
      return ConfigurationRefusedError("ROUTE_REFUSED", task, err.message());
    }
    if (!has(p->capabilities, task)) {
      return ConfigurationRefusedError("ROUTE_REFUSED", task, settings::DoesNotOfferReason(p->id, task));
    }
    auto model = std::find_if(p->models.begin(), p->models.end(),
                              [&](const providercatalog::Model& m) { return m.id == route.model; });
    const bool listed = model != p->models.end();
    if (listed && !has(model->capabilities, task)) {
      return ConfigurationRefusedError("ROUTE_REFUSED", task, settings::DoesNotOfferReason(p->id, task));
    }
    if (settings::SetupPath(stored) == "advanced") continue;
    // On Basic, openrouter with "someone/unmeasured" offers analysis.text but does not list the
    // model, so listed is false and the route falls through to a refusal.
    if (listed && p->connection_type == "cloud" && p->fallback.billing != "local") continue;
    const std::string label = settings::TaskLabel(task);
    if (macos) {
      return AdvancedOnlyError(task, "This configuration's " + label +
                                         " route runs on this Mac or uses a model Zarnu has not measured — switch to "
                                         "Advanced in Settings to use it");
    }
    return ConfigurationRefusedError(
        "BASIC_ONLY", task,
        "This computer offers Basic only, and this configuration's " + label + " route needs Advanced");
  }
  return {};
}

// A dash is written only after a kept character, so leading separators vanish and runs shrink to
// one; at most one is left at the end for the last step to remove. In "a -- b" the first space
// writes the dash and the next three characters write nothing, giving "a-b". A title with nothing
// to keep gives "".
std::string ConfigurationSlug(std::string_view title) {
  std::string out;
  while (!title.empty()) {
    char32_t rune = 0;
    size_t n = base::DecodeRune(title, &rune);
    // At least one byte goes each round, so the loop ends even if the decoder reports a length of
    // 0.
    title.remove_prefix(std::max<size_t>(n, 1));
    // Lower-casing comes before the ASCII test, so a code point outside ASCII whose lower case is
    // a plain letter is kept: the Kelvin sign U+212A becomes k.
    auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune)));
    if ((lower >= U'a' && lower <= U'z') || (lower >= U'0' && lower <= U'9')) {
      out.push_back(static_cast<char>(lower));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

Endpoint SettingsConfigurationHandler(std::string config_path, bool macos) {
  return Methods({"POST"}, "use POST",
                 [config_path = std::move(config_path), macos](server::ResponseWriter& w, server::Request& r) {
                   providercatalog::Configuration record;
                   bool shared = false;
                   // On false the error answer is already written, so nothing more may be sent.
                   if (!readConfigurationRequest(w, r, &record, &shared)) return;
                   base::Result<settings::Config> applied =
                       applyConfigurationRecord(config_path, shared, record, macos);
                   if (!applied.ok()) {
                     WriteSettingsRefusal(w, applied.error());
                     return;
                   }
                   writeConfig(w, *applied);
                 });
}

Endpoint SettingsConfigurationExportHandler(std::string config_path) {
  return Methods(
      {"POST"}, "use POST", [config_path = std::move(config_path)](server::ResponseWriter& w, server::Request& r) {
        ExportRequest req;
        if (!DecodeRequest(w, r, &req,
                           {.limit = kMaxConfigurationBody,
                            .first_value = true,
                            .known_only = true,
                            .refuse = InvalidBody(R"(want {"title": "...", "summary": "..."})")})) {
          return;
        }
        base::Result<settings::Config> stored = settings::ReadStored(config_path);
        if (!stored.ok()) {
          server::WriteError(w, 500, "INTERNAL_ERROR", stored.error().message());
          return;
        }
        // Normalising first lets routes that normalisation fills in, such as the decision tasks,
        // be exported even when the file lacks them.
        const settings::Config normal = settings::Normalize(*stored);
        providercatalog::Configuration record;
        record.kind = "zarnu-configuration";
        record.version = 1;
        record.id = ConfigurationSlug(req.title);
        record.title = std::string(base::TrimWhiteSpace(req.title));
        record.summary = req.summary;
        record.routes.emplace();
        for (const std::string& task : RoutableCapabilities()) {
          settings::TaskRoute route = CurrentRoute(normal, task);
          // A task without a model is left out of the record and not exported with an empty one.
          if (!route.model.empty()) (*record.routes)[task] = {route.provider, route.model};
        }
        base::Result<std::string> encoded = jsonx::Marshal(record);
        if (!encoded.ok()) {
          server::WriteError(w, 400, "INVALID_CONFIGURATION", encoded.error().message());
          return;
        }
        // What is exported must be accepted when posted back, so the text goes through the same
        // decoder. A title such as " !? " has the slug "" and ends in a 400.
        if (base::Result<providercatalog::Configuration> check = providercatalog::DecodeConfiguration(*encoded);
            !check.ok()) {
          server::WriteError(w, 400, "INVALID_CONFIGURATION", check.error().message());
          return;
        }
        server::WriteJSONRaw(w, 200, *encoded);
      });
}

}  // namespace zarnud::api
