/*
 * Builds the rows a settings screen shows for routing one task: providers, their models, and
 * whether each would run. BuildRouteOptions drives it: listedOptions gathers the candidates,
 * withCurrentRoute adds the route in use if it is missing, the basic flag then removes local
 * providers, and assessReadiness fills in the verdicts last. That order matters, because the
 * checks write through references into the option and model vectors, which must not change size
 * once checks are queued.
 */
#include "zarnud/internal/routes/settings/route_options.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "zarnud/internal/providerlink/at_once.h"

namespace zarnud::api {

namespace {

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

RouteModel routeModel(std::string id, std::string name) {
  RouteModel m;
  m.ID = std::move(id);
  m.Name = std::move(name);
  return m;
}

// An id with no provider record still gets a row, titled with the id itself. Ready stays false
// until assessReadiness runs.
RouteOption newRouteOption(const std::string& id) {
  RouteOption o;
  o.Provider = id;
  std::optional<settings::Provider> p = settings::GetProvider(id);
  o.Title = p && !p->Title.empty() ? p->Title : id;
  o.Local = settings::RunsLocally(id);
  return o;
}

// The models of a provider this screen may offer: its live listing when it
// has one, nothing for a local server that lists what it has installed,
// else its catalogue models.
std::vector<modelsync::ModelDetail> knownModels(const settings::Provider& p, const modelsync::Cache& cache) {
  std::optional<modelsync::Entry> entry = cache.Get(p.ID);
  // A cached entry with an empty listing counts as no entry, so it falls through to the two cases
  // below.
  if (entry && !entry->models.empty()) return entry->models;
  if (modelsync::ListsLocalModels(p)) return {};
  return p.Models;
}

// Accepts an id equal to a catalogue id or to one with ":latest" added: a catalogue id
// "hermes3:8b" admits both "hermes3:8b" and "hermes3:8b:latest", but not "hermes3:8b:other".
bool inCatalogue(const settings::Provider& p, const std::string& id) {
  return std::any_of(p.Models.begin(), p.Models.end(),
                     [&](const settings::ProviderModel& m) { return m.ID == id || m.ID + ":latest" == id; });
}

std::vector<RouteOption> voiceOptions(const std::vector<settings::TaskRoute>& renderers) {
  std::vector<RouteOption> out;
  for (const settings::TaskRoute& r : renderers) {
    auto it = std::find_if(out.begin(), out.end(), [&](const RouteOption& o) { return o.Provider == r.provider; });
    // The iterator is reassigned because the insertion may reallocate the vector. Options keep
    // first-seen order, so renderers from A, B, A give two options, A holding two models and B
    // one.
    if (it == out.end()) it = out.insert(out.end(), newRouteOption(r.provider));
    it->Models.push_back(
        routeModel(r.model, r.model.empty() ? "Chosen per voice" : CatalogModelName(r.provider, r.model)));
  }
  return out;
}

std::vector<RouteOption> listedOptions(const std::string& task, const SettingsRouting& routing,
                                       const modelsync::Cache& cache) {
  if (task == "media.voice") return voiceOptions(routing.VoiceRenderers);
  std::vector<RouteOption> out;
  for (const settings::Provider& p : OfferedOn(settings::ListProviders(), false)) {
    if (!has(p.Capabilities, task)) continue;
    RouteOption o = newRouteOption(p.ID);
    for (const modelsync::ModelDetail& m : knownModels(p, cache)) {
      if (has(m.Capabilities, task) && inCatalogue(p, m.ID))
        o.Models.push_back(routeModel(m.ID, m.Name.empty() ? m.ID : m.Name));
    }
    // Added even when no model passed the filter; assessReadiness then judges the provider without
    // a model.
    out.push_back(std::move(o));
  }
  return out;
}

std::string currentModelName(const std::string& task, const std::string& provider, const std::string& model,
                             bool listed) {
  if (!model.empty()) return CatalogModelName(provider, model);
  // For an empty model, a provider that only the current route brought in has no default worth
  // naming, and neither has a voice route.
  if (!listed || task == "media.voice") return "No model selected";
  std::optional<settings::Provider> p = settings::GetProvider(provider);
  if (p && !p->DefaultModel.empty()) return "Provider default (" + CatalogModelName(provider, p->DefaultModel) + ")";
  return "Provider default";
}

void withCurrentRoute(std::vector<RouteOption>& options, const std::string& task, const std::string& provider,
                      const std::string& model) {
  if (provider.empty()) return;
  auto it = std::find_if(options.begin(), options.end(), [&](const RouteOption& o) { return o.Provider == provider; });
  const bool listed = it != options.end();
  if (!listed) it = options.insert(options.end(), newRouteOption(provider));
  // Model ids are compared exactly, and "" is an id like the others. A current route without a
  // model therefore adds its own row beside the named models, unless a "" row is already there.
  if (std::any_of(it->Models.begin(), it->Models.end(), [&](const RouteModel& m) { return m.ID == model; })) return;
  it->Models.push_back(routeModel(model, currentModelName(task, provider, model, listed)));
}

void assessReadiness(std::vector<RouteOption>& options, const std::string& task, const SettingsRouting& routing) {
  std::vector<std::function<void()>> checks;
  for (RouteOption& o : options) {
    if (o.Models.empty()) {
      // Each closure writes only its own row, so the concurrent checks need no lock between them.
      // The references they capture stay valid because RunAtOnce finishes before this function
      // returns.
      checks.push_back([&] { std::tie(o.Ready, o.Reason) = routing.ready(task, o.Provider, ""); });
      continue;
    }
    for (RouteModel& m : o.Models) {
      checks.push_back([&] { std::tie(m.Ready, m.Reason) = routing.ready(task, o.Provider, m.ID); });
    }
  }
  RunAtOnce(checks);
  for (RouteOption& o : options) {
    if (o.Models.empty()) continue;
    // A provider is ready as soon as one model is, and then carries no reason. With two refused
    // models it shows the first one's reason; if the second were ready, the reason would be empty.
    o.Ready = false;
    o.Reason = o.Models.front().Reason;
    if (std::any_of(o.Models.begin(), o.Models.end(), [](const RouteModel& m) { return m.Ready; })) {
      o.Ready = true;
      o.Reason.clear();
    }
  }
}

}  // namespace

const jsonx::RecordDesc& RouteModel::JsonFields() {
  // Allocated once and never deleted, so the descriptor stays usable during program exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &RouteModel::ID),
      jsonx::Field("name", &RouteModel::Name),
      jsonx::Field("ready", &RouteModel::Ready),
      jsonx::Field("reason", &RouteModel::Reason),
  });
  return *d;
}

const jsonx::RecordDesc& RouteOption::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &RouteOption::Provider),
      jsonx::Field("title", &RouteOption::Title),
      jsonx::Field("ready", &RouteOption::Ready),
      jsonx::Field("reason", &RouteOption::Reason),
      jsonx::Field("models", &RouteOption::Models),
      jsonx::Field("local", &RouteOption::Local),
  });
  return *d;
}

std::string CatalogModelName(const std::string& provider, const std::string& model) {
  std::optional<settings::Provider> p = settings::GetProvider(provider);
  if (!p) return model;
  for (const settings::ProviderModel& m : p->Models) {
    // Exact match only, unlike inCatalogue: an id ending in ":latest" that the catalogue lacks
    // comes back unchanged.
    if (m.ID == model) return m.Name.empty() ? m.ID : m.Name;
  }
  return model;
}

std::vector<RouteOption> BuildRouteOptions(const std::string& task, const std::string& provider,
                                           const std::string& model, bool basic, const SettingsRouting& routing,
                                           const modelsync::Cache& models) {
  std::vector<RouteOption> options = listedOptions(task, routing, models);
  withCurrentRoute(options, task, provider, model);
  // Filtering after withCurrentRoute also drops a current route that runs locally, and filtering
  // before the checks spares asking about rows that will not be shown.
  if (basic) {
    options.erase(std::remove_if(options.begin(), options.end(), [](const RouteOption& o) { return o.Local; }),
                  options.end());
  }
  assessReadiness(options, task, routing);
  return options;
}

}  // namespace zarnud::api
