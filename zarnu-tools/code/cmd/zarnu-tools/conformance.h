// `zarnu-tools providers conformance`: checks the provider catalogue against
// the drubo voice gateway. Every spelling the catalogue dispatches to the
// gateway (a provider's drubo gateway alias, the drubo provider's model ids)
// must still be in the gateway's live provider list ("drift"); gateway
// providers no catalogue provider matches are warned about ("unmapped");
// with a drubo credential stored, the providers of the gateway's static
// voice catalogue are compared with those of its live voice list
// ("reconciliation"). A human report goes to the error stream, a JSON
// report to standard output with --json; the status is 1 for drift, 3 when
// the credential store is unavailable, 2 for any other error, 0 when
// conformant, in that precedence. Sequential; main thread only.
//
//   int status = runProvidersConformance({"--json"}, *io.out, *io.err, credentials::Resolve);
#ifndef TOOLS_CMD_CONFORMANCE_H_
#define TOOLS_CMD_CONFORMANCE_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providercatalog/catalog.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::cmd {

// The key of a provider id, or an error (one wrapping "custody: credential
// absent" when nothing is stored).
using ConformanceLookup =
    std::function<base::Result<std::string>(const base::Context& ctx, const std::string& provider)>;

// The longest any one request of the check may take.
inline constexpr std::chrono::seconds kConformanceHTTPLimit{30};

// Runs the check over the embedded catalogue with the arguments after
// "conformance" ("--json", "--providers-url", "--static-voices-url",
// "--live-voices-url", anywhere; other words ignored) and returns the status.
int runProvidersConformance(const std::vector<std::string>& args, logging::Writer& out, logging::Writer& err,
                            const ConformanceLookup& lookup);

// The same over catalog (its error is the check's "load provider catalog:
// %w") with each request bounded by http_limit.
int runConformanceWith(const std::vector<std::string>& args, logging::Writer& out, logging::Writer& err,
                       const ConformanceLookup& lookup, const base::Result<providercatalog::Catalog>& catalog,
                       std::chrono::milliseconds http_limit);

// GETs url within limit, following no redirect; bearer, when not empty, is
// sent as "Authorization: Bearer <bearer>". A 2xx answer's body, cut at
// 8 MiB; otherwise "GET %s returned %d: %s" with at most 4096 bytes of the
// body, trimmed. Transport failures: "GET %s: %w"; a URL that cannot form a
// request: "build request: %w".
base::Result<std::string> httpGetBody(const std::string& url, const std::string& bearer,
                                      std::chrono::milliseconds limit);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_CONFORMANCE_H_
