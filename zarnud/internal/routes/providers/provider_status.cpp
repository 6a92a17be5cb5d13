#include "zarnud/internal/routes/providers/provider_status.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "credentials/resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/at_once.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

struct ProviderStatusInfo {
  std::string ID;
  std::string Status = "not_configured";
  std::string AuthMethod = "none";
  int64_t LatencyMs = 0;
  std::optional<int64_t> ModelCount;
  std::vector<std::string> Capabilities;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ProviderStatusInfo::ID),
        jsonx::Field("status", &ProviderStatusInfo::Status),
        jsonx::Field("auth_method", &ProviderStatusInfo::AuthMethod),
        jsonx::Field("latency_ms", &ProviderStatusInfo::LatencyMs, jsonx::kOmitEmpty),
        jsonx::Field("model_count", &ProviderStatusInfo::ModelCount, jsonx::kOmitEmpty),
        jsonx::Field("capabilities", &ProviderStatusInfo::Capabilities, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

struct ProviderStatusReply {
  std::vector<ProviderStatusInfo> providers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("providers", &ProviderStatusReply::providers)});
    return *d;
  }
};

ProviderStatusInfo providerStatus(const base::Context& ctx, const RendererStatus& renderers, const Probe& probe,
                                  const settings::Provider& p) {
  ProviderStatusInfo info;
  info.ID = p.ID;
  info.Capabilities = p.Capabilities;
  if (credentials::ClientRegistered(p.ID)) {
    info.Status = "client_not_registered";
    return info;
  }
  const bool uses_credential = ProviderUsesCredential(p);
  CredentialState cred;
  if (uses_credential) {
    cred = CredentialStatus(ctx, p.ID);
    if (cred.err) {
      info.Status = "offline";
      return info;
    }
    if (!cred.defined) {
      info.Status = "not_defined";
      return info;
    }
    if (custody::Held(cred.status.state)) info.AuthMethod = cred.status.cls == "oauth_token_set" ? "oauth" : "api_key";
  }
  if (renderers) {
    auto [renders, ready] = renderers(p.ID);
    if (renders) {
      info.Status = ready ? "ready" : "offline";
      return info;
    }
  }
  if (uses_credential) {
    if (cred.status.state == custody::kStateAbsent) {
      info.Status = "needs_auth";
      return info;
    }
    if (cred.status.state == custody::kStateUnavailable) {
      info.Status = "offline";
      return info;
    }
  }
  if (p.BaseURL.empty()) return info;
  ConnectionTest t = TestConnection(ctx, p, probe);
  if (t.err) {
    info.Status = base::Is(t.err, credentials::ErrTokenRefreshFailed()) ? "refresh_failed" : "auth_invalid";
  } else if (t.result.OK) {
    info.Status = "ready";
    info.LatencyMs = t.result.LatencyMs;
    info.ModelCount = static_cast<int64_t>(t.result.Models.size());
  } else {
    info.Status = t.result.ErrorKind == "auth" ? "auth_invalid" : "offline";
  }
  return info;
}

}  // namespace

Endpoint ProviderStatusHandler(RendererStatus renderers, Probe probe) {
  return Methods(
      {"GET"}, "use GET",
      [renderers = std::move(renderers), probe = std::move(probe)](server::ResponseWriter& w, server::Request& r) {
        if (base::Error err = StoreReadable(r.ctx)) {
          WriteCredentialError(w, err);
          return;
        }
        const std::vector<settings::Provider> providers = settings::ListProviders();
        ProviderStatusReply reply;
        reply.providers.resize(providers.size());
        std::vector<std::function<void()>> tasks;
        for (size_t i = 0; i < providers.size(); i++) {
          tasks.push_back([&, i] { reply.providers[i] = providerStatus(r.ctx, renderers, probe, providers[i]); });
        }
        RunAtOnce(tasks);
        base::Result<std::string> body = jsonx::Marshal(reply);
        server::WriteEncoded(w, 200, body);
      });
}

}  // namespace zarnud::api
