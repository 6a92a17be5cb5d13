// Provisioning of a service's environment: the Python interpreter and uv
// found, the venv created, the declared packages installed, the package
// marker written, and the service's code or model fetched by its commands.
// A run is idempotent: a provisioned venv is left alone. Every command
// gets the credential-free child environment. Runs on the caller's thread.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_PROVISION_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_PROVISION_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zarnud/internal/localservices/config.h"

namespace zarnud::localservices {

// Receives log text (whole lines, with their newline).
using LogWriter = std::function<void(std::string_view)>;
// Receives one setup step: name, state ("pending", "passed", "failed",
// "skipped"), detail.
using StepFunc = std::function<void(const std::string&, const std::string&, const std::string&)>;

// One whole run; force rebuilds an existing venv.
base::Error ProvisionWithEvents(const base::Context& ctx, const std::string& zarnu_dir, bool force,
                                const LogWriter& log, const StepFunc& step, const ServiceConfig& cfg);

// The model fetch alone: the last part of every run.
base::Error ProvisionModel(const base::Context& ctx, const std::string& zarnu_dir, const LogWriter& log,
                           const ServiceConfig& cfg);

// Runs argv with env as its whole environment (none: the daemon's); each
// line of either stream, in the order written, goes to log (when set) and
// to *output. The run's error, unchanged.
base::Error RunTeed(const base::Context& ctx, const std::vector<std::string>& argv,
                    const std::optional<std::vector<std::string>>& env, const LogWriter& log, std::string* output);

// Runs one command with env as its whole environment (none: the
// daemon's), its output teed to log.
base::Error RunCmdEnv(const base::Context& ctx, const LogWriter& log,
                      const std::optional<std::vector<std::string>>& env, const std::string& program,
                      const std::vector<std::string>& args);

// Removes a venv folder; refuses a path whose last element lacks "venv".
base::Error RemoveVenv(const std::string& path);

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_PROVISION_H_
