// The providers command group: the provider catalogue and the provider
// credential definitions compiled into the tool. `catalog` prints the
// catalogue, `install` writes the definitions into the custody store (the
// daemon runs it as a child and reads {"installed": [...]} from standard
// output, so nothing else reaches it), `accounts` lists the definitions,
// and `conformance` checks the catalogue against the drubo voice gateway
// (conformance.h). The usage text, the unknown-command line and every error
// go to the error stream. Main thread only.
//
//   int status = handleProvidersCommand({"install"}, io);
#ifndef TOOLS_CMD_PROVIDERS_H_
#define TOOLS_CMD_PROVIDERS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The words after "providers": nothing prints the usage (1); "-h", "help"
// and "--help" print it (0); "catalog", "install" and "accounts" (further
// words ignored) give 0 or 1; "conformance" its own status; any other word
// "✗ unknown providers command: %s" and the usage (1).
int handleProvidersCommand(const std::vector<std::string>& args, const IO& io);

// Writes the group usage on the error stream.
void providersUsage(const IO& io);

// The embedded catalogue, indented by two spaces: "load provider catalog:
// %w", "marshal provider catalog: %w", "write provider catalog: %w".
base::Error providersCatalog(const IO& io);
// Installs the definitions and prints their ids: "install provider
// definitions: %w".
base::Error providersInstall(const IO& io);
// One row per definition: "read provider definitions: %w".
base::Error providersAccounts(const IO& io);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_PROVIDERS_H_
