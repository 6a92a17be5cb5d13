// "/api/health": the daemon's identity, uptime, process and port, whether
// the credential custody store can be read, and the system's tools with
// their versions; the query "detail" (a comma list of "capacity" and
// "toolchain") adds disk, project, job and local-service counts and the
// tools' build details. The versioned path answers the envelope around the
// versioned payload; the plain path the legacy payload as it is. Safe from
// many threads.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "base/timefmt.h"
#include "zarnud/internal/routes/system/toolcache.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// How many local services the manager knows, and how many of them run.
struct LocalServicesSummary {
  int registered = 0;
  int running = 0;
};

// What the health answer is built from; a function left unset counts 0
// (or false).
struct HealthDeps {
  base::Time StartedAt;
  int PID = 0;   // 0: this process
  int Port = 0;  // used when PortFunc is unset
  std::function<int()> PortFunc;
  std::function<int()> ProjectCount;
  std::function<int()> ActiveJobs;
  std::function<LocalServicesSummary()> LocalServices;
  std::function<bool()> Advanced;
  std::function<bool(const std::string&)> FeatureOn;
};

// The seams of the answer; unset members take the daemon's own.
struct HealthSeams {
  std::function<std::pair<std::map<std::string, ToolInfo>, bool>()> tools;  // ProcessToolCache
  std::function<base::Error()> custody;  // whether the child environment can be built
  base::Clock clock;
  std::function<std::pair<uint64_t, uint64_t>()> disk;  // free and total bytes below HOME
};

server::Handler HealthHandler(HealthDeps deps, std::string version, HealthSeams seams = {});

// The time written as 1h2m3s, 2m0s, 45s or 0s, rounded to the second.
std::string UptimeText(std::chrono::nanoseconds d);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_HEALTH_H_
