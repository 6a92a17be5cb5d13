// The counters the health answer reports, each read at the moment the
// answer is built: the bound port, the projects listed, the active jobs,
// the local services known and running, the setup path and the Advanced
// switches.
#ifndef ZARNUD_CMD_ZARNUD_HEALTH_COUNTERS_H_
#define ZARNUD_CMD_ZARNUD_HEALTH_COUNTERS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnud/cmd/zarnud/gates.h"
#include "zarnud/internal/jobs/registry.h"

namespace zarnud::cmd {

// How many local services the manager knows, and how many of them run.
struct LocalServicesSummary {
  int registered = 0;
  int running = 0;
};

// What the health answer is built from.
struct HealthDeps {
  base::Time StartedAt;
  int PID = 0;
  int Port = 0;  // always 0; PortFunc gives the bound port
  std::function<int()> PortFunc;
  std::function<int()> ProjectCount;
  std::function<int()> ActiveJobs;
  std::function<LocalServicesSummary()> LocalServices;
  PathGate Advanced;
  NameTest FeatureOn;
};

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

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_HEALTH_COUNTERS_H_
