// The route options of one task on the settings screen: every provider
// (and its models) the task could be routed to now, whether each would
// work and why not. Options come from the catalogue and the models the
// providers last listed (never a network call here), from the voice
// renderers for speech, and from the task's current route, which is always
// shown. Every model's readiness is asked at once, one thread each, and
// aggregated when all have answered. Rebuilt on every read.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_OPTIONS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_OPTIONS_H_

#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/routes/settings/settings_routing.h"

namespace zarnud::api {

// One model of an option; id "" is the provider's default (or a voice
// chosen per voice).
struct RouteModel {
  std::string ID;
  std::string Name;
  bool Ready = false;
  std::string Reason;
  static const jsonx::RecordDesc& JsonFields();
};

// One provider of a task.
struct RouteOption {
  std::string Provider;
  std::string Title;
  bool Ready = false;
  std::string Reason;
  std::vector<RouteModel> Models;
  bool Local = false;  // the provider runs on this machine
  static const jsonx::RecordDesc& JsonFields();
};

// The options of task with its current route (provider and model, either
// ""), on the Basic path or not. models is the sync cache the live
// listings are read from.
std::vector<RouteOption> BuildRouteOptions(const std::string& task, const std::string& provider,
                                           const std::string& model, bool basic, const SettingsRouting& routing,
                                           const modelsync::Cache& models);

// The provider's catalogue name of a model; the model id when the provider
// or the model is unknown or the name empty.
std::string CatalogModelName(const std::string& provider, const std::string& model);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_OPTIONS_H_
