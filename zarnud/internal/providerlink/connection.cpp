/*
 * Tests one provider and sorts the outcome. The id "edge-tts" is settled by looking for its
 * command, and other ids go to the probe function passed in. The probe's own errors and an id the
 * catalogue lacks become plain results, while whatever failure is left counts as a credential
 * failure and is returned as an error too. ConnectionTestOver wraps the same test and turns that
 * error into a failed Result.
 */
#include "zarnud/internal/providerlink/connection.h"

#include <algorithm>

#include "custody/http.h"
#include "zarnud/internal/providerlink/edge_tts.h"

namespace zarnud::api {

namespace {

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Probe ProbeWith(std::shared_ptr<const providerprobe::Prober> prober) {
  // The closure holds a share of the prober, so the Probe stays usable after the caller lets go of
  // its own.
  return [prober = std::move(prober)](const base::Context& ctx, const std::string& id) {
    return prober->TestConnection(ctx, id);
  };
}

Probe DefaultProbe() {
  // A local static is set up once even when several threads call together; it is never deleted, so
  // it outlasts static destruction.
  static const auto* prober = new std::shared_ptr<const providerprobe::Prober>(
      std::make_shared<providerprobe::Prober>(settings::LoadedCatalog(), custody::DefaultHttpClient()));
  return ProbeWith(*prober);
}

ConnectionTestResult VerifyEdgeTTS() {
  ConnectionTestResult r;
  r.Provider = "edge-tts";
  std::string path = FindEdgeTTSBinary();
  if (path.empty()) {
    r.Error = "edge-tts CLI not found; install it on PATH or in ~/.local/bin";
    return r;
  }
  r.OK = true;
  r.VerifiedBy = "binary";
  r.Models = {{"neural", path, std::nullopt}};
  return r;
}

ConnectionTest TestConnection(const base::Context& ctx, const settings::Provider& provider, const Probe& probe) {
  if (provider.ID == "edge-tts") return {VerifyEdgeTTS(), {}};
  base::Result<providerprobe::ProbeResult> probed = probe(ctx, provider.ID);
  ConnectionTestResult r;
  r.Provider = provider.ID;
  if (!probed.ok()) {
    const base::Error& err = probed.error();
    // The two known failures must be picked out first, because whatever reaches the last return is
    // reported as a credential failure.
    if (const auto* e = base::As<providerprobe::Error>(err)) {
      r.Error = err.message();
      r.ErrorKind = e->kind;
      return {r, {}};
    }
    if (base::Is(err, providerprobe::ErrProviderNotInCatalog())) {
      r.Error = err.message();
      r.ErrorKind = "config";
      return {r, {}};
    }
    return {CredentialFailure(provider.ID, err), err};
  }
  r.OK = true;
  // The cast cuts off the fraction: 1.9 ms is given as 1.
  r.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(probed->latency).count();
  r.VerifiedBy = probed->verified_by;
  for (const providerprobe::Model& m : probed->models) {
    if (!m.remote) r.Models.push_back({m.id, m.name, m.capabilities});
  }
  return {r, {}};
}

bool ProviderUsesCredential(const settings::Provider& provider) {
  return provider.RequiresKey || has(provider.AuthMethods, "api_key") || has(provider.AuthMethods, "oauth");
}

modelsync::ConnectionTest ConnectionTestOver(Probe probe) {
  return [probe = std::move(probe)](const base::Context& ctx,
                                    const settings::Provider& provider) -> base::Result<ConnectionTestResult> {
    ConnectionTest t = TestConnection(ctx, provider, probe);
    // An unreachable or refusing provider leaves err empty, so the caller gets a successful Result
    // and must still look at its OK field.
    if (t.err) return t.err;
    return t.result;
  };
}

}  // namespace zarnud::api
