// GET "/api/providers/<id>/setup": the steps a client shows to connect a
// provider (sign in, enter or import a key, verify the service, assign a
// model; or, for a local runtime, install and start it and install a
// model), each with its state and why it is blocked, and the providers that
// share its credential. Computed on every request from the provider record
// and its custody status; nothing is written. POST
// "/api/providers/<id>/import-environment" stores the provider's key from
// the daemon's own environment in custody. Both keep no state.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_SETUP_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_SETUP_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "custody/status.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

struct ProviderSetupInput {
  std::string ID;
  std::string Label;
  bool Sensitive = false;
  bool Required = false;
  static const jsonx::RecordDesc& JsonFields();
};

// kind: "authenticate.oauth", "authenticate.apiKey",
// "credential.importEnvironment", "service.verify", "model.assign",
// "runtime.install", "runtime.start", "model.install"; state: "pending",
// "blocked", "available", "ready" or "failed".
struct ProviderSetupStep {
  std::string Kind;
  std::string State;
  std::string Title;
  std::string Reason;
  std::string Cause;  // "client_not_registered" or ""
  std::vector<ProviderSetupInput> Inputs;
  std::string EnvironmentVariable;
  static const jsonx::RecordDesc& JsonFields();
};

struct ProviderCredentialPeer {
  std::string ID;
  std::string Title;
  static const jsonx::RecordDesc& JsonFields();
};

// The providers that share one custody account ("kind" "shared").
struct ProviderCredentialScope {
  std::string Kind = "shared";
  std::vector<ProviderCredentialPeer> Providers;
  static const jsonx::RecordDesc& JsonFields();
};

struct ProviderSetupPlan {
  std::string ProviderID;
  std::string Title;
  int64_t RecommendationRank = 0;
  std::vector<std::string> Capabilities;
  std::vector<ProviderSetupStep> Steps;
  std::optional<ProviderCredentialScope> CredentialScope;
  std::string Disclosure;
  static const jsonx::RecordDesc& JsonFields();
};

// The plan of a provider whose custody status is status (empty when none
// was read), without credential scope.
ProviderSetupPlan BuildProviderSetupPlan(const settings::Provider& provider, const custody::Status& status);

// The handler over basic, which tells at each request whether the setup
// path is Basic (a provider that signs in then shows no key steps).
Endpoint ProviderSetupHandlerFor(std::function<bool()> basic);

Endpoint ProviderEnvironmentImportHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_SETUP_H_
