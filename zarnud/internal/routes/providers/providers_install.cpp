#include "zarnud/internal/routes/providers/providers_install.h"

#include "base/child.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/cmdout/cmdout.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

struct ProvidersInstallResponse {
  std::vector<std::string> installed;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("installed", &ProvidersInstallResponse::installed)});
    return *d;
  }
};

}  // namespace

ProvidersInstall ProvidersInstaller(std::string tool, std::chrono::nanoseconds limit) {
  return [tool = std::move(tool), limit](const base::Context& ctx) -> base::Result<std::vector<std::string>> {
    base::ChildSpec spec;
    spec.argv = {tool, "providers", "install"};
    spec.env = childenv::ForProviderInstall();
    spec.keep_stderr = true;
    base::ChildRun run;
    auto [bounded, cancel] = base::WithTimeout(ctx, limit);
    base::Error err = base::RunChild(bounded, spec, &run);
    cancel();
    if (err) return base::Error::New(cmdout::LastLine(run.err, err.message()));
    ProvidersInstallResponse out;
    if (base::Error bad = jsonx::Unmarshal(run.out, &out)) {
      return base::Error::New(cmdout::LastLine(run.out, "unreadable install output: " + bad.message()));
    }
    return out.installed;
  };
}

Endpoint ProvidersInstallHandler(ProvidersInstall install) {
  return Methods({"POST"}, "use POST /api/providers/install",
                 [install = std::move(install)](server::ResponseWriter& w, server::Request& r) {
                   base::Result<std::vector<std::string>> installed = install(r.ctx);
                   if (!installed.ok()) {
                     server::WriteError(w, 500, "PROVIDERS_INSTALL_FAILED", installed.error().message());
                     return;
                   }
                   base::Result<std::string> body = jsonx::Marshal(ProvidersInstallResponse{*installed});
                   server::WriteEncoded(w, 200, body);
                 });
}

}  // namespace zarnud::api
