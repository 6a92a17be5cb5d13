// Route readiness: whether a candidate task route (provider and model) can
// run now on this machine, and when it cannot, the one sentence that says
// why and what to do. Checks, in order: the provider is known; the model
// is chosen and offered; a credential is held; a local server answers and
// has the model; a speech renderer exists, the synthesis engine runs and
// the platform suits it; the local speech environment is built. No check
// fails and nothing is written. A RouteReadiness is read-only once built
// and safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_READINESS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_READINESS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "custody/status.h"
#include "synth/hosted.h"
#include "zarnud/internal/localservices/models.h"
#include "zarnud/internal/readiness/readiness.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::api {

// A provider's credential status in custody.
using CustodyStatusFunc = std::function<base::Result<custody::Status>(const base::Context&, const std::string&)>;

// A model a provider last reported: its id and the tasks it serves.
struct ListedModel {
  std::string id;
  std::vector<std::string> capabilities;
};
// The models a provider last reported; none when it was never synced.
using LiveModels = std::function<std::optional<std::vector<ListedModel>>(const std::string& provider)>;

// One probed system requirement.
struct RequirementResult {
  std::string ID;
  std::string Name;
  std::string Verdict;  // "satisfied" when met
};

// One local model of the local model list.
struct LocalModel {
  std::string ID;
  std::string Name;
  std::string Kind;  // "speech", "sfx", "music", "image"
  bool installed = false;
};

// The inputs of the checks.
struct RouteReadiness {
  CustodyStatusFunc custody;
  bool engine = false;
  std::string platform;  // "linux/amd64", "darwin/arm64", ...
  std::function<bool(const std::string& base_url)> probe;
  LiveModels live;
  std::vector<settings::TaskRoute> renderers;
  std::function<std::vector<std::string>()> signals;        // or none
  std::function<bool(const std::string&)> serverInstalled;  // or none
  std::function<AdvancedNeeds()> advanced;                  // or none
  std::function<Readiness()> speech;                        // or none

  // The checks of one settings request, sharing one credential cache:
  // "media.voice" and the five model tasks.
  SettingsRouting routing() const;
  // Whether some renderer has the provider, and whether one is ready.
  std::pair<bool, bool> rendererStatus(const std::string& provider) const;
  // Some renderer has the provider.
  bool rendersProvider(const std::string& provider) const;
};

// This build's operating system and processor, "linux/amd64" and the like.
std::string BuildPlatform();

// Each hosted (provider, model) pair that serves "speech", once.
std::vector<settings::TaskRoute> HostedSpeechRenderers(const synth::Hosted& hosted);
// The local speech route first, then the hosted ones.
std::vector<settings::TaskRoute> VoiceRenderers(const synth::Hosted& hosted);

// The local signal lines of satisfied requirements, set-up services and
// downloaded models.
std::vector<std::string> LocalSignalLines(const std::vector<RequirementResult>& results,
                                          const std::vector<std::string>& services,
                                          const std::vector<std::string>& models);
// The first result of the id says "satisfied".
bool Satisfied(const std::vector<RequirementResult>& results, const std::string& id);
// The missing-credential sentence for the provider's sign-in methods.
std::string MissingCredentialReason(const std::vector<std::string>& auth_methods);
// Reads each provider's status once, every caller getting that answer.
CustodyStatusFunc OncePerProvider(CustodyStatusFunc status);
// The local speech check over the speech environment and the local models.
std::function<Readiness()> SpeechReady(std::function<std::vector<RequirementResult>()> results,
                                       std::function<std::vector<LocalModel>()> models);

// What the Advanced path needs here: the requirements serving the
// installer, local speech or local language, and the total size of the
// local models from the cached hub file lists (none when one is unknown).
AdvancedNeeds AdvancedNeedsOf(const std::vector<readiness::Requirement>& requirements,
                              const std::vector<localservices::LocalModel>& models, localservices::HubTrees* trees);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_ROUTE_READINESS_H_
