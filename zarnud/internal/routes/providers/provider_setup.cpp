/*
 * Serves the setup plan of a provider and the import of its key from the environment. A plan is an
 * ordered list of steps whose states come from the provider's settings and its custody status:
 * BuildProviderSetupPlan computes it, and the handler then trims steps and adds the providers that
 * share the credential. Custody is asked only for a provider that uses a credential. The import
 * handler stores the key and then reads the status again for its reply.
 */
#include "zarnud/internal/routes/providers/provider_setup.h"

#include <algorithm>

#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "zarnud/internal/api/path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/routes/providers/provider_path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

ProviderSetupStep step(std::string kind, std::string state, std::string title, std::string reason = "") {
  ProviderSetupStep s;
  s.Kind = std::move(kind);
  s.State = std::move(state);
  s.Title = std::move(title);
  s.Reason = std::move(reason);
  return s;
}

// A local server counts only when it has a service id or its models can't be listed. One without a
// service id that can list models takes the authentication branch of the plan instead of the
// install steps.
bool localRuntime(const settings::Provider& p) {
  return p.ConnectionType == "local_cli" ||
         (p.ConnectionType == "local_server" && (!p.ServiceID.empty() || !modelsync::CanListModels(p)));
}

// A declared rank of 1 or more wins; zero or less means it is derived. The first match decides: a
// provider with both "oauth" and "api_key" gets 10, and a local CLI gets 40 even if it takes a
// key. The result is never zero.
int64_t rankOf(const settings::Provider& p) {
  if (p.RecommendationRank >= 1) return p.RecommendationRank;
  if (p.ConnectionType == "local_server" || p.ConnectionType == "local_cli") return 40;
  if (has(p.AuthMethods, "oauth")) return 10;
  if (has(p.AuthMethods, "api_key")) return 30;
  return 50;
}

ProviderSetupPlan unregisteredSetupPlan(const credentials::ClientNotRegisteredError& err, const settings::Provider& p) {
  // The status passed in doesn't matter for the states, since the loop sets each step to blocked.
  // Reasons the builder gave stay, except on the browser sign-in step, which gets the error's
  // message and a cause that clients can test for.
  ProviderSetupPlan plan = BuildProviderSetupPlan(p, custody::Status{});
  for (ProviderSetupStep& s : plan.Steps) {
    s.State = "blocked";
    if (s.Kind == "authenticate.oauth") {
      s.Reason = err.message;
      s.Cause = "client_not_registered";
    }
  }
  return plan;
}

// The providers that share the provider's custody account; none when it
// is alone on it.
base::Result<std::optional<ProviderCredentialScope>> sharedCredentialScope(const base::Context& ctx,
                                                                           const settings::Provider& p) {
  base::Result<custody::AccountTable> table = credentials::Table(ctx);
  if (!table.ok()) return table.error();
  std::optional<std::string> account = credentials::AccountID(*table, p.ID, p.EnvVar);
  // Without an account there is nothing to share, so no scope is reported and the providers are
  // not searched.
  if (!account) return std::optional<ProviderCredentialScope>();
  ProviderCredentialScope scope;
  for (const settings::Provider& q : settings::ListProviders()) {
    // Compares optionals: account is set here, so a provider without an account never matches.
    if (ProviderUsesCredential(q) && credentials::AccountID(*table, q.ID, q.EnvVar) == account) {
      scope.Providers.push_back({q.ID, q.Title});
    }
  }
  // The provider itself is normally among the matches, so fewer than two means that nobody else
  // uses the account.
  if (scope.Providers.size() < 2) return std::optional<ProviderCredentialScope>();
  return std::optional<ProviderCredentialScope>(scope);
}

template <class T>
std::string encode(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "";
}

// The defaults are the fixed part of a successful import; the handler fills in the provider and
// the fingerprint. The key itself is not part of the reply.
struct ImportReply {
  bool ok = true;
  std::string provider;
  std::string auth_method = "environment";
  std::string fingerprint;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &ImportReply::ok),
        jsonx::Field("provider", &ImportReply::provider),
        jsonx::Field("auth_method", &ImportReply::auth_method),
        jsonx::Field("fingerprint", &ImportReply::fingerprint),
    });
    return *d;
  }
};

}  // namespace

const jsonx::RecordDesc& ProviderSetupInput::JsonFields() {
  // Built once on first use, which the language makes safe across threads, and never destroyed, so
  // the reference stays valid until the process ends. The other descriptions here work the same
  // way.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ProviderSetupInput::ID),
      jsonx::Field("label", &ProviderSetupInput::Label),
      jsonx::Field("sensitive", &ProviderSetupInput::Sensitive, jsonx::kOmitEmpty),
      jsonx::Field("required", &ProviderSetupInput::Required, jsonx::kOmitEmpty),
  });
  return *d;
}

// The optional members vanish when empty, so a plain step is just
// {"kind":"service.verify","state":"available","title":"Verify service"}.
const jsonx::RecordDesc& ProviderSetupStep::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &ProviderSetupStep::Kind),
      jsonx::Field("state", &ProviderSetupStep::State),
      jsonx::Field("title", &ProviderSetupStep::Title),
      jsonx::Field("reason", &ProviderSetupStep::Reason, jsonx::kOmitEmpty),
      jsonx::Field("cause", &ProviderSetupStep::Cause, jsonx::kOmitEmpty),
      jsonx::Field("inputs", &ProviderSetupStep::Inputs, jsonx::kOmitEmpty),
      jsonx::Field("environment_variable", &ProviderSetupStep::EnvironmentVariable, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ProviderCredentialPeer::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ProviderCredentialPeer::ID),
      jsonx::Field("title", &ProviderCredentialPeer::Title),
  });
  return *d;
}

const jsonx::RecordDesc& ProviderCredentialScope::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &ProviderCredentialScope::Kind),
      jsonx::Field("providers", &ProviderCredentialScope::Providers),
  });
  return *d;
}

const jsonx::RecordDesc& ProviderSetupPlan::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider_id", &ProviderSetupPlan::ProviderID),
      jsonx::Field("title", &ProviderSetupPlan::Title),
      jsonx::Field("recommendation_rank", &ProviderSetupPlan::RecommendationRank, jsonx::kOmitZero),
      jsonx::Field("capabilities", &ProviderSetupPlan::Capabilities, jsonx::kOmitEmpty),
      jsonx::Field("steps", &ProviderSetupPlan::Steps),
      jsonx::Field("credential_scope", &ProviderSetupPlan::CredentialScope, jsonx::kOmitEmpty),
      jsonx::Field("disclosure", &ProviderSetupPlan::Disclosure),
  });
  return *d;
}

ProviderSetupPlan BuildProviderSetupPlan(const settings::Provider& p, const custody::Status& status) {
  ProviderSetupPlan plan;
  plan.RecommendationRank = rankOf(p);
  plan.ProviderID = p.ID;
  plan.Title = p.Title;
  plan.Capabilities = p.Capabilities;
  plan.Disclosure = p.Disclosure;
  // A local runtime returns here, so the custody status has no effect on it. Only the install step
  // is open; each later one names what must come first.
  if (localRuntime(p)) {
    plan.Steps = {step("runtime.install", "pending", "Install runtime"),
                  step("runtime.start", "blocked", "Start runtime", "Install or detect the runtime first"),
                  step("model.install", "blocked", "Install model", "Start the runtime first"),
                  step("service.verify", "blocked", "Verify service", "Start the runtime and install a model first"),
                  step("model.assign", "blocked", "Assign model", "Verify the provider first")};
    return plan;
  }
  // A custody state that none of the branches below names keeps "available" with no reason, which
  // leaves the authentication steps open to the user.
  std::string state = "available", reason;
  if (status.state == custody::kStatePresent) {
    state = "ready";
  } else if (status.state == custody::kStateExpired) {
    state = "blocked";
    reason = status.remedy;
  } else if (status.state == custody::kStateUnavailable) {
    state = "failed";
    reason = "Credential custody is unavailable";
  } else if (status.state == custody::kStateMisconfigured) {
    state = "failed";
    reason = "Provider authentication is misconfigured";
  }
  // The steps follow the order of the provider's methods, and they share one state and reason
  // because they lead to the same credential. A method other than these two adds no step.
  for (const std::string& method : p.AuthMethods) {
    if (method == "oauth") plan.Steps.push_back(step("authenticate.oauth", state, "Sign in with browser", reason));
    if (method != "api_key") continue;
    ProviderSetupStep key = step("authenticate.apiKey", state, "Enter API key", reason);
    key.Inputs = {{"api_key", "API key", true, true}};
    plan.Steps.push_back(std::move(key));
    if (!p.EnvVar.empty()) {
      ProviderSetupStep env = step("credential.importEnvironment", state, "Import from environment", reason);
      env.EnvironmentVariable = p.EnvVar;
      plan.Steps.push_back(std::move(env));
    }
  }
  // No steps so far means the provider has no known way to authenticate, so there is nothing to
  // wait for and verifying is open at once. The test must come before the verify step is added, or
  // the list would never be empty.
  if (state == "ready" || plan.Steps.empty()) {
    plan.Steps.push_back(step("service.verify", "available", "Verify service"));
  } else {
    plan.Steps.push_back(step("service.verify", "blocked", "Verify service", "Authenticate first"));
  }
  // Blocked even with a credential present: the plan knows what custody holds, not whether a
  // connection test has passed.
  if (!p.Models.empty() || modelsync::ListsLocalModels(p)) {
    plan.Steps.push_back(step("model.assign", "blocked", "Assign model", "Verify the provider first"));
  }
  return plan;
}

// An empty basic means that no steps are removed. Otherwise it is asked on each request for a
// provider with browser sign-in, so a change of its answer shows in the next plan.
Endpoint ProviderSetupHandlerFor(std::function<bool()> basic) {
  return Methods({"GET"}, "use GET", [basic = std::move(basic)](server::ResponseWriter& w, server::Request& r) {
    if (!r.path.ends_with("/setup")) {
      server::WriteError(w, 404, "NOT_FOUND", "provider setup route not found");
      return;
    }
    // Looks the provider up itself, so an unknown one gets "PROVIDER_NOT_FOUND" here, unlike the
    // "UNKNOWN_PROVIDER" of the routes that use RequestedProvider.
    std::optional<settings::Provider> p = settings::GetProvider(ExtractPathSegment(r.path, "/api/providers/"));
    if (!p) {
      server::WriteError(w, 404, "PROVIDER_NOT_FOUND", "provider not found");
      return;
    }
    // Comes before custody is asked. A missing client registration is answered 200 with a blocked
    // plan, so the user sees the reason in the step; an error of another type is passed over and
    // the normal plan follows.
    base::Error unregistered = credentials::ClientRegistered(p->ID);
    if (const auto* c = base::As<credentials::ClientNotRegisteredError>(unregistered)) {
      server::WriteJSON(w, 200, encode(unregisteredSetupPlan(*c, *p)));
      return;
    }
    // Stays at its default for a provider that uses no credential.
    custody::Status status;
    const bool uses = ProviderUsesCredential(*p);
    if (uses) {
      base::Result<custody::Status> st = credentials::Status(r.ctx, p->ID);
      if (!st.ok()) {
        WriteCredentialError(w, st.error());
        return;
      }
      status = std::move(*st);
    }
    ProviderSetupPlan plan = BuildProviderSetupPlan(*p, status);
    // When basic says yes, the key steps go and browser sign-in stays. The condition on "oauth"
    // keeps a provider that takes only a key from losing its sole way to authenticate. The state
    // of service.verify was settled before this and doesn't change.
    if (basic && has(p->AuthMethods, "oauth") && basic()) {
      std::erase_if(plan.Steps, [](const ProviderSetupStep& s) {
        return s.Kind == "authenticate.apiKey" || s.Kind == "credential.importEnvironment";
      });
    }
    if (uses) {
      base::Result<std::optional<ProviderCredentialScope>> scope = sharedCredentialScope(r.ctx, *p);
      if (!scope.ok()) {
        WriteCredentialError(w, scope.error());
        return;
      }
      plan.CredentialScope = std::move(*scope);
    }
    server::WriteJSON(w, 200, encode(plan));
  });
}

// Copies a key from the provider's declared variable into custody and answers with its
// fingerprint.
Endpoint ProviderEnvironmentImportHandler() {
  return Methods({"POST"}, "use POST", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<settings::Provider> p = RequestedProvider(w, r, "/import-environment");
    if (!p) return;
    // Both are needed: a provider that requires a key, and a variable to read it from. The refusal
    // comes before credentials are touched.
    if (!p->RequiresKey || p->EnvVar.empty()) {
      server::WriteError(w, 400, "ENVIRONMENT_IMPORT_UNSUPPORTED", "provider has no declared environment credential");
      return;
    }
    if (base::Error err = credentials::ImportFromEnv(r.ctx, p->ID)) {
      WriteCredentialError(w, err);
      return;
    }
    // Read after the import, so the fingerprint describes the credential as custody now reports
    // it.
    base::Result<custody::Status> st = credentials::Status(r.ctx, p->ID);
    if (!st.ok()) {
      WriteCredentialError(w, st.error());
      return;
    }
    ImportReply reply;
    reply.provider = p->ID;
    reply.fingerprint = KeyFingerprint(*st);
    server::WriteJSON(w, 200, encode(reply));
  });
}

}  // namespace zarnud::api
