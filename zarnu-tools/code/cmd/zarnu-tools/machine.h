// The machine command group: the client of the hosted machine service,
// where a person keeps story projects as hosted repositories. It keeps the
// service key in the custody store ("zarnu-machine"), lists, creates and
// deletes projects, and asks for a repository's repack, every request with
// the key as a bearer and only over https (plain http to this machine
// alone). Failures are plain lines on the error stream and status 1. Not
// listed in the main usage; neither the daemon nor the terminal UI runs it.
// Main thread only.
//
//   int status = handleMachineCommand({"projects", "list", "--json"}, io);
#ifndef TOOLS_CMD_MACHINE_H_
#define TOOLS_CMD_MACHINE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The custody account of the machine service.
inline constexpr std::string_view kMachineAccount = "zarnu-machine";

struct MachineCredentials {
  std::string endpoint;  // base address, no trailing "/"
  std::string api_key;
};

// The words after "machine".
int handleMachineCommand(const std::vector<std::string>& args, const IO& io);

// ZARNU_MACHINE_ENDPOINT without surrounding white space and trailing "/"
// when that leaves anything, else the built-in base address.
std::string machineEndpoint();

// One request to the service: the body (already JSON, sent as
// application/json) when given, the bearer, at most the request limit for
// the whole exchange and 8 MiB of answer. 2xx gives the body; another
// status "HTTP %d: %s" with the body cut after 400 bytes and "…"; a plain
// http endpoint off this machine "machine endpoint %s must use https://
// (plain http only for loopback)" before anything is sent; a transport
// failure or the limit "http: ...".
base::Result<std::string> doMachineRequest(std::string_view method, const MachineCredentials& creds,
                                           const std::string& path, const std::optional<std::string>& body);

// The whole-exchange limit of every request: 30 s unless a test sets
// another (zero restores it).
void setMachineRequestLimitForTesting(std::chrono::milliseconds limit);

// Whether path (its extension, ".fountain", ".spmd" or ".txt" in any case)
// or the first 1024 bytes of bytes (upper-cased: "TITLE:", "INT.", "EXT."
// or "FADE IN") say Fountain.
bool looksLikeFountain(const std::string& path, std::string_view bytes);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_MACHINE_H_
