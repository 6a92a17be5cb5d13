/*
 * Tests provider connections, either within the request or on a detached thread, depending on
 * whether there is an emitter. Both ways go through VerifyProvider, which runs the test and feeds
 * the model cache; they differ in where the outcome goes, the HTTP answer or an event.
 */
#include "zarnud/internal/routes/providers/provider_check.h"

#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "credentials/resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/providers/provider_path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

struct PendingReply {
  bool ok = true;
  std::string provider;
  std::string auth_method = "pending";
  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use and never freed, so no destructor runs for it at exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &PendingReply::ok),
        jsonx::Field("provider", &PendingReply::provider),
        jsonx::Field("auth_method", &PendingReply::auth_method),
    });
    return *d;
  }
};

template <class T>
std::string encode(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "";
}

// Runs the test and emits how it ended.
void verifyAndReport(const ProviderEventEmitter& emit, const settings::Provider& p, const Probe& probe,
                     modelsync::Cache* cache) {
  // Uses the background context because the request's may end before the test does. t.err is not
  // read here: a failed token refresh also ends as "provider.failed".
  ConnectionTest t = VerifyProvider(base::Background(), p, probe, *cache);
  if (t.result.OK) {
    EmitProviderEvent(emit, p.ID, "provider.ready", base::Sprintf(R"({"modelCount":%d})", t.result.Models.size()));
  } else {
    // encode adds the quotes, so a kind of network gives {"errorKind":"network"}.
    EmitProviderEvent(emit, p.ID, "provider.failed", R"({"errorKind":)" + encode(t.result.ErrorKind) + "}");
  }
}

}  // namespace

ConnectionTest VerifyProvider(const base::Context& ctx, const settings::Provider& provider, const Probe& probe,
                              modelsync::Cache& cache) {
  ConnectionTest t = TestConnection(ctx, provider, probe);
  if (t.err && base::Is(t.err, credentials::ErrTokenRefreshFailed())) return t;
  // Any other error is dropped, so callers may treat a set err as a failed token refresh.
  t.err = {};
  if (t.result.OK) modelsync::RecordLiveModels(cache, provider, t.result.Models);
  return t;
}

Endpoint ProviderTestHandler(ProviderEventEmitter emit, modelsync::Cache* cache, Probe probe) {
  return Methods(
      {"POST"}, "use POST",
      [emit = std::move(emit), cache, probe = std::move(probe)](server::ResponseWriter& w, server::Request& r) {
        std::optional<settings::Provider> p = RequestedProvider(w, r, "/test");
        if (!p) return;
        if (!emit) {
          ConnectionTest t = VerifyProvider(r.ctx, *p, probe, *cache);
          if (t.err) {
            WriteCredentialError(w, t.err);
            return;
          }
          server::WriteJSON(w, 200, encode(t.result));
          return;
        }
        // Emitted before the thread starts, so it can't arrive after the event that ends the test.
        EmitProviderEvent(emit, p->ID, "provider.verifying");
        // The task owns its copies: the request and its handler may be gone
        // before it ends.
        auto task = [emit, provider = *p, probe, cache] { verifyAndReport(emit, provider, probe, cache); };
        // std::thread throws std::system_error when no thread can be started.
        try {
          std::thread(task).detach();
        } catch (const std::system_error&) {
          task();  // no thread to be had: test before answering
        }
        server::WriteJSON(w, 202, encode(PendingReply{true, p->ID, "pending"}));
      });
}

}  // namespace zarnud::api
