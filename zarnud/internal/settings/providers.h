// The tasks the daemon routes and their labels, the providers of the
// embedded catalogue as the daemon serves them, the lookups over them and
// the sentences with which a route is refused. Everything is built once
// from the embedded catalogue on first use and never changes; lookups
// return copies and are safe from any thread.
#ifndef ZARNUD_INTERNAL_SETTINGS_PROVIDERS_H_
#define ZARNUD_INTERNAL_SETTINGS_PROVIDERS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "providercatalog/catalog.h"
#include "providercatalog/configuration.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::settings {

// A provider text as ids are compared: trimmed and lower-cased.
std::string ProviderKey(std::string_view text);

// The eight routed tasks, task id to label, in the table's order.
const std::vector<std::pair<std::string, std::string>>& TaskLabels();
// The task's label, or the task id when it has none.
std::string TaskLabel(const std::string& task);

// A catalogue model as served.
struct ProviderModel {
  std::string ID;
  std::string Name;
  std::string Publisher;
  std::vector<std::string> Capabilities;
  std::vector<providercatalog::ModelOption> Options;
  bool Recommended = false;
  static const jsonx::RecordDesc& JsonFields();
};

// A catalogue provider as served to clients.
struct Provider {
  std::string ID;
  std::string Title;
  std::string Description;
  std::string DefaultModel;
  bool RequiresKey = false;
  std::string EnvVar;
  std::string BaseURL;
  std::vector<std::string> AuthMethods;
  std::string SetupInstructions;
  std::optional<providercatalog::Guidance> Guidance;
  std::vector<std::string> Capabilities;
  std::vector<ProviderModel> Models;
  int64_t RecommendationRank = 0;
  std::string ConnectionType;
  std::string HealthPath;
  std::string ServiceID;
  std::string AdapterType;
  std::map<std::string, std::string> CapabilityPaths;
  std::string Disclosure;
  // Kept from the catalogue for RunsLocally; not served.
  std::string Billing;
  static const jsonx::RecordDesc& JsonFields();

  // HealthPath is the literal "none".
  bool DeclaresNoHealthEndpoint() const;
  // The task's path, when present and not empty.
  std::optional<std::string> CapabilityPath(const std::string& task) const;
  // The model is listed, as is or with ":latest" appended.
  bool Measured(const std::string& model) const;
  // The provider lists models.
  bool Offered() const;
};

// The catalogue and configurations failed to load: the daemon cannot run.
// "zarnu-tools provider catalog: %v" or "zarnu-tools configurations: %v";
// no error when both loaded.
base::Error CatalogLoadError();

// The loaded catalogue (empty when it failed to load).
const providercatalog::Catalog& LoadedCatalog();
// Every served provider, in catalogue order.
std::vector<Provider> ListProviders();
// The built-in configurations, in order.
const std::vector<providercatalog::Configuration>& Configurations();

// The served provider of an id or alias.
std::optional<Provider> GetProvider(const std::string& id);
// By id, alias or the name of its key variable (without regard to case).
std::optional<Provider> ResolveProvider(const std::string& text);
// The catalogue has the provider and it bills "local".
bool RunsLocally(const std::string& id);

// A local service's remediation text and link.
struct Remediation {
  std::string text;
  std::string url;
};
// The first provider hosted by the service with a remediation.
std::optional<Remediation> ServiceRemediation(const std::string& service_id);

// The refusal sentences of a route. The provider's catalogue title stands
// for the provider when it has one, the label for the task.
std::string NoModelSelectedReason(const std::string& provider, const std::string& task);
std::string CannotRenderSpeechReason(const std::string& provider);
std::string AppleSiliconOnlyReason(const std::string& provider);
std::string SpeechEnvironmentMissingReason(const std::string& provider);
std::string NoSpeechCheckpointReason(const std::string& provider);
std::string UnknownProviderReason(const std::string& provider, const std::string& task);
std::string DoesNotOfferReason(const std::string& provider, const std::string& task);
std::string UnmeasuredReason(const std::string& provider, const std::string& model);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_PROVIDERS_H_
