// The one connection test of the provider endpoints: does the provider
// answer with the credential the daemon holds for it? edge-tts is verified
// by finding its command; every other provider goes through the provider
// probe, which picks the request, the credential header and its own time
// limit. A probe's verdict (unreachable, refused, wrong answer) is a result
// that is not OK; only a credential that cannot be resolved is also
// returned as an error. Stateless; safe from any number of threads.
//
//   auto [result, err] = api::TestConnection(ctx, provider, api::DefaultProbe());
#ifndef ZARNUD_INTERNAL_PROVIDERLINK_CONNECTION_H_
#define ZARNUD_INTERNAL_PROVIDERLINK_CONNECTION_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "credentials/providerprobe/probe.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

// A provider probe: the probe's result for a provider id, or its failure.
using Probe = std::function<base::Result<providerprobe::ProbeResult>(const base::Context&, const std::string&)>;
// The daemon's probe: a prober over the loaded catalogue and the default
// HTTP client, made on first use and kept.
Probe DefaultProbe();
// A probe through the given prober (a catalogue aimed elsewhere).
Probe ProbeWith(std::shared_ptr<const providerprobe::Prober> prober);

// The test's result and, for a credential failure only, its error.
struct ConnectionTest {
  ConnectionTestResult result;
  base::Error err;
};
// Tests the provider through probe: a probe failure is a result with the
// probe's error text and kind; a provider the catalogue lacks is kind
// "config"; a credential failure is CredentialFailure and the error; a
// success carries the latency in whole milliseconds, the verifying word and
// the models that do not run on a remote host.
ConnectionTest TestConnection(const base::Context& ctx, const settings::Provider& provider, const Probe& probe);

// The test of the local edge-tts command: OK with the model "neural" named
// after the command's path, or not OK without an error kind.
ConnectionTestResult VerifyEdgeTTS();

// The provider requires a key or signs in with "api_key" or "oauth".
bool ProviderUsesCredential(const settings::Provider& provider);

// TestConnection over probe in the form model discovery calls.
modelsync::ConnectionTest ConnectionTestOver(Probe probe);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_PROVIDERLINK_CONNECTION_H_
