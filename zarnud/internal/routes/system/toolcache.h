// The tool cache: what the daemon knows of the system's command-line tools
// ("zarnu-tools", "zarnu-tui", "zarnu-custody", "git", "ollama"): whether
// each is found, where, and its version from a "--version" run. Filled once
// in the background at start; every read re-examines each tool's file and
// probes again only a changed file, or a failed probe whose back-off (1 s,
// doubling, at most 300 s) has passed. Safe from any thread: the lock is
// held only to take or store the map, never during a probe.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_TOOLCACHE_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_TOOLCACHE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/update/update.h"

namespace zarnud::api {

// "custody store unavailable": wrapped by a version probe whose child
// environment could not be built.
const base::Error& ErrCustodyStoreUnavailable();

struct ToolInfo {
  bool Available = false;
  std::string Version;  // the whole trimmed output of "--version"
  std::string Semver;
  std::string Path;
  bool DevOverride = false;
  std::string Commit;            // only in the toolchain detail
  std::string SchemaSetVersion;  // only in the toolchain detail
  std::string VersionError;
  std::string VersionErrorCode;  // "CUSTODY_UNAVAILABLE", "VERSION_PROBE_FAILED"
  // Kept for the freshness check; never served.
  int probeFailures = 0;
  std::chrono::steady_clock::time_point nextProbe{};
  int64_t modTimeNs = 0;
  int64_t size = -1;
  static const jsonx::RecordDesc& JsonFields();
};

// How the cache reaches the machine; tests replace every member. A fill
// calls them from one thread per tool at once.
struct ToolCacheOptions {
  // The tool's file, "" when none is found.
  std::function<std::string(const std::string& name)> resolve;
  // The developer build's file of the name, "" when none.
  std::function<std::string(const std::string& name)> devOverride;
  // The output of "<path> --version" within 5 s, or why there is none.
  std::function<base::Result<std::string>(const std::string& path)> runVersion;
  std::function<std::chrono::steady_clock::time_point()> now;
};
// The real resolution (toolpath), developer builds and version runs.
ToolCacheOptions SystemToolOptions();

// The five names, in order.
const std::vector<std::string>& ToolNames();

class ToolCache {
 public:
  explicit ToolCache(ToolCacheOptions options);
  // Detects every tool at once and marks the cache ready.
  void Fill();
  // The map through the freshness check, and whether the cache is ready
  // (an empty map while it is not).
  std::pair<std::map<std::string, ToolInfo>, bool> Tools();
  // One tool detected afresh, bypassing the cache.
  ToolInfo Detect(const std::string& name) const;

 private:
  void probe(ToolInfo& t) const;
  void verify(const std::string& name, ToolInfo& t) const;

  ToolCacheOptions options_;
  std::shared_mutex mu_;
  std::map<std::string, ToolInfo> tools_;
  bool ready_ = false;
};

// The daemon's cache.
ToolCache& ProcessToolCache();
// Starts filling the daemon's cache on a thread of its own; the future is
// ready once the first detection is done.
std::shared_future<void> InitToolCache();

// The tools of the daemon's cache that are found with a version or a
// probe error; false (and no map) until the cache is filled.
std::pair<std::map<std::string, update::InstalledTool>, bool> InstalledTools();
// One tool detected afresh: its version or its error; false when it is not
// found or its probe gave neither.
std::pair<update::InstalledTool, bool> DetectInstalledTool(const std::string& name);
// The tool as InstalledTools reports it.
std::pair<update::InstalledTool, bool> AsInstalled(const ToolInfo& t);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_TOOLCACHE_H_
