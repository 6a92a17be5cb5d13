/*
 * Serves the list of speech providers and stores the user's entry for one of them, and works out
 * which providers can be used now. A GET joins three sources into rows: the catalogue filtered by
 * capability, the entries read from the file, and the live state of a command or service. A PUT
 * loads all entries, replaces one and writes the whole file back, holding one mutex from the load
 * to the save. The availability check does not read that file; it asks credential, command and
 * port lookups that a caller can replace.
 */
#include "zarnud/internal/routes/voices/voice_providers.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "custody/status.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/edge_tts.h"
#include "zarnud/internal/providerlink/probe_port.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

using jsonx::Field;

const jsonx::RecordDesc& TTSProviderConfig::JsonFields() {
  // Built once, on first use, and never freed, so the description stays valid for code that still
  // runs while the process shuts down.
  static const auto* d = new jsonx::RecordDesc({
      Field("enabled", &TTSProviderConfig::enabled),
      Field("endpoint", &TTSProviderConfig::endpoint, jsonx::kOmitEmpty),
  });
  return *d;
}

// The fields are written in the order given here. ready_to_use is optional, and omitting it when
// empty means when it is unset: a known false is still sent, so clients can tell "not ready" from
// "not known".
const jsonx::RecordDesc& TTSProviderStatus::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &TTSProviderStatus::id),
      Field("name", &TTSProviderStatus::name),
      Field("configured", &TTSProviderStatus::configured),
      Field("connected", &TTSProviderStatus::connected),
      Field("endpoint", &TTSProviderStatus::endpoint, jsonx::kOmitEmpty),
      Field("service_state", &TTSProviderStatus::service_state, jsonx::kOmitEmpty),
      Field("ready_to_use", &TTSProviderStatus::ready_to_use, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

constexpr char kEdgeTTS[] = "edge-tts";

using Entries = std::map<std::string, TTSProviderConfig>;

// Serialises the read-change-write of every voice-provider file.
std::mutex& fileMutex() {
  // Never destroyed, so a request thread still running at exit does not meet a dead mutex.
  static auto* mu = new std::mutex;
  return *mu;
}

std::string filePath(const std::string& dir) { return dir + "/" + kVoiceProvidersFile; }

bool speaks(const settings::Provider& p) {
  for (const std::string& c : p.Capabilities) {
    if (c == "media.voice") return true;
  }
  return false;
}

// Keeps the catalogue's order, which becomes the order of the rows in the list reply.
std::vector<settings::Provider> speechProviders() {
  std::vector<settings::Provider> out;
  for (settings::Provider& p : settings::ListProviders()) {
    if (speaks(p)) out.push_back(std::move(p));
  }
  return out;
}

// Writes the complete set, so the caller must hold fileMutex from before it loaded the entries;
// otherwise a change saved in between would be overwritten. The folder is created when missing,
// which makes the first PUT work in a new home.
base::Error saveVoiceProviders(const std::string& dir, const Entries& entries) {
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("create voice providers dir: %w", err);
  base::Result<std::string> bytes = jsonx::MarshalIndent(entries, "  ");
  if (!bytes.ok()) return base::Errorf("marshal voice providers: %w", bytes.error());
  return tolq::atomicWrite(filePath(dir), *bytes);
}

// The row's live state from the edge-tts command or the provider's service.
void enrich(TTSProviderStatus* row, localservices::Manager* services) {
  // edge-tts is a command and has no service to ask. Its state is "cli" whether or not the binary
  // is found; only the two flags tell the difference.
  if (row->id == kEdgeTTS) {
    bool found = !FindEdgeTTSBinary().empty();
    row->connected = found;
    row->ready_to_use = found;
    row->service_state = "cli";
    return;
  }
  std::optional<settings::Provider> p = settings::GetProvider(row->id);
  // Without a service the row keeps its defaults: connected false, and service_state and
  // ready_to_use left out of the reply.
  if (!p || p->ServiceID.empty()) return;
  localservices::ServiceInfo info = services->Status(p->ServiceID);
  row->service_state = info.State;
  row->connected = info.HealthOK;
  // A running service is not enough: without an adapter type the provider is reported as not
  // ready.
  row->ready_to_use = info.ReadyToUse && !p->AdapterType.empty();
}

void listProviders(server::ResponseWriter& w, const std::string& dir, localservices::Manager* services) {
  // Read without the mutex: the file is replaced by a rename, so a reader gets the old or the new
  // content whole. A damaged file fails the request, because an empty result would show each
  // provider as not configured.
  base::Result<Entries> entries = LoadVoiceProviders(dir);
  if (!entries.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", entries.error().message());
    return;
  }
  std::vector<TTSProviderStatus> rows;
  for (const settings::Provider& p : speechProviders()) {
    TTSProviderStatus row;
    row.id = p.ID;
    row.name = p.Title;
    // An entry may exist and still give configured false, since the flag follows enabled. Entries
    // whose id is not a speech provider of the catalogue stay in the file but get no row.
    if (auto it = entries->find(p.ID); it != entries->end()) {
      row.configured = it->second.enabled;
      row.endpoint = it->second.endpoint;
    }
    if (services != nullptr) enrich(&row, services);
    rows.push_back(std::move(row));
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(rows));
}

// The reply to a stored PUT. Its configured only says that the entry was saved, so it is true even
// for an entry with enabled false, unlike the field of that name in a row.
struct configuredAnswer {
  bool configured = true;
  std::string provider;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("configured", &configuredAnswer::configured),
        Field("provider", &configuredAnswer::provider),
    });
    return *d;
  }
};

void configureProvider(server::ResponseWriter& w, server::Request& r, const std::string& dir, const std::string& id) {
  TTSProviderConfig cfg;
  if (!DecodeRequest(w, r, &cfg, {.refuse = InvalidBody("invalid JSON")})) return;
  // Taken after the body is decoded, so a slow client does not hold up other writers, and kept
  // until the save is done. The new entry replaces the old one completely: a body without an
  // endpoint clears the one stored before.
  std::lock_guard<std::mutex> lock(fileMutex());
  base::Result<Entries> entries = LoadVoiceProviders(dir);
  if (!entries.ok()) {
    // Returning here leaves an unreadable file as it is; saving would replace all of its entries
    // with this single one.
    server::WriteError(w, 500, "INTERNAL_ERROR", entries.error().message());
    return;
  }
  (*entries)[id] = cfg;
  if (base::Error err = saveVoiceProviders(dir, *entries)) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(configuredAnswer{true, id}));
}

// The state counts only when the credential is defined and its lookup gave no error, so a
// "present" that came with an error is not held.
bool heldCredential(const CredentialState& st) { return st.defined && !st.err && custody::Held(st.status.state); }

}  // namespace

base::Result<Entries> LoadVoiceProviders(const std::string& dir) {
  base::Result<std::string> bytes = base::ReadFile(filePath(dir));
  if (!bytes.ok()) {
    // Only a missing file means "no entries yet". Other read errors are passed on, so that
    // configureProvider does not take them for an empty file and write over it.
    if (base::Is(bytes.error(), base::ErrNotExist())) return Entries{};
    return base::Errorf("read voice providers: %w", bytes.error());
  }
  Entries entries;
  if (base::Error err = jsonx::Unmarshal(*bytes, &entries)) return base::Errorf("decode voice providers: %w", err);
  return entries;
}

// The handlers keep their own copy of dir but only the pointer to services, so the manager must
// outlive the endpoint.
Endpoint VoiceProviderHandlerWithServices(std::string dir, localservices::Manager* services) {
  SubRoutes table;
  table.prefix = "/api/voices/providers/";
  table.rows = {
      {"", Methods({"GET"}, "use GET",
                   [dir, services](server::ResponseWriter& w, server::Request&) { listProviders(w, dir, services); })},
      {"{id...}", Methods({"PUT"}, "use PUT",
                          [dir](server::ResponseWriter& w, server::Request& r) {
                            // Takes the first segment after the prefix:
                            // "/api/voices/providers/polly/extra" leaves "polly/extra" and then
                            // "polly". Without a further slash, find gives npos and the whole rest
                            // is the id.
                            std::string rest = r.path.substr(std::string_view("/api/voices/providers/").size());
                            configureProvider(w, r, dir, rest.substr(0, rest.find('/')));
                          })},
  };
  return Below(std::move(table));
}

TTSAvailabilityProbes DefaultTTSAvailabilityProbes() {
  TTSAvailabilityProbes p;
  p.credential = [](const std::string& provider) { return CredentialStatus(base::Background(), provider); };
  p.edge_tts = FindEdgeTTSBinary;
  p.probe = [](const std::string& url) { return ProbeLocalPort(url); };
  return p;
}

std::map<std::string, bool> CheckTTSProviderAvailability() {
  return CheckTTSProviderAvailability(DefaultTTSAvailabilityProbes());
}

std::map<std::string, bool> CheckTTSProviderAvailability(const TTSAvailabilityProbes& probes) {
  std::map<std::string, bool> out;
  for (const settings::Provider& p : speechProviders()) {
    // Skipped before any lookup, so its port is not contacted.
    if (p.ID == "zarnu-synth") continue;
    bool available = false;
    // The connection type decides first and the branches exclude each other: a cloud provider
    // without a held credential is not probed by port, even if it has a base URL.
    if (p.ConnectionType == "cloud" || p.ConnectionType == "gateway") {
      available = heldCredential(probes.credential(p.ID));
    } else if (p.ConnectionType == "local_cli") {
      available = !probes.edge_tts().empty();
    } else if (p.ConnectionType == "local_server" || !p.BaseURL.empty()) {
      available = probes.probe(p.BaseURL);
    }
    // Unavailable providers are left out and not stored as false, so callers may test for the mere
    // presence of an id.
    if (available) out[p.ID] = true;
  }
  return out;
}

}  // namespace zarnud::api
