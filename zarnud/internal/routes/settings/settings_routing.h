// The routing record of one settings request and the questions every
// settings answer asks of it: which tasks a user routes, which route is
// stored for a task, whether a route would work now and why not, and which
// providers the current setup path offers. The daemon builds a fresh
// record for each request; the settings code only reads it, from any
// number of threads at once.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTING_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

// ready, and the reason for the user when not ("" when ready).
using Readiness = std::pair<bool, std::string>;

// Whether a route {provider, model} of one task would work now.
using RouteReady = std::function<Readiness(const settings::TaskRoute&)>;

// What the Advanced path still needs on this machine: the system
// requirements it installs, and the bytes of local speech models still to
// download (none when a size cannot be told).
struct AdvancedNeeds {
  std::vector<std::string> dependencies;
  std::optional<int64_t> storage_bytes;
  static const jsonx::RecordDesc& JsonFields();
};

// One request's answers. Every function may be absent.
struct SettingsRouting {
  // The readiness of each routable task.
  std::map<std::string, RouteReady> Ready;
  // The speech routes the daemon can render: on-device first, then hosted.
  std::vector<settings::TaskRoute> VoiceRenderers;
  // Sentences naming the on-device AI this machine already has.
  std::function<std::vector<std::string>()> LocalSignals;
  // The provider is known and its credential is usable.
  std::function<bool(const std::string&)> Connected;
  // A local model server is installed.
  std::function<bool(const std::string&)> Installed;
  std::function<AdvancedNeeds()> Advanced;

  // The task's readiness of {provider, model}; a task without a function is
  // "readiness for <task> is unavailable in this daemon".
  Readiness ready(const std::string& task, const std::string& provider, const std::string& model) const;
};

// analysis.text, chat.character, chat.project, decision.presence,
// decision.same_entity, media.voice.
const std::vector<std::string>& RoutableCapabilities();
bool Routable(const std::string& task);

// The stored route of the task, as stored, when its provider is not blank;
// an empty route otherwise.
settings::TaskRoute CurrentRoute(const settings::Config& config, const std::string& task);

// The providers that list a model and, on the Basic path, do not run on
// this machine; in their order.
std::vector<settings::Provider> OfferedOn(const std::vector<settings::Provider>& providers, bool basic);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTING_H_
