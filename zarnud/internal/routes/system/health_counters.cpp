/*
 * Packs counter sources into callbacks that copy their source and query it on every call; the
 * start time and process id are fixed here. The registry is a plain pointer and must outlive the
 * callbacks.
 */
#include "zarnud/internal/routes/system/health_counters.h"

#include <unistd.h>

namespace zarnud::api {

HealthDeps HealthCounters(const HealthSources& s) {
  HealthDeps d;
  d.StartedAt = s.startedAt;
  d.PID = static_cast<int>(getpid());
  d.Port = 0;
  d.PortFunc = [port = s.port] { return port ? port->load() : 0; };
  d.ProjectCount = [count = s.projectCount] { return count ? count() : 0; };
  d.ActiveJobs = [registry = s.registry] { return registry != nullptr ? registry->ActiveCount() : 0; };
  // With no state lookup the ids still count as registered and running stays 0.
  d.LocalServices = [ids = s.serviceIDs, state = s.serviceState] {
    LocalServicesSummary sum;
    if (!ids) return sum;
    for (const std::string& id : ids()) {
      ++sum.registered;
      if (state && state(id) == "running") ++sum.running;
    }
    return sum;
  };
  d.Advanced = gates::AdvancedPath(s.configPath);
  d.FeatureOn = gates::FeatureOn(gates::AdvancedFeatureGate(s.configPath));
  return d;
}

}  // namespace zarnud::api
