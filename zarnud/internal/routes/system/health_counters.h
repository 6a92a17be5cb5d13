// The counters the health answer reports, each read at the moment the
// answer is built: the bound port, the projects listed, the active jobs,
// the local services known and running, the setup path and the Advanced
// switches.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_COUNTERS_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_COUNTERS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnud/internal/gates/gates.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/routes/system/health.h"

namespace zarnud::api {

// Where the counters come from; a source left unset counts 0.
struct HealthSources {
  base::Time startedAt;
  std::shared_ptr<std::atomic<int>> port;
  std::function<int()> projectCount;
  const jobs::Registry* registry = nullptr;
  std::function<std::vector<std::string>()> serviceIDs;
  std::function<std::string(const std::string&)> serviceState;  // "running", ...
  std::string configPath;
};

HealthDeps HealthCounters(const HealthSources& sources);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_COUNTERS_H_
