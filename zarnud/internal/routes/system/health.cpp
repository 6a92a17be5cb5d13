/*
 * Answers the health request by gathering tools, custody state, disk space and counters, then
 * writing them as two JSON payloads, one versioned and one legacy. Where a seam for tools, custody
 * or disk is unset, the daemon's own source is put in before the handler is built. Each request
 * filters the tools once and renders them in a different form for each payload. The payloads are
 * assembled from already encoded members, so their order is the order in which they are listed.
 */
#include "zarnud/internal/routes/system/health.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/toolpath/toolpath.h"

namespace zarnud::api {

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A value that cannot be encoded becomes null, which keeps the surrounding object valid JSON.
template <class T>
std::string encode(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "null";
}

// An object of members already encoded, in the order given.
std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // Only the opening brace is there before the first member, so a length above 1 means a comma
    // is needed.
    if (out.size() > 1) out += ",";
    out += encode(k) + ":" + v;
  }
  return out + "}";
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// Free bytes first, then total. An unset HOME or a failed statvfs gives 0 for both, so the health
// answer still goes out.
std::pair<uint64_t, uint64_t> homeDisk() {
  const char* home = std::getenv("HOME");
  struct statvfs st;
  if (home == nullptr || ::statvfs(home, &st) != 0) return {0, 0};
  // f_bavail counts the blocks open to unprivileged users, so space reserved for root is not
  // reported as free. Widening before the multiplication keeps large disks from overflowing a
  // narrower type.
  return {static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

// The details asked for, or the first item that is neither.
base::Result<std::pair<bool, bool>> parseDetails(const std::string& detail) {
  std::pair<bool, bool> out{false, false};
  // A blank query asks for nothing and is valid, but an empty item within a list is not:
  // "capacity," is refused for the empty text after its comma.
  if (base::TrimWhiteSpace(detail).empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = detail.find(',', start);
    // At the last item comma is npos and the length becomes huge; substr cuts it at the end of the
    // text. Trimming lets "capacity, toolchain" set both flags.
    std::string item(base::TrimWhiteSpace(detail.substr(start, comma - start)));
    if (item == "capacity") {
      out.first = true;
    } else if (item == "toolchain") {
      out.second = true;
    } else {
      return base::Errorf("unknown detail %q; want capacity or toolchain", item);
    }
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The tools a client is shown: ollama only on the Advanced path, git only
// there with history or Git sync on, zarnu-tui only when found.
std::vector<std::pair<std::string, ToolInfo>> shownTools(const HealthDeps& d,
                                                         const std::map<std::string, ToolInfo>& tools) {
  bool advanced = d.Advanced && d.Advanced();
  auto on = [&](const char* f) { return d.FeatureOn && d.FeatureOn(f); };
  std::vector<std::pair<std::string, ToolInfo>> out;
  for (const auto& [name, t] : tools) {
    if (name == "ollama" && !advanced) continue;
    if (name == "git" && !(advanced && (on("history") || on("git_sync")))) continue;
    if (name == "zarnu-tui" && !t.Available) continue;
    // Acts as the list of names that may be shown: a tool the cache adds under another name stays
    // hidden until it is named here.
    if (name != "ollama" && name != "git" && name != "zarnu-tui" && name != "zarnu-tools" && name != "zarnu-custody") {
      continue;
    }
    out.push_back({name, t});
  }
  return out;
}

std::string toolsObject(const std::vector<std::pair<std::string, ToolInfo>>& tools, int form) {
  // form 0: the short view; 1: the toolchain view; 2: the legacy view.
  Members members;
  // Each tool is taken by copy, so cutting it down for one form leaves the list intact for the
  // other payload built from it.
  for (auto [name, t] : tools) {
    if (form == 0) {
      ToolInfo brief;
      brief.Available = t.Available;
      brief.Semver = t.Semver;
      brief.DevOverride = t.DevOverride;
      brief.VersionError = t.VersionError;
      brief.VersionErrorCode = t.VersionErrorCode;
      t = brief;
    } else if (form == 1) {
      // The build details are parsed from the version text here, only when the toolchain view is
      // asked for.
      t.Commit = toolpath::ParseCommit(t.Version);
      t.SchemaSetVersion = toolpath::ParseSchemaSetVersion(t.Version);
    } else {
      // The legacy view keeps the full version data but drops the version errors.
      t.VersionError.clear();
      t.VersionErrorCode.clear();
    }
    members.push_back({name, encode(t)});
  }
  return object(members);
}

}  // namespace

std::string UptimeText(std::chrono::nanoseconds d) {
  // Adding half a second rounds to the nearest second before the split, so 119.6 s becomes 120 and
  // reads 2m0s, never 1m60s. A start time ahead of the clock counts as 0s.
  int64_t s = (d.count() + 500000000) / 1000000000;
  if (s < 0) s = 0;
  int64_t h = s / 3600, m = s / 60 % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes are written once there are hours, even when zero: 3600 s gives 1h0m0s.
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(s % 60) + "s";
}

server::Handler HealthHandler(HealthDeps deps, std::string version, HealthSeams seams) {
  if (!seams.tools) seams.tools = [] { return ProcessToolCache().Tools(); };
  if (!seams.custody) {
    seams.custody = [] {
      base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
      return env.ok() ? base::Error() : env.error();
    };
  }
  if (!seams.disk) seams.disk = homeDisk;
  return [d = std::move(deps), version = std::move(version), seams](server::ResponseWriter& w, server::Request& r) {
    std::map<std::string, ToolInfo> tools = seams.tools().first;
    base::Result<std::pair<bool, bool>> details = parseDetails(r.Query("detail"));
    // An unknown detail ends the request with 400 before the disk, custody or counters are
    // consulted.
    if (!details.ok()) {
      server::WriteError(w, 400, "INVALID_DETAIL", details.error().message());
      return;
    }
    auto [capacity, toolchain] = *details;
    base::Time now = base::Now(seams.clock);
    double uptime = std::chrono::duration<double>(base::Sub(now, d.StartedAt)).count();
    base::Time utc = base::WithOffset(now, 0);
    // Only the timestamp is cut to whole seconds; the uptime above comes from the full-precision
    // time.
    utc.nanos = 0;
    int pid = d.PID != 0 ? d.PID : static_cast<int>(getpid());
    int port = d.PortFunc ? d.PortFunc() : d.Port;
    // The counters are read on every request, whatever detail asks for, because the legacy payload
    // always carries them.
    int projects = d.ProjectCount ? d.ProjectCount() : 0;
    int jobs = d.ActiveJobs ? d.ActiveJobs() : 0;
    LocalServicesSummary services = d.LocalServices ? d.LocalServices() : LocalServicesSummary{};
    auto [free_bytes, total_bytes] = seams.disk();
    std::string disk =
        object({{"free_bytes", std::to_string(free_bytes)}, {"total_bytes", std::to_string(total_bytes)}});
    std::string local =
        object({{"registered", std::to_string(services.registered)}, {"running", std::to_string(services.running)}});
    std::vector<std::pair<std::string, ToolInfo>> shown = shownTools(d, tools);

    // A custody failure does not change the HTTP status: the versioned payload reports ok as false
    // with a code and reason, still under 200.
    base::Error custody_err = seams.custody();
    std::string custody = custody_err ? object({{"available", "false"},
                                                {"code", encode(std::string("CUSTODY_UNAVAILABLE"))},
                                                {"reason", encode(custody_err.message())}})
                                      : object({{"available", "true"}});
    // Values go in as JSON text, so strings need encode while numbers are written as they are.
    Members common = {{"service", encode(std::string("zarnud"))},
                      {"version", encode(version)},
                      {"timestamp", encode(base::FormatRFC3339(utc))},
                      {"uptime_seconds", base::FormatFloat(uptime)},
                      {"pid", std::to_string(pid)},
                      {"port", std::to_string(port)}};
    Members v1 = {{"ok", boolText(!custody_err)}, {"custody", custody}};
    v1.insert(v1.end(), common.begin(), common.end());
    v1.push_back({"tools", toolsObject(shown, toolchain ? 1 : 0)});
    if (capacity) {
      v1.push_back({"disk", disk});
      v1.push_back({"project_count", std::to_string(projects)});
      v1.push_back({"active_jobs", std::to_string(jobs)});
      v1.push_back({"local_services", local});
    }
    // ok is fixed to true here; the custody state appears only in the versioned payload.
    Members legacy = {{"ok", "true"}};
    legacy.insert(legacy.end(), common.begin(), common.end());
    // Uses the unfiltered map, so tools_available does not depend on which tools are shown.
    auto it = tools.find("zarnu-tools");
    legacy.insert(legacy.end(), {{"uptime", encode(UptimeText(base::Sub(now, d.StartedAt)))},
                                 {"project_count", std::to_string(projects)},
                                 {"active_jobs", std::to_string(jobs)},
                                 {"disk", disk},
                                 {"local_services", local},
                                 {"tools_available", boolText(it != tools.end() && it->second.Available)},
                                 {"tools", toolsObject(shown, 2)}});
    server::WriteEnvelopedCompat(w, 200, object(v1), object(legacy));
  };
}

}  // namespace zarnud::api
