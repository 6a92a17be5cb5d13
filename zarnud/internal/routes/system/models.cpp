/*
 * Serves the local speech models over one route table that lists them, starts a download or
 * removes one. Each request asks for the model table again and computes state anew, so nothing is
 * cached here. Both changing actions run their refusals first, in a fixed order, and act on the
 * model last. The downloads and trees objects are borrowed and must outlive the endpoint.
 */
#include "zarnud/internal/routes/system/models.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using localservices::HubFiles;
using localservices::LocalModel;
using localservices::ModelState;

struct ModelPartial {
  int64_t downloaded_bytes = 0;
  int64_t total_bytes = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("downloaded_bytes", &ModelPartial::downloaded_bytes),
        jsonx::Field("total_bytes", &ModelPartial::total_bytes, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

struct ModelInfo {
  std::string ID, Name, Kind, Service, Enables, Repo, Revision;
  bool Installed = false;
  int64_t SizeBytes = 0;
  std::string Location, Download, DownloadError;
  std::optional<ModelPartial> Partial;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ModelInfo::ID),
        jsonx::Field("name", &ModelInfo::Name),
        jsonx::Field("kind", &ModelInfo::Kind),
        jsonx::Field("service", &ModelInfo::Service),
        jsonx::Field("enables", &ModelInfo::Enables),
        jsonx::Field("repo", &ModelInfo::Repo),
        jsonx::Field("revision", &ModelInfo::Revision),
        jsonx::Field("installed", &ModelInfo::Installed),
        jsonx::Field("size_bytes", &ModelInfo::SizeBytes),
        jsonx::Field("location", &ModelInfo::Location),
        jsonx::Field("download", &ModelInfo::Download, jsonx::kOmitEmpty),
        jsonx::Field("download_error", &ModelInfo::DownloadError, jsonx::kOmitEmpty),
        jsonx::Field("partial", &ModelInfo::Partial, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// A value that cannot be encoded becomes the JSON null, so text joined around it still parses.
template <class T>
std::string encode(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "null";
}

std::vector<LocalModel> table(const ModelsDeps& d) { return d.models ? d.models() : localservices::SpeechModels(); }

// Returns a copy, as the table is a temporary that is gone after the loop.
std::optional<LocalModel> find(const ModelsDeps& d, const std::string& id) {
  for (const LocalModel& m : table(d)) {
    if (m.ID == id) return m;
  }
  return std::nullopt;
}

// One context covers the whole loop, so all models share the time limit instead of each getting
// its own. A model without a file list is still shown, with the state found without it.
std::vector<ModelInfo> listModels(const base::Context& parent, const ModelsDeps& d) {
  // The hub's file lists may be fetched, within 3 seconds in all.
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(3));
  std::vector<ModelInfo> out;
  for (const LocalModel& m : table(d)) {
    std::optional<HubFiles> files = d.trees ? d.trees->Files(ctx, m) : std::nullopt;
    ModelState state = m.State(files ? &*files : nullptr);
    auto [download, error] = d.downloads ? d.downloads->State(m.ID) : std::pair<std::string, std::string>();
    // Filled by position in the order ModelInfo declares its members: many neighbours are strings,
    // so two swapped values would still compile and end up under the wrong JSON names.
    ModelInfo info{m.ID,     m.Name,     m.Kind,          m.Service,       m.Enables,
                   m.RepoID, m.Revision, state.Installed, state.SizeBytes, state.Location,
                   download, error,      std::nullopt};
    // With 3 of 10 bytes on disk this gives 3 and 10. A total of zero or less becomes 0, which the
    // JSON leaves out.
    if (state.Partial) info.Partial = ModelPartial{state.SizeBytes, state.TotalBytes > 0 ? state.TotalBytes : 0};
    out.push_back(std::move(info));
  }
  cancel();
  return out;
}

// Answers 202 once the download is started; a later failure shows up in the list. The checks go
// from unknown model to installed to credentials, so a model already on disk is refused without a
// token lookup.
void startDownload(server::ResponseWriter& w, server::Request& r, const ModelsDeps& d, const std::string& id) {
  std::optional<LocalModel> m = find(d, id);
  if (!m) {
    server::WriteError(w, 404, "MODEL_NOT_FOUND", "no model " + id);
    return;
  }
  std::optional<HubFiles> files = d.trees ? d.trees->Files(r.ctx, *m) : std::nullopt;
  if (m->State(files ? &*files : nullptr).Installed) {
    server::WriteError(w, 409, "MODEL_INSTALLED", m->Name + " is already installed");
    return;
  }
  if (d.token) {
    // Only the success of the lookup counts here; the token itself is not passed to Start.
    base::Result<std::string> token = d.token(r.ctx);
    if (!token.ok()) {
      WriteCredentialError(w, token.error());
      return;
    }
  }
  // Start's own result tells whether a download is under way, so no separate state check comes
  // before it.
  if (d.downloads == nullptr || !d.downloads->Start(*m)) {
    server::WriteError(w, 409, "MODEL_DOWNLOADING", m->Name + " is already downloading");
    return;
  }
  server::WriteJSON(w, 202, encode(std::map<std::string, std::string>{{"download", "downloading"}, {"id", m->ID}}));
}

// Refuses while the files may be in use, by a download or by a running service that may have them
// loaded, and deletes only after those checks.
void removeModel(server::ResponseWriter& w, const ModelsDeps& d, const std::string& id) {
  std::optional<LocalModel> m = find(d, id);
  if (!m) {
    server::WriteError(w, 404, "MODEL_NOT_FOUND", "no model " + id);
    return;
  }
  if (d.downloads && d.downloads->State(m->ID).first == "downloading") {
    server::WriteError(w, 409, "MODEL_DOWNLOADING", m->Name + " is downloading");
    return;
  }
  if (d.serviceRunning && d.serviceRunning(m->Service)) {
    server::WriteError(w, 409, "SERVICE_RUNNING",
                       base::Sprintf("stop %s before removing %s; it may have the model loaded", m->Service, m->Name));
    return;
  }
  base::Result<int64_t> freed = m->Remove();
  if (!freed.ok()) {
    if (d.log) d.log(base::Sprintf("models: remove %s: %v", m->ID, freed.error()));
    server::WriteError(w, 500, "MODEL_REMOVE_FAILED", "could not remove " + m->Name);
    return;
  }
  // RawValue text goes into the reply as it stands, so each entry must already be valid JSON. That
  // is why the id is encoded first, while the number and the boolean need no quoting.
  std::map<std::string, jsonx::RawValue> reply;
  reply["id"] = jsonx::RawValue{encode(m->ID)};
  // Read again after the removal rather than assumed.
  reply["installed"] = jsonx::RawValue{m->State().Installed ? "true" : "false"};
  reply["freed_bytes"] = jsonx::RawValue{std::to_string(*freed)};
  server::WriteJSON(w, 200, encode(reply));
}

}  // namespace

Endpoint ModelsHandler(ModelsDeps deps) {
  // The route lambdas share this one read-only copy, which lives as long as any of them.
  auto d = std::make_shared<const ModelsDeps>(std::move(deps));
  const std::string refusal = "use GET /api/models, POST /api/models/{id}/download or DELETE /api/models/{id}";
  SubRoutes table;
  table.prefix = "/api/models/";
  table.trailing_slash = true;
  table.rows = {
      {"", Methods({"GET"}, refusal,
                   [d](server::ResponseWriter& w, server::Request& r) {
                     server::WriteJSON(w, 200, "{\"models\":" + encode(listModels(r.ctx, *d)) + "}");
                   })},
      {"{id...}/download", Methods({"POST"}, refusal,
                                   [d](server::ResponseWriter& w, server::Request& r) {
                                     std::string id = RestOf(r.path, "/api/models");
                                     // The row's pattern ensures the suffix is there, so the
                                     // length cannot drop below zero: "nope/download" has 13
                                     // characters, and taking off 9 leaves "nope".
                                     startDownload(w, r, *d, id.substr(0, id.size() - std::string("/download").size()));
                                   })},
      {"{id}", Methods({"DELETE"}, refusal,
                       [d](server::ResponseWriter& w, server::Request& r) {
                         removeModel(w, *d, RestOf(r.path, "/api/models"));
                       })},
  };
  table.unmatched = MethodRefusal(refusal);
  return Below(std::move(table));
}

}  // namespace zarnud::api
